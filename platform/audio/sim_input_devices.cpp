#include "platform/audio/sim_input_devices.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>

#include "common/threads.h"

namespace vesk::platform {

namespace {

// The texts the layer gives for a device that has gone and for a configuration the device
// does not offer.
constexpr const char* kDeviceGone = "The requested device is no longer available. For example, it has been unplugged.";
constexpr const char* kConfigRefused = "The requested stream configuration is not supported by the device.";

// What a stream's capture thread delivers, in order.
struct Failure {
  std::string text;
};
using Item = std::variant<std::vector<int16_t>, std::vector<float>, Failure>;

// One stream's queue and callbacks, shared by the stream and its capture thread.
struct StreamCore {
  std::string device_id;
  bool reads_f32 = false;
  I16Data i16;
  F32Data f32;
  StreamError error;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Item> queue;
  bool stopping = false;
  bool delivering = false;

  void run() {
    for (;;) {
      std::unique_lock<std::mutex> l(mutex);
      changed.wait(l, [&] { return stopping || !queue.empty(); });
      if (stopping) return;
      Item item = std::move(queue.front());
      queue.pop_front();
      delivering = true;
      l.unlock();
      if (auto* s = std::get_if<std::vector<int16_t>>(&item))
        i16(*s);
      else if (auto* f = std::get_if<std::vector<float>>(&item))
        f32(*f);
      else
        error(std::get<Failure>(item).text);
      l.lock();
      delivering = false;
      changed.notify_all();
    }
  }

  void push(Item item) {
    std::lock_guard<std::mutex> l(mutex);
    if (stopping) return;
    queue.push_back(std::move(item));
    changed.notify_all();
  }
};

}  // namespace

struct SimInputDevices::State {
  State(std::shared_ptr<AudioSystem> a, Clock& c) : audio(std::move(a)), clock(c) {}

  std::shared_ptr<AudioSystem> audio;
  Clock& clock;
  mutable std::mutex mutex;  // taken before any stream's own
  std::map<std::string, Script> scripts;
  std::vector<std::weak_ptr<StreamCore>> playing;
  std::optional<std::string> enumeration_throws;

  Script script_of(const std::string& id) const {
    std::lock_guard<std::mutex> l(mutex);
    auto it = scripts.find(id);
    return it == scripts.end() ? Script{} : it->second;
  }

  std::vector<std::shared_ptr<StreamCore>> playing_of(const std::string& id) const {
    std::lock_guard<std::mutex> l(mutex);
    std::vector<std::shared_ptr<StreamCore>> out;
    for (const auto& w : playing)
      if (auto core = w.lock(); core && core->device_id == id) out.push_back(std::move(core));
    return out;
  }

  std::vector<std::shared_ptr<AudioEndpoint>> capture_endpoints() const {
    auto en = audio->create_enumerator();
    if (!en) return {};
    auto list = en.value()->active_endpoints(Flow::capture);
    if (!list) return {};
    return std::move(list).value();
  }

  bool present(const std::string& id) const {
    auto list = capture_endpoints();
    return std::any_of(list.begin(), list.end(), [&](const auto& e) {
      auto eid = e->id();
      return eid && *eid == id;
    });
  }
};

namespace {

class SimInputStream final : public InputStream {
 public:
  SimInputStream(std::shared_ptr<SimInputDevices::State> state, std::shared_ptr<StreamCore> core)
      : state_(std::move(state)), core_(std::move(core)) {}

  ~SimInputStream() override {
    {
      std::lock_guard<std::mutex> l(core_->mutex);
      core_->stopping = true;
      core_->queue.clear();
      core_->changed.notify_all();
    }
    thread_.join();
    std::lock_guard<std::mutex> l(state_->mutex);
    std::erase_if(state_->playing, [&](const auto& w) {
      auto c = w.lock();
      return !c || c == core_;
    });
  }

  Status play() override {
    if (thread_.joinable()) return {};
    auto script = state_->script_of(core_->device_id);
    if (script.start_failure) return fail(*script.start_failure);
    auto t = spawn_named(SimInputDevices::kCaptureThread, [core = core_] { core->run(); });
    if (!t) return fail(t.error());
    thread_ = std::move(*t);
    std::lock_guard<std::mutex> l(state_->mutex);
    state_->playing.push_back(core_);
    return {};
  }

 private:
  std::shared_ptr<SimInputDevices::State> state_;
  std::shared_ptr<StreamCore> core_;
  NamedThread thread_;
};

class SimInputDevice final : public InputDevice {
 public:
  SimInputDevice(std::shared_ptr<SimInputDevices::State> state, std::shared_ptr<AudioEndpoint> endpoint, std::string id)
      : state_(std::move(state)), endpoint_(std::move(endpoint)), id_(std::move(id)) {}

  Result<std::string> name() const override {
    auto n = endpoint_->friendly_name();
    if (!n) return fail(win_failure_text(n.failure()));
    return std::move(n).value();
  }

