/*
 * Carries a half's news to two listeners: the starter, through a one-message channel, and the
 * watchdog, through the failure slot and a wake-up. The channel's two ends share one mutex-guarded
 * state, and an end that goes away leaves its mark there for the other. Opening sets the flag
 * before sending, and failure fills the slot before waking, so the listener finds the state ready.
 */
#include "capture/half_report.h"

#include "capture/watchdog_cell.h"
#include "common/diag.h"

namespace vesk::capture {

OpeningSender::~OpeningSender() {
  if (!channel_) return;
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    channel_->closed = true;
  }
  channel_->changed.notify_all();
}

bool OpeningSender::send(OpeningMessage message) {
  if (!channel_) return false;
  bool delivered = false;
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    if (!channel_->receiver_gone && !channel_->message && !channel_->closed) {
      channel_->message = std::move(message);
      delivered = true;
    }
    channel_->closed = true;
  }
  channel_->changed.notify_all();
  // Giving up the channel makes a second send answer false and leaves the destructor nothing to
  // close.
  channel_.reset();
  return delivered;
}

OpeningReceiver::~OpeningReceiver() {
  if (!channel_) return;
  std::lock_guard<std::mutex> l(channel_->mutex);
  channel_->receiver_gone = true;
}

OpeningReceiver::Outcome OpeningReceiver::receive_until(Nanos deadline) {
  std::unique_lock<std::mutex> l(channel_->mutex);
  clock_->wait_until(l, channel_->changed, deadline, [&] { return channel_->message.has_value() || channel_->closed; });
  // A send sets both the message and `closed`, so the message has to be looked at first; otherwise
  // a delivered answer would read as a closed channel.
  if (channel_->message) {
    OpeningMessage m = std::move(*channel_->message);
    channel_->message.reset();
    return m;
  }
  if (channel_->closed) return Closed{};
  return TimedOut{};
}

std::pair<OpeningSender, OpeningReceiver> opening_channel(Clock& clock) {
  auto channel = std::make_shared<OpeningChannel>();
  return {OpeningSender(channel), OpeningReceiver(channel, clock)};
}

void report_half_opened(HalfReporter& reporter) {
  reporter.up->store(true, std::memory_order_seq_cst);
  if (auto sender = std::exchange(reporter.opening, std::nullopt)) (void)sender->send(HalfOpened{});
}

void report_half_failure(HalfReporter& reporter, const HalfError& failure) {
  const bool was_up = reporter.up->load(std::memory_order_seq_cst);
  const char* name = reporter.which == 0 ? "the microphone" : "the meeting's sound";
  const char* phrase = was_up ? "stopped delivering mid-meeting" : "did not open";
  const std::string text = failure.error.display();
  diag(std::string(name) + " " + phrase + ": " + text);
  if (auto slots = reporter.failures->lock()) {
    auto& slot = (**slots)[size_t(reporter.which)];
    if (!slot) slot = HalfFailure{text, was_up, failure.kind};
  }
  if (reporter.wake)
    reporter.wake->wake();
  else
    wake_watchdog();
  // After an earlier "opened" the sender is gone, so a failure mid-meeting is told through the
  // slot and the log alone.
  if (auto sender = std::exchange(reporter.opening, std::nullopt)) (void)sender->send(failure);
}

}  // namespace vesk::capture
