/*
 * Carries timed signals from many senders to one receiver through a queue under a mutex, and
 * renders signals as text. The ends share one TriggerChannel, which counts its senders and notes
 * when the receiver is gone. A waiting receiver wakes for a queued signal or for a sender count of
 * zero.
 */
#include "src/dictate/trigger_signal.h"

#include <condition_variable>
#include <mutex>

namespace vesk::dictate {

std::string describe(const TriggerSignal& signal) {
  using Kind = TriggerSignal::Kind;
  auto source = [&] {
    return signal.source.chord ? std::string("ctrl-win") : "mouse " + std::to_string(signal.source.code);
  };
  switch (signal.kind) {
    case Kind::Press: return "Press(" + source() + ")";
    case Kind::Release: return "Release(" + source() + ")";
    case Kind::ChordBroken: return "ChordBroken";
    case Kind::NextStyle: return "NextStyle";
    case Kind::ChosenMouse: return "ChosenMouse(" + std::to_string(signal.code) + ")";
    case Kind::ChosenFn: return "ChosenFn";
    case Kind::DoubleTap: return "DoubleTap";
    case Kind::TapPress: return "TapPress";
    case Kind::TapHold: return "TapHold";
    case Kind::HoldRelease: return "HoldRelease";
    case Kind::OtherKey: return "OtherKey";
  }
  // Reached only by a kind outside the enumerators, since each of them returns above.
  return "?";
}

struct TriggerChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<TimedSignal> queue;
  size_t senders = 0;
  bool receiver_gone = false;
};

TriggerSender::TriggerSender(std::shared_ptr<TriggerChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard<std::mutex> l(channel_->mutex);
  ++channel_->senders;
}

// Delegates so that a copy is counted too; otherwise its destructor would take away a count it
// never added. Moving a sender also lands here.
TriggerSender::TriggerSender(const TriggerSender& other) : TriggerSender(other.channel_) {}

TriggerSender::~TriggerSender() {
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    --channel_->senders;
  }
  // Without this a receiver already waiting would not learn that the last sender went.
  channel_->changed.notify_all();
}

bool TriggerSender::send(TriggerSignal signal, Nanos at) const {
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    if (channel_->receiver_gone) return false;
    channel_->queue.push_back({signal, at});
  }
  channel_->changed.notify_all();
  return true;
}

TriggerReceiver::~TriggerReceiver() {
  // A moved-from receiver holds no channel and must not mark the live one as gone.
  if (!channel_) return;
  std::lock_guard<std::mutex> l(channel_->mutex);
  channel_->receiver_gone = true;
  channel_->queue.clear();
}

namespace {

// The caller holds the channel's mutex.
std::optional<TimedSignal> take(TriggerChannel& c) {
  if (c.queue.empty()) return std::nullopt;
  TimedSignal s = c.queue.front();
  c.queue.pop_front();
  return s;
}

}  // namespace

std::optional<TimedSignal> TriggerReceiver::receive() {
  std::unique_lock<std::mutex> l(channel_->mutex);
  // Signals still queued when the last sender goes are handed out first; only an empty queue then
  // gives none.
  channel_->changed.wait(l, [&] { return !channel_->queue.empty() || channel_->senders == 0; });
  return take(*channel_);
}

std::optional<TimedSignal> TriggerReceiver::receive_for(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> l(channel_->mutex);
  // None can mean that the time ran out or that the senders are gone; the result does not tell
  // which.
  channel_->changed.wait_for(l, limit, [&] { return !channel_->queue.empty() || channel_->senders == 0; });
  return take(*channel_);
}

std::optional<TimedSignal> TriggerReceiver::try_receive() {
  std::lock_guard<std::mutex> l(channel_->mutex);
  return take(*channel_);
}

TriggerChannelEnds trigger_channel() {
  auto channel = std::make_shared<TriggerChannel>();
  return {TriggerSender(channel), TriggerReceiver(channel)};
}

}  // namespace vesk::dictate
