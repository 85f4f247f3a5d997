#include "platform/audio/audio_input_devices.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "common/threads.h"

namespace vesk::platform {
namespace {

// What the layer says when a stream is asked for another shape than the endpoint mixes.
constexpr const char* kConfigRefused = "The requested stream configuration is not supported by the device.";
constexpr const char* kNoClient = "the device offers no audio client";

std::string text_of(const WinFailure& f) { return win_failure_text(f); }

// How the layer reads a mix format; none for a shape it does not name.
std::optional<SampleFormat> sample_format_of(const WaveFormat& f) {
  const bool is_float = f.tag == kFormatIeeeFloat || (f.tag == kFormatExtensible && f.sub_format == SubFormat::ieee_float);
  const bool is_pcm = f.tag == kFormatPcm || (f.tag == kFormatExtensible && f.sub_format == SubFormat::pcm);
  if (is_float && f.bits == 32) return SampleFormat::F32;
  if (is_float && f.bits == 64) return SampleFormat::F64;
  if (!is_pcm) return std::nullopt;
  switch (f.bits) {
    case 8: return SampleFormat::U8;
    case 16: return SampleFormat::I16;
    case 24: return SampleFormat::I24;
    case 32: return SampleFormat::I32;
    default: return std::nullopt;
  }
}

// One endpoint's audio client and its mix format, or the text of the first step that failed.
struct Opened {
  std::shared_ptr<AudioClient> client;
  WaveFormat format;
};
Result<Opened> open_client(AudioEndpoint& endpoint) {
  auto client = endpoint.activate_client();
  if (!client) return fail(text_of(client.failure()));
  if (!client.value()) return fail(kNoClient);
  auto format = client.value()->mix_format();
  if (!format) return fail(text_of(format.failure()));
  return Opened{std::move(client).value(), *format};
}

// The running part of a stream, shared by the stream and its capture thread.
struct Capture {
  std::shared_ptr<AudioSystem> audio;
  std::shared_ptr<AudioClient> client;
  std::unique_ptr<CaptureService> service;
  std::shared_ptr<AudioEvent> event;
  uint16_t channels = 0;
  SampleFormat device_format = SampleFormat::F32;
  bool wants_f32 = false;
  I16Data i16;
  F32Data f32;
  StreamError error;
  std::atomic<bool> stopping{false};

  // Converted samples of one packet, kept between packets so a stream allocates once.
  std::vector<int16_t> as_i16;
  std::vector<float> as_f32;

  // Sample `i` of a packet as the stream's type: floats scaled to 16 bits (clamped, cut
  // toward zero, NaN as 0), or 16-bit samples as floats of full scale 1.
  template <class Out>
  Out sample(const uint8_t* data, size_t i) const {
    if (device_format == SampleFormat::F32) {
      float s;
      std::memcpy(&s, data + 4 * i, 4);
      if constexpr (std::is_same_v<Out, float>) {
        return s;
      } else {
        const float scaled = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
        return std::isnan(scaled) ? int16_t(0) : int16_t(scaled);
      }
    }
    int16_t s;
    std::memcpy(&s, data + 2 * i, 2);
    if constexpr (std::is_same_v<Out, float>)
      return float(s) / 32768.0f;
    else
      return s;
  }

  // One packet to the callback; a silent packet, or one without data, is zeros.
  template <class Out, class Callback>
  void hand(const uint8_t* data, uint32_t frames, bool silent, std::vector<Out>& samples, const Callback& callback) {
    samples.assign(size_t(frames) * channels, Out{});
    if (data && !silent)
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = sample<Out>(data, i);
    callback(samples);
  }

  void deliver(const uint8_t* data, uint32_t frames, bool silent) {
    if (wants_f32)
      hand(data, frames, silent, as_f32, f32);
    else
      hand(data, frames, silent, as_i16, i16);
  }

  // The capture thread: waits for the client's event and hands over every packet, until the
  // stream is dropped or the device fails, which is said once.
  void run() {
    // Enters this thread into the apartment the client lives in.
    (void)audio->create_enumerator();
    while (!stopping.load(std::memory_order_seq_cst)) {
      // The bound only keeps a lost wake from holding the thread; the drop also sets the event.
      auto waited = event->wait(std::chrono::milliseconds(500));
      if (!waited) return error(text_of(waited.failure()));
      if (stopping.load(std::memory_order_seq_cst)) return;
      for (;;) {
        auto packet = service->get_buffer();
        if (!packet) return error(text_of(packet.failure()));
        if (packet->frames == 0) break;
        deliver(packet->data, packet->frames, (packet->flags & kPacketSilent) != 0);
        if (auto released = service->release_buffer(packet->frames); !released)
          return error(text_of(released.failure()));
        if (stopping.load(std::memory_order_seq_cst)) return;
      }
    }
  }
};

class CoreAudioStream final : public InputStream {
 public:
  explicit CoreAudioStream(std::shared_ptr<Capture> capture) : capture_(std::move(capture)) {}
  ~CoreAudioStream() override {
    capture_->stopping.store(true, std::memory_order_seq_cst);
    (void)capture_->event->set();
    if (thread_.joinable()) thread_.join();
    if (started_) (void)capture_->client->stop();
  }

