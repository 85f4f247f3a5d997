// The day runner's channel: an unbounded queue of stop requests with any number of sending
// ends and one receiving end. The receiver waits with a deadline on a Clock, and learns that
// the channel is disconnected once every sending end is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/clock.h"

namespace vesk::capture {

// A stop request: the runner ends the day with `reason` and then sets `reply`.
struct RunnerMessage {
  std::promise<void> reply;
  std::string reason;
  bool keep_held = false;
};

namespace detail {
struct RunnerCore {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<RunnerMessage> queue;
  size_t senders = 0;
  bool receiver_gone = false;
};
}  // namespace detail

class RunnerSender {
 public:
  explicit RunnerSender(std::shared_ptr<detail::RunnerCore> core);
  RunnerSender(const RunnerSender& other);
  RunnerSender& operator=(const RunnerSender&) = delete;
  ~RunnerSender();
  // False when the receiving end is gone; the message is dropped then.
  bool send(RunnerMessage message);

 private:
  std::shared_ptr<detail::RunnerCore> core_;
};

class RunnerReceiver {
 public:
  explicit RunnerReceiver(std::shared_ptr<detail::RunnerCore> core) : core_(std::move(core)) {}
  RunnerReceiver(RunnerReceiver&&) = default;
  ~RunnerReceiver();

  struct Timeout {};
  struct Disconnected {};
  using Received = std::variant<RunnerMessage, Timeout, Disconnected>;
  // The next message; a message already queued comes before the disconnection. Without a
  // deadline it waits until one of the two.
  Received receive_until(Clock& clock, std::optional<Nanos> deadline);

 private:
  std::shared_ptr<detail::RunnerCore> core_;
};

std::pair<RunnerSender, RunnerReceiver> runner_channel();

}  // namespace vesk::capture
