/*
 * Opens an input device on a thread of its own and turns its frames into mono 16-bit blocks at the
 * dictation rate, each delivered with its rms. The thread builds the stream, reports success or an
 * error as its first word, and then sleeps until the stop channel is set; the starter blocks until
 * that word arrives. On stop the stream is destroyed before the last partial block is flushed. The
 * wanted device is looked up by its listed name, so the list and the opening share one naming
 * rule.
 */
#include "src/dictate/mic.h"

#include <fmt/format.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <variant>

namespace vesk::dictate {

namespace {

constexpr const char* kNoMicrophone = "no microphone";
constexpr const char* kEndedSilently = "the microphone thread ended before it said anything";

// A converted value as a 16-bit sample: clamped to full scale, scaled, truncated toward zero.
int16_t to_sample(float v) {
  // NaN has to be caught first: fmax and fmin return their other argument, so it would come out as
  // -1, a full-scale click.
  if (std::isnan(v)) return 0;
  v = std::fmin(std::fmax(v, -1.0f), 1.0f);
  // For example, 0.5 becomes 16383.5 and is cut to 16383; -1 becomes -32767, so -32768 is not
  // produced.
  v = v * 32767.0f;
  v = std::fmin(std::fmax(v, -32768.0f), 32767.0f);
  return static_cast<int16_t>(v);
}

float sample_value(int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); }
float sample_value(float s) { return s; }

// Linear interpolation from the previous frame's mono value to this one's, taking an output
// sample each time the position passes a step. No filter: rates above 16 kHz are point-sampled.
template <class S>
void feed(MicResampler& r, std::span<const S> samples, size_t channels) {
  // With zero channels the loop below would not advance.
  if (channels == 0) return;
  for (size_t at = 0; at < samples.size(); at += channels) {
    // A last frame with fewer samples than channels is averaged over those it has.
    const size_t n = std::min(channels, samples.size() - at);
    float sum = -0.0f;
    for (size_t i = 0; i < n; ++i) sum += sample_value(samples[at + i]);
    const float m = sum / static_cast<float>(n);
    // At 48 kHz the step is 3, so a sample taken at position 1 moves it to 4, and three frames
    // later it is back at 1. At 8 kHz the step is 0.5, and a frame entered at 0.5 gives two
    // samples, at 0.5 and 1.0.
    while (r.position <= 1.0) {
      const float p = static_cast<float>(r.position);
      r.block.push_back(to_sample(r.previous + p * (m - r.previous)));
      r.position += r.step;
      if (r.block.size() == kMicBlockSamples) push_mic_block(r);
    }
    // Position and previous value stay in the resampler, so interpolation runs on across the
    // boundary between two data callbacks.
    r.position -= 1.0;
    r.previous = m;
  }
}

}  // namespace

MicResampler::MicResampler(double device_rate, std::shared_ptr<SharedSink> s)
    : sink(std::move(s)), step(device_rate / kMicRate) {
  block.reserve(kMicBlockSamples);
}

void feed_mic_frames(MicResampler& r, std::span<const int16_t> samples, size_t channels) {
  feed(r, samples, channels);
}

void feed_mic_frames(MicResampler& r, std::span<const float> samples, size_t channels) {
  feed(r, samples, channels);
}

