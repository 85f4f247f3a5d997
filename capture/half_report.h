// What a half tells its starter and the watchdog: the "up" flag, the one message of its
// opening channel ("opened" or its failure), and its failure slot, which keeps only the
// first failure of the half.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "capture/capture_error.h"
#include "capture/watchdog_cell.h"
#include "common/clock.h"
#include "common/lock.h"

namespace vesk::capture {

struct HalfFailure {
  std::string text;  // the display text of the half's error
  bool was_up = false;
  HalfErrorKind kind = HalfErrorKind::failed;
};

// Slot 0 the microphone, slot 1 the meeting's sound.
using HalfFailures = Guarded<std::array<std::optional<HalfFailure>, 2>>;

struct HalfOpened {};
using OpeningMessage = std::variant<HalfOpened, HalfError>;

// A channel with room for one message. A sender dropped unused closes it, which the receiver
// sees as the half having ended before it opened.
struct OpeningChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<OpeningMessage> message;
  bool closed = false;
  bool receiver_gone = false;
};

class OpeningSender {
 public:
  explicit OpeningSender(std::shared_ptr<OpeningChannel> channel) : channel_(std::move(channel)) {}
  OpeningSender(OpeningSender&&) noexcept = default;
  OpeningSender& operator=(OpeningSender&&) noexcept = default;
  ~OpeningSender();
  // Answers false when the receiver is gone; the message is then dropped.
  bool send(OpeningMessage message);

 private:
  std::shared_ptr<OpeningChannel> channel_;
};

class OpeningReceiver {
 public:
  OpeningReceiver(std::shared_ptr<OpeningChannel> channel, Clock& clock) : channel_(std::move(channel)), clock_(&clock) {}
  OpeningReceiver(OpeningReceiver&&) noexcept = default;
  ~OpeningReceiver();

  struct TimedOut {};
  struct Closed {};
  using Outcome = std::variant<OpeningMessage, TimedOut, Closed>;
  // Waits on the clock until the message, the channel's close or the deadline.
  Outcome receive_until(Nanos deadline);

 private:
  std::shared_ptr<OpeningChannel> channel_;
  Clock* clock_;
};

// A connected pair.
std::pair<OpeningSender, OpeningReceiver> opening_channel(Clock& clock);

struct HalfReporter {
  std::optional<OpeningSender> opening;  // taken out at its first use
  std::shared_ptr<std::atomic<bool>> up = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<HalfFailures> failures = std::make_shared<HalfFailures>();
  int which = 0;  // 0 the microphone, 1 the meeting's sound
  // The capture's own watchdog; none: the program's, through the process-wide cell.
  std::shared_ptr<WatchdogWake> wake;
};

// The half's device has started: `up` is set and "opened" is sent.
void report_half_opened(HalfReporter& reporter);
// The half's open routine ended with `failure`: logged, kept in the slot when it is empty,
// the watchdog woken, and sent to a start that still waits.
void report_half_failure(HalfReporter& reporter, const HalfError& failure);

}  // namespace vesk::capture