  Status play() override {
    if (started_) return {};
    if (auto s = capture_->client->start(); !s) return fail(text_of(s.failure()));
    started_ = true;
    auto t = spawn_named(kInputCaptureThread, [capture = capture_] { capture->run(); });
    if (!t) return fail(t.error());
    thread_ = std::move(*t);
    return {};
  }

 private:
  std::shared_ptr<Capture> capture_;
  bool started_ = false;
  NamedThread thread_;
};

class CoreAudioDevice final : public InputDevice {
 public:
  CoreAudioDevice(std::shared_ptr<AudioSystem> audio, std::shared_ptr<AudioEndpoint> endpoint)
      : audio_(std::move(audio)), endpoint_(std::move(endpoint)) {}

  Result<std::string> name() const override {
    auto n = endpoint_->friendly_name();
    if (!n) return fail(text_of(n.failure()));
    return std::move(n).value();
  }

  Result<InputConfig> default_input_config() const override {
    auto opened = open_client(*endpoint_);
    if (!opened) return fail(opened.error());
    auto format = sample_format_of(opened->format);
    if (!format) return fail(kConfigRefused);
    return InputConfig{opened->format.channels, opened->format.rate, *format};
  }

  Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& config, I16Data data,
                                                              StreamError error) override {
    auto c = std::make_shared<Capture>();
    c->i16 = std::move(data);
    return build(config, std::move(c), std::move(error));
  }

  Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& config, F32Data data,
                                                              StreamError error) override {
    auto c = std::make_shared<Capture>();
    c->wants_f32 = true;
    c->f32 = std::move(data);
    return build(config, std::move(c), std::move(error));
  }

 private:
  Result<std::unique_ptr<InputStream>> build(const StreamConfig& config, std::shared_ptr<Capture> c,
                                             StreamError error) {
    auto opened = open_client(*endpoint_);
    if (!opened) return fail(opened.error());
    const WaveFormat& f = opened->format;
    // Shared mode mixes one shape only; the layer converts 32-bit float and 16-bit samples.
    const auto format = sample_format_of(f);
    if (f.channels != config.channels || f.rate != config.sample_rate || !format ||
        (*format != SampleFormat::F32 && *format != SampleFormat::I16))
      return fail(kConfigRefused);
    auto& client = *opened->client;
    if (auto s = client.initialize(ShareMode::shared, kStreamEventCallback, kOneSecond100ns, 0, f); !s)
      return fail(text_of(s.failure()));
    auto event = audio_->create_event();
    if (!event) return fail(text_of(event.failure()));
    if (auto s = client.set_event_handle(event.value()); !s) return fail(text_of(s.failure()));
    auto service = client.capture_service();
    if (!service) return fail(text_of(service.failure()));
    c->audio = audio_;
    c->client = std::move(opened->client);
    c->service = std::move(service).value();
    c->event = std::move(event).value();
    c->channels = f.channels;
    c->device_format = *format;
    c->error = std::move(error);
    return std::unique_ptr<InputStream>(std::make_unique<CoreAudioStream>(std::move(c)));
  }

  std::shared_ptr<AudioSystem> audio_;
  std::shared_ptr<AudioEndpoint> endpoint_;
};

class CoreAudioInputs final : public InputHost {
 public:
  explicit CoreAudioInputs(std::shared_ptr<AudioSystem> audio) : audio_(std::move(audio)) {}

  std::vector<std::shared_ptr<InputDevice>> input_devices() override {
    auto en = audio_->create_enumerator();
    if (!en) return {};
    auto list = en.value()->active_endpoints(Flow::capture);
    if (!list) return {};
    std::vector<std::shared_ptr<InputDevice>> out;
    for (auto& e : list.value()) out.push_back(std::make_shared<CoreAudioDevice>(audio_, std::move(e)));
    return out;
  }

  std::shared_ptr<InputDevice> default_input_device() override {
    auto en = audio_->create_enumerator();
    if (!en) return nullptr;
    auto e = en.value()->default_endpoint(Flow::capture, Role::console);
    if (!e || !e.value()) return nullptr;
    return std::make_shared<CoreAudioDevice>(audio_, std::move(e).value());
  }

 private:
  std::shared_ptr<AudioSystem> audio_;
};

}  // namespace

std::shared_ptr<InputHost> make_audio_input_devices(std::shared_ptr<AudioSystem> audio) {
  return std::make_shared<CoreAudioInputs>(std::move(audio));
}

}  // namespace vesk::platform