  Result<InputConfig> default_input_config() const override {
    if (!state_->present(id_)) return fail(kDeviceGone);
    auto script = state_->script_of(id_);
    if (auto* text = std::get_if<std::string>(&script.config)) return fail(*text);
    return std::get<InputConfig>(script.config);
  }

  Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& config, I16Data data,
                                                              StreamError error) override {
    auto core = std::make_shared<StreamCore>();
    core->i16 = std::move(data);
    return build(config, SampleFormat::I16, std::move(core), std::move(error));
  }

  Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& config, F32Data data,
                                                              StreamError error) override {
    auto core = std::make_shared<StreamCore>();
    core->reads_f32 = true;
    core->f32 = std::move(data);
    return build(config, SampleFormat::F32, std::move(core), std::move(error));
  }

 private:
  Result<std::unique_ptr<InputStream>> build(const StreamConfig& config, SampleFormat format,
                                             std::shared_ptr<StreamCore> core, StreamError error) {
    auto script = state_->script_of(id_);
    if (script.open_delay.count() > 0) state_->clock.sleep_for(script.open_delay);
    if (!state_->present(id_)) return fail(kDeviceGone);
    if (script.build_failure) return fail(*script.build_failure);
    // Shared mode offers the device's own format only.
    auto* own = std::get_if<InputConfig>(&script.config);
    if (!own || own->channels != config.channels || own->sample_rate != config.sample_rate || own->format != format)
      return fail(kConfigRefused);
    core->device_id = id_;
    core->error = std::move(error);
    return std::unique_ptr<InputStream>(std::make_unique<SimInputStream>(state_, std::move(core)));
  }

  std::shared_ptr<SimInputDevices::State> state_;
  std::shared_ptr<AudioEndpoint> endpoint_;
  std::string id_;
};

std::shared_ptr<InputDevice> device_of(const std::shared_ptr<SimInputDevices::State>& state,
                                       std::shared_ptr<AudioEndpoint> endpoint) {
  auto id = endpoint->id();
  if (!id) return nullptr;
  return std::make_shared<SimInputDevice>(state, std::move(endpoint), std::move(id).value());
}

}  // namespace

SimInputDevices::SimInputDevices(std::shared_ptr<AudioSystem> audio, Clock& clock)
    : state_(std::make_shared<State>(std::move(audio), clock)) {}

void SimInputDevices::script(const std::string& endpoint_id, Script script) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->scripts[endpoint_id] = std::move(script);
}

bool SimInputDevices::feed(const std::string& endpoint_id, std::vector<int16_t> samples) {
  bool taken = false;
  for (auto& core : state_->playing_of(endpoint_id))
    if (!core->reads_f32) {
      core->push(samples);
      taken = true;
    }
  return taken;
}

bool SimInputDevices::feed(const std::string& endpoint_id, std::vector<float> samples) {
  bool taken = false;
  for (auto& core : state_->playing_of(endpoint_id))
    if (core->reads_f32) {
      core->push(samples);
      taken = true;
    }
  return taken;
}

bool SimInputDevices::fail_stream(const std::string& endpoint_id, std::string text) {
  auto cores = state_->playing_of(endpoint_id);
  for (auto& core : cores) core->push(Failure{text});
  return !cores.empty();
}

bool SimInputDevices::wait_delivered(const std::string& endpoint_id, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (auto& core : state_->playing_of(endpoint_id)) {
    std::unique_lock<std::mutex> l(core->mutex);
    bool done = core->changed.wait_until(l, deadline, [&] {
      return core->stopping || (core->queue.empty() && !core->delivering);
    });
    if (!done) return false;
  }
  return true;
}

size_t SimInputDevices::playing_streams(const std::string& endpoint_id) const {
  return state_->playing_of(endpoint_id).size();
}

void SimInputDevices::throw_from_enumeration(std::optional<std::string> what) {
  std::lock_guard<std::mutex> l(state_->mutex);
  state_->enumeration_throws = std::move(what);
}

std::vector<std::shared_ptr<InputDevice>> SimInputDevices::input_devices() {
  {
    std::lock_guard<std::mutex> l(state_->mutex);
    if (state_->enumeration_throws) throw std::runtime_error(*state_->enumeration_throws);
  }
  std::vector<std::shared_ptr<InputDevice>> out;
  for (auto& e : state_->capture_endpoints())
    if (auto d = device_of(state_, std::move(e))) out.push_back(std::move(d));
  return out;
}

std::shared_ptr<InputDevice> SimInputDevices::default_input_device() {
  auto en = state_->audio->create_enumerator();
  if (!en) return nullptr;
  auto e = en.value()->default_endpoint(Flow::capture, Role::console);
  if (!e) return nullptr;
  return device_of(state_, std::move(e).value());
}

}  // namespace vesk::platform
