// The dictation microphone. Each dictation records on a thread of its own, "dictate-mic",
// which opens the device and then only waits for the stop. Whatever the device delivers (any
// rate, any channel count, 16-bit or float samples) becomes 16 kHz mono 16-bit audio, cut into
// blocks of exactly 1600 samples (100 ms); each block goes with its RMS level to the caller's
// sink, on the input layer's capture thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "common/threads.h"
#include "platform/audio/input_devices.h"

namespace vesk::dictate {

inline constexpr size_t kMicBlockSamples = 1600;
inline constexpr double kMicRate = 16000.0;

// Receives each block as little-endian 16-bit samples and its RMS level (0 … 1).
using BlockSink = std::function<void(std::vector<uint8_t> bytes, float rms)>;
// Receives a failure of the running stream, in the input layer's words.
using MicError = std::function<void(const std::string& text)>;

// The sink behind its own lock, held while it runs.
struct SharedSink {
  std::mutex mutex;
  BlockSink deliver;
};

// The block builder of one open stream. The stream's data callback and the final flush share
// it under one lock.
struct MicResampler {
  MicResampler(double device_rate, std::shared_ptr<SharedSink> sink);

  std::vector<int16_t> block;  // room for one block, made once
  std::shared_ptr<SharedSink> sink;
  double step;  // device rate ÷ 16000
  double position = 0.0;
  float previous = 0.0f;  // mono value of the last consumed frame
};

// Converts one buffer of interleaved samples; a shorter last frame counts as a frame of its
// own. The state carries over to the next buffer.
void feed_mic_frames(MicResampler& r, std::span<const int16_t> samples, size_t channels);
void feed_mic_frames(MicResampler& r, std::span<const float> samples, size_t channels);
// Hands the current block to the sink and empties it.
void push_mic_block(MicResampler& r);
// Pushes the block when it holds a sample.
void flush_mic_block(MicResampler& r);

// What the microphone thread says first when the device opened.
struct MicOpened {
  std::string device;  // the device's own name (not the numbered list name), or "?"
  uint32_t deviceRate = 0;
  bool fellBack = false;  // a microphone was wanted by name and the default opened instead
};

// A built and started stream of one device.
struct MicStream {
  std::unique_ptr<platform::InputStream> stream;
  std::string device;
  uint32_t rate = 0;
  std::function<void()> finish;  // flushes the last block; run only after the stream is gone
};

Result<MicStream> build_mic_stream(platform::InputDevice& device, std::shared_ptr<SharedSink> sink,
                                   std::shared_ptr<MicError> on_error);

struct OpenMic {
  std::unique_ptr<platform::InputStream> stream;
  std::function<void()> finish;
  MicOpened opened;
};

// The wanted device by its listed name, else the default one.
Result<OpenMic> open_dictation_mic(platform::InputHost& host, const std::optional<std::string>& wanted,
                                   BlockSink sink, MicError on_error);

// The stop channel: sending on it, or dropping its sender, ends the recording.
class MicStop {
 public:
  struct Channel;
  MicStop();
  explicit MicStop(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  MicStop(MicStop&&) noexcept = default;
  MicStop& operator=(MicStop&& other) noexcept;
  MicStop(const MicStop&) = delete;
  MicStop& operator=(const MicStop&) = delete;
  ~MicStop();

  void send();
  const std::shared_ptr<Channel>& channel() const { return channel_; }

 private:
  std::shared_ptr<Channel> channel_;
};

// An open dictation microphone. Dropping it stops the recording and waits for the thread,
// which flushes the last block first; after that no block reaches the sink.
struct MicHandle {
  // Declared before `stop` so that it is joined after the stop went out.
  NamedThread thread;
  MicStop stop;
  std::string device;
  uint64_t micOpenMs = 0;
  uint32_t deviceRate = 0;
  bool fellBack = false;
};

// Opens the microphone on a new "dictate-mic" thread and blocks until that thread's first word;
// there is no time-out. `micOpenMs` is measured on `clock`.
Result<MicHandle> start_mic_thread(std::shared_ptr<platform::InputHost> host, Clock& clock,
                                   std::optional<std::string> wanted, BlockSink sink, MicError on_error);

// The body of the "dictate-mic" thread: opens, says so (or why not) on `first_word`, waits for
// the stop, drops the stream and flushes the last block.
struct FirstWord;
void mic_thread_main(platform::InputHost& host, std::optional<std::string> wanted, BlockSink sink,
                     MicError on_error, std::shared_ptr<FirstWord> first_word,
                     std::shared_ptr<MicStop::Channel> stop);

// Every input device with its listed name: its own name ("?" when unreadable), and for a name
// that k > 1 devices share, "{name} ({n} of {k})" in enumeration order.
std::vector<std::pair<std::shared_ptr<platform::InputDevice>, std::string>> list_input_devices(
    platform::InputHost& host);

// `dictate_mics`' answer: {default, devices}.
ordered_json list_dictation_mics(platform::InputHost& host);

}  // namespace vesk::dictate