// Needs a non-empty block, since the mean divides by its size; flush_mic_block checks this for the
// last one. The rms is on a scale where 32768 is 1, so a block filled with 16384 gives 0.5.
void push_mic_block(MicResampler& r) {
  double sum = -0.0;
  for (int16_t s : r.block) {
    const double x = static_cast<double>(s) / 32768.0;
    sum += x * x;
  }
  std::vector<uint8_t> bytes(r.block.size() * 2);
  for (size_t i = 0; i < r.block.size(); ++i) {
    const auto u = static_cast<uint16_t>(r.block[i]);
    // Low byte first: the sample -2 is 0xFFFE and is stored as FE FF.
    bytes[2 * i] = static_cast<uint8_t>(u);
    bytes[2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
  const double count = static_cast<double>(r.block.size());
  r.block.clear();
  const auto rms = static_cast<float>(std::sqrt(sum / count));
  // The streams of the wanted device and of the default tried after it share this sink, so its own
  // lock keeps deliveries one at a time.
  std::lock_guard<std::mutex> l(r.sink->mutex);
  r.sink->deliver(std::move(bytes), rms);
}

void flush_mic_block(MicResampler& r) {
  if (!r.block.empty()) push_mic_block(r);
}

Result<MicStream> build_mic_stream(platform::InputDevice& device, std::shared_ptr<SharedSink> sink,
                                   std::shared_ptr<MicError> on_error) {
  auto named = device.name();
  std::string name = named ? std::move(named).value() : "?";
  auto config = device.default_input_config();
  if (!config) return fail(config.error());
  // A device that claims no channels or no rate would leave the conversion without frames or
  // without progress; it cannot be read.
  if (config->channels == 0 || config->sample_rate == 0)
    return fail(fmt::format("the microphone reports {} channels at {} Hz, which dictation does not read",
                            config->channels, config->sample_rate));

  // The data callback and the final flush both use the resampler, from different threads perhaps,
  // hence the mutex. Each holds a shared pointer, so it outlives the stream for as long as the
  // flush function exists.
  struct Locked {
    Locked(double rate, std::shared_ptr<SharedSink> s) : resampler(rate, std::move(s)) {}
    std::mutex mutex;
    MicResampler resampler;
  };
  auto shared = std::make_shared<Locked>(config->sample_rate, std::move(sink));
  const size_t channels = config->channels;
  const platform::StreamConfig wanted{config->channels, config->sample_rate};
  auto report = [on_error](const std::string& text) { (*on_error)(text); };

  // A placeholder, because a Result needs a value or an error; both readable formats replace it
  // and any other format returns.
  Result<std::unique_ptr<platform::InputStream>> built = fail("");
  switch (config->format) {
    case platform::SampleFormat::I16:
      built = device.build_input_stream_i16(
          wanted,
          [shared, channels](std::span<const int16_t> data) {
            std::lock_guard<std::mutex> l(shared->mutex);
            feed_mic_frames(shared->resampler, data, channels);
          },
          report);
      break;
    case platform::SampleFormat::F32:
      built = device.build_input_stream_f32(
          wanted,
          [shared, channels](std::span<const float> data) {
            std::lock_guard<std::mutex> l(shared->mutex);
            feed_mic_frames(shared->resampler, data, channels);
          },
          report);
      break;
    default:
      return fail(fmt::format("the microphone speaks {}, which dictation does not read",
                              platform::sample_format_name(config->format)));
  }
  if (!built) return fail(built.error());
  std::unique_ptr<platform::InputStream> stream = std::move(built).value();
  if (auto started = stream->play(); !started) return fail(started.error());
  return MicStream{std::move(stream), std::move(name), config->sample_rate, [shared] {
                     std::lock_guard<std::mutex> l(shared->mutex);
                     flush_mic_block(shared->resampler);
                   }};
}

Result<OpenMic> open_dictation_mic(platform::InputHost& host, const std::optional<std::string>& wanted,
                                   BlockSink sink, MicError on_error) {
  auto shared_sink = std::make_shared<SharedSink>();
  // The sink and the error callback are shared so that a failed try on the wanted device does not
  // use them up before the default is tried.
  shared_sink->deliver = std::move(sink);
  auto shared_error = std::make_shared<MicError>(std::move(on_error));
  auto opened = [](MicStream s, bool fell_back) {
    return OpenMic{std::move(s.stream), std::move(s.finish), MicOpened{std::move(s.device), s.rate, fell_back}};
  };

  if (wanted) {
    for (auto& [device, listed] : list_input_devices(host)) {
      // The comparison is with the listed name, including any number added for duplicates, such as
      // "Headset (2 of 2)".
      if (listed != *wanted) continue;
      // Any failure of the wanted device leaves the default to try.
      if (auto s = build_mic_stream(*device, shared_sink, shared_error)) return opened(std::move(s).value(), false);
      break;
    }
  }
  auto device = host.default_input_device();
  if (!device) return fail(kNoMicrophone);
  auto s = build_mic_stream(*device, shared_sink, shared_error);
  if (!s) return fail(s.error());
  // Reaching this point with a wanted device means it was not found or did not open, so the
  // default counts as a fallback.
  return opened(std::move(s).value(), wanted.has_value());
}

// --- The two channels between the caller and the microphone thread ---

struct MicStop::Channel {
  std::mutex mutex;
  std::condition_variable changed;
  // The flag stays set, so a stop sent before the thread begins to wait is not lost.
  bool stopped = false;

  void wait() {
    std::unique_lock<std::mutex> l(mutex);
    changed.wait(l, [&] { return stopped; });
  }
};

MicStop::MicStop() : channel_(std::make_shared<Channel>()) {}

MicStop& MicStop::operator=(MicStop&& other) noexcept {
  if (this != &other) {
    // The channel being replaced is stopped first; otherwise a thread waiting on it would lose its
    // last sender and sleep on.
    send();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

MicStop::~MicStop() { send(); }

void MicStop::send() {
  // A moved-from object has no channel, so destroying it does not stop the thread whose channel
  // moved elsewhere.
  if (!channel_) return;
  std::lock_guard<std::mutex> l(channel_->mutex);
  channel_->stopped = true;
  channel_->changed.notify_all();
}

// Carries a single message from the microphone thread to its starter. The first word sent stays,
// and closing does not erase it, so receive still returns a word whose thread has already ended.
// It moves the word out and serves one call.
struct FirstWord {
  using Word = std::variant<MicOpened, std::string>;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Word> word;
  bool closed = false;

  void send(Word w) {
    std::lock_guard<std::mutex> l(mutex);
    if (!word && !closed) word = std::move(w);
    changed.notify_all();
  }
  void close() {
    std::lock_guard<std::mutex> l(mutex);
    closed = true;
    changed.notify_all();
  }
  // The word, or none when the sender closed without one.
  std::optional<Word> receive() {
    std::unique_lock<std::mutex> l(mutex);
    changed.wait(l, [&] { return word.has_value() || closed; });
    return std::move(word);
  }
};

// Builds, holds and destroys the stream on the same thread. After an error word it returns at
// once, which is why the starter can join it.
void mic_thread_main(platform::InputHost& host, std::optional<std::string> wanted, BlockSink sink,
                     MicError on_error, std::shared_ptr<FirstWord> first_word,
                     std::shared_ptr<MicStop::Channel> stop) {
  auto open = open_dictation_mic(host, wanted, std::move(sink), std::move(on_error));
  if (!open) {
    first_word->send(open.error());
    return;
  }
  first_word->send(open->opened);
  stop->wait();
  // The stream goes first: once it is gone no data callback runs, and the flush is the last
  // thing that reaches the sink.
  open->stream.reset();
  open->finish();
}

// Blocks until the device has opened or failed. On success the handle owns both the thread and its
// stop channel.
Result<MicHandle> start_mic_thread(std::shared_ptr<platform::InputHost> host, Clock& clock,
                                   std::optional<std::string> wanted, BlockSink sink, MicError on_error) {
  const Nanos started = clock.instant();
  auto first_word = std::make_shared<FirstWord>();
  MicStop stop;
  auto thread = spawn_named(
      "dictate-mic",
      [host, wanted = std::move(wanted), sink = std::move(sink), on_error = std::move(on_error), first_word,
       channel = stop.channel()]() mutable {
        // Whatever ends the thread closes the first-word channel, so the caller never waits
        // for a word that cannot come; nothing thrown leaves the thread.
        struct Closer {
          std::shared_ptr<FirstWord> w;
          ~Closer() { w->close(); }
        } closer{first_word};
        try {
          mic_thread_main(*host, std::move(wanted), std::move(sink), std::move(on_error), first_word, channel);
        } catch (...) {
        }
      });
  if (!thread) return fail(thread.error());

  auto word = first_word->receive();
  if (!word) {
    thread->detach();
    return fail(kEndedSilently);
  }
  // The thread returns right after sending an error, so this join is short, and the callbacks it
  // was given are done with before the failure is reported.
  if (auto* text = std::get_if<std::string>(&*word)) {
    thread->join();
    return fail(std::move(*text));
  }
  auto& opened = std::get<MicOpened>(*word);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(clock.instant() - started);
  MicHandle handle;
  handle.thread = std::move(*thread);
  // This assignment first sends a stop on the handle's own fresh channel, on which no thread
  // waits, and then takes over the real one.
  handle.stop = std::move(stop);
  handle.device = std::move(opened.device);
  handle.micOpenMs = static_cast<uint64_t>(std::max<int64_t>(0, waited.count()));
  handle.deviceRate = opened.deviceRate;
  handle.fellBack = opened.fellBack;
  return handle;
}

// --- The device list ---

std::vector<std::pair<std::shared_ptr<platform::InputDevice>, std::string>> list_input_devices(
    platform::InputHost& host) {
  std::vector<std::pair<std::shared_ptr<platform::InputDevice>, std::string>> out;
  // Names are counted in a first pass because each label needs the total. Two devices named "Mic"
  // with "Line" between them become "Mic (1 of 2)", "Line" and "Mic (2 of 2)".
  std::map<std::string, size_t> occurs;
  for (auto& device : host.input_devices()) {
    auto name = device->name();
    std::string own = name ? std::move(name).value() : "?";
    ++occurs[own];
    out.emplace_back(std::move(device), std::move(own));
  }
  std::map<std::string, size_t> seen;
  for (auto& [device, name] : out) {
    const size_t k = occurs[name];
    if (k > 1) name = fmt::format("{} ({} of {})", name, ++seen[name], k);
  }
  return out;
}

ordered_json list_dictation_mics(platform::InputHost& host) {
  ordered_json answer = ordered_json::object();
  // Stays null when there is no default device or its name cannot be read. The default is given by
  // its bare name, while the list carries the numbered ones.
  answer["default"] = nullptr;
  if (auto device = host.default_input_device())
    if (auto name = device->name()) answer["default"] = std::move(name).value();
  ordered_json devices = ordered_json::array();
  for (auto& [device, listed] : list_input_devices(host)) devices.push_back(std::move(listed));
  answer["devices"] = std::move(devices);
  return answer;
}

}  // namespace vesk::dictate
