// The channel that carries one dictation's audio and its end from the trigger side to the
// transcription stream. It is unbounded: audio recorded before the page has connected the
// dictation waits in memory, and the sender (the microphone's audio thread among them) never
// waits. The receiver awaits the next message on the run time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/runtime.h"

namespace vesk::dictate {

struct DictationInput {
  // One block of 16 kHz mono 16-bit little-endian samples (normally 100 ms).
  struct Audio {
    std::vector<uint8_t> bytes;
  };
  // The trigger went up: no audio follows.
  struct Released {
    bool silent = false;       // blocks came and none of them held sound
    uint64_t releasedAt = 0;   // Unix milliseconds
    Nanos at{0};               // the release's monotonic instant
  };
  // The dictation ended without anything to transcribe; also what a channel whose senders are
  // all gone reads.
  struct Dropped {};
  // The running microphone failed, in its own words.
  struct MicFailed {
    std::string text;
  };
  std::variant<Audio, Released, Dropped, MicFailed> message;
};

struct InputChannel;

// A sending end; copies are further senders of the same channel.
class InputSender {
 public:
  explicit InputSender(std::shared_ptr<InputChannel> channel);
  InputSender(const InputSender& other);
  InputSender(InputSender&& other) noexcept;
  InputSender& operator=(InputSender other) noexcept;
  ~InputSender();

  // Never waits. False, and the message is dropped, once the receiver is closed or gone.
  bool send(DictationInput message) const;
  bool is_closed() const;

 private:
  std::shared_ptr<InputChannel> channel_;
};

// The receiving end. Closing or destroying it makes every later send fail.
class InputReceiver {
 public:
  explicit InputReceiver(std::shared_ptr<InputChannel> channel) : channel_(std::move(channel)) {}
  InputReceiver(InputReceiver&&) noexcept = default;
  InputReceiver& operator=(InputReceiver&& other) noexcept;
  InputReceiver(const InputReceiver&) = delete;
  InputReceiver& operator=(const InputReceiver&) = delete;
  ~InputReceiver() { close(); }

  // The next message, waiting on the run time for one to come; Dropped once every sender is
  // gone and nothing is left.
  Task<DictationInput> receive();
  // The next message if one is there now (or Dropped when no sender is left), else none.
  std::optional<DictationInput> try_receive();
  void close();

 private:
  std::shared_ptr<InputChannel> channel_;
};

struct InputChannelEnds {
  InputSender sender;
  InputReceiver receiver;
};
InputChannelEnds input_channel();

}  // namespace vesk::dictate
