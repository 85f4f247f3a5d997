/*
 * Carries stop requests from the sending ends to one receiver through a core they share. Its mutex
 * guards the queue, the sender count and the receiver-gone flag. A push or the last sender's end
 * wakes the receiver, which then takes a message or learns of the disconnection.
 */
#include "capture/day_channel.h"

#include <chrono>
#include <limits>

namespace vesk::capture {

RunnerSender::RunnerSender(std::shared_ptr<detail::RunnerCore> core) : core_(std::move(core)) {
  std::lock_guard<std::mutex> l(core_->mutex);
  ++core_->senders;
}

// Counts the copy too; a moved sender also lands here, since no move constructor exists.
RunnerSender::RunnerSender(const RunnerSender& other) : RunnerSender(other.core_) {}

RunnerSender::~RunnerSender() {
  std::lock_guard<std::mutex> l(core_->mutex);
  if (--core_->senders == 0) core_->cv.notify_all();
}

bool RunnerSender::send(RunnerMessage message) {
  std::lock_guard<std::mutex> l(core_->mutex);
  if (core_->receiver_gone) return false;
  core_->queue.push_back(std::move(message));
  core_->cv.notify_all();
  return true;
}

RunnerReceiver::~RunnerReceiver() {
  // A moved-from receiver has no core and must not mark the channel closed.
  if (!core_) return;
  std::lock_guard<std::mutex> l(core_->mutex);
  core_->receiver_gone = true;
  // Requests still queued are dropped with their replies, which tells their senders.
  core_->queue.clear();
}

RunnerReceiver::Received RunnerReceiver::receive_until(Clock& clock, std::optional<Nanos> deadline) {
  std::unique_lock<std::mutex> l(core_->mutex);
  const auto ready = [&] { return !core_->queue.empty() || core_->senders == 0; };
  const Nanos until = deadline.value_or(Nanos::max());
  if (!ready() && !clock.wait_until(l, core_->cv, until, ready)) return Timeout{};
  if (!core_->queue.empty()) {
    RunnerMessage m = std::move(core_->queue.front());
    core_->queue.pop_front();
    return m;
  }
  return Disconnected{};
}

std::pair<RunnerSender, RunnerReceiver> runner_channel() {
  auto core = std::make_shared<detail::RunnerCore>();
  return {RunnerSender(core), RunnerReceiver(core)};
}

}  // namespace vesk::capture
