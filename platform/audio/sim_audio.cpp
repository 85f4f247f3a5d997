#include "platform/audio/sim_audio.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace vesk::platform {

struct SimAudio::State {
  struct Device {
    Flow flow;
    std::string id;
    std::optional<std::string> name;
  };

  explicit State(Clock& c) : clock(c) {}

  Clock& clock;
  std::mutex devices_mutex;
  std::vector<Device> devices;  // in enumeration order
  std::map<std::pair<Flow, Role>, std::string> defaults;
  std::optional<WinFailure> create_failure;
  std::optional<WinFailure> enumeration_failure;
  Nanos hang{0};

  const Device* find(const std::string& id) const {
    auto it = std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
  }
};

namespace {

WinFailure gone() { return WinFailure{kElementNotFound, "Element not found."}; }

class SimEndpoint final : public AudioEndpoint {
 public:
  SimEndpoint(std::shared_ptr<SimAudio::State> state, std::string id) : state_(std::move(state)), id_(std::move(id)) {}

  WinResult<std::string> id() const override { return id_; }

  WinResult<std::string> friendly_name() const override {
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    const auto* d = state_->find(id_);
    if (!d || !d->name) return gone();
    return *d->name;
  }

 private:
  std::shared_ptr<SimAudio::State> state_;
  std::string id_;
};

class SimEnumerator final : public DeviceEnumerator {
 public:
  explicit SimEnumerator(std::shared_ptr<SimAudio::State> state) : state_(std::move(state)) {}

  WinResult<std::shared_ptr<AudioEndpoint>> default_endpoint(Flow flow, Role role) override {
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    auto it = state_->defaults.find({flow, role});
    if (it == state_->defaults.end()) return gone();
    const auto* d = state_->find(it->second);
    if (!d || d->flow != flow) return gone();
    return std::shared_ptr<AudioEndpoint>(std::make_shared<SimEndpoint>(state_, d->id));
  }

  WinResult<std::vector<std::shared_ptr<AudioEndpoint>>> active_endpoints(Flow flow) override {
    Nanos hang;
    {
      std::lock_guard<std::mutex> l(state_->devices_mutex);
      hang = state_->hang;
    }
    if (hang.count() > 0) state_->clock.sleep_for(hang);
    std::lock_guard<std::mutex> l(state_->devices_mutex);
    if (state_->enumeration_failure) return *state_->enumeration_failure;
    std::vector<std::shared_ptr<AudioEndpoint>> out;
    for (const auto& d : state_->devices)
      if (d.flow == flow) out.push_back(std::make_shared<SimEndpoint>(state_, d.id));
    return out;
  }

 private:
  std::shared_ptr<SimAudio::State> state_;
};

}  // namespace

SimAudio::SimAudio(Clock& clock) : state_(std::make_shared<State>(clock)) {}

void SimAudio::add_endpoint(Flow flow, std::string id, std::optional<std::string> name) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->devices.push_back({flow, std::move(id), std::move(name)});
}

void SimAudio::remove_endpoint(const std::string& id) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  std::erase_if(state_->devices, [&](const State::Device& d) { return d.id == id; });
  std::erase_if(state_->defaults, [&](const auto& entry) { return entry.second == id; });
}

void SimAudio::set_default(Flow flow, Role role, std::optional<std::string> id) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  if (id)
    state_->defaults[{flow, role}] = std::move(*id);
  else
    state_->defaults.erase({flow, role});
}

void SimAudio::fail_create(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->create_failure = std::move(failure);
}

void SimAudio::fail_enumeration(std::optional<WinFailure> failure) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->enumeration_failure = std::move(failure);
}

void SimAudio::hang_enumeration(Nanos how_long) {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  state_->hang = how_long;
}

WinResult<std::unique_ptr<DeviceEnumerator>> SimAudio::create_enumerator() {
  std::lock_guard<std::mutex> l(state_->devices_mutex);
  if (state_->create_failure) return *state_->create_failure;
  return std::unique_ptr<DeviceEnumerator>(std::make_unique<SimEnumerator>(state_));
}

}  // namespace vesk::platform
