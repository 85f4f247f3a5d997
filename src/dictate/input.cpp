/*
 * Carries dictation messages from any number of senders to one receiver, whose coroutine sleeps
 * while the queue is empty. Both ends share one InputChannel, and its mutex guards every field.
 * Whoever changes the channel takes the waiter out under the lock and wakes it after unlocking, so
 * a waiter is woken once and never with the lock held. When the senders are gone or the channel is
 * closed, the receiver gets Dropped once the queue is empty.
 */
#include "src/dictate/input.h"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <deque>
#include <mutex>

namespace vesk::dictate {
namespace {

// A receive suspended until a message comes or the last sender goes.
struct Waiter {
  virtual ~Waiter() = default;
  virtual void wake() = 0;
};

// Owns the suspended coroutine's completion handler. Waking posts it to the handler's own
// executor, so the coroutine does not resume inside the sender's call. The handler is moved away,
// so wake may be called only once.
template <class Handler>
struct HandlerWaiter final : Waiter {
  explicit HandlerWaiter(Handler h) : handler(std::move(h)) {}
  void wake() override {
    auto executor = asio::get_associated_executor(handler);
    asio::post(executor, std::move(handler));
  }
  Handler handler;
};

}  // namespace

struct InputChannel {
  std::mutex mutex;
  std::deque<DictationInput> queue;
  size_t senders = 0;
  bool closed = false;
  // There is a single slot, so at most one receive may be suspended at a time.
  std::unique_ptr<Waiter> waiter;
};

namespace {

// Wakes the suspended receive, outside the channel's lock.
void wake(std::unique_ptr<Waiter> waiter) {
  if (waiter) waiter->wake();
}

}  // namespace

InputSender::InputSender(std::shared_ptr<InputChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard<std::mutex> l(channel_->mutex);
  ++channel_->senders;
}

InputSender::InputSender(const InputSender& other) : channel_(other.channel_) {
  if (!channel_) return;
  std::lock_guard<std::mutex> l(channel_->mutex);
  ++channel_->senders;
}

// The moved-from sender's place in the count passes to this one. The other is left without a
// channel, so its destructor counts nothing down.
InputSender::InputSender(InputSender&& other) noexcept : channel_(std::move(other.channel_)) {}

// The argument is taken by value and swapped, so the old channel is counted down when the argument
// is destroyed; self-assignment needs no special case.
InputSender& InputSender::operator=(InputSender other) noexcept {
  std::swap(channel_, other.channel_);
  return *this;
}

InputSender::~InputSender() {
  if (!channel_) return;
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    // Only the last sender to go wakes the receive, which then finds the count at 0 and ends with
    // Dropped.
    if (--channel_->senders == 0) waiter = std::move(channel_->waiter);
  }
  wake(std::move(waiter));
}

bool InputSender::send(DictationInput message) const {
  if (!channel_) return false;
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    if (channel_->closed) return false;
    channel_->queue.push_back(std::move(message));
    waiter = std::move(channel_->waiter);
  }
  wake(std::move(waiter));
  return true;
}

bool InputSender::is_closed() const {
  if (!channel_) return true;
  std::lock_guard<std::mutex> l(channel_->mutex);
  return channel_->closed;
}

InputReceiver& InputReceiver::operator=(InputReceiver&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

std::optional<DictationInput> InputReceiver::try_receive() {
  if (!channel_) return DictationInput{DictationInput::Dropped{}};
  std::lock_guard<std::mutex> l(channel_->mutex);
  // The queue is looked at before the sender count, so messages sent before the last sender went
  // are still delivered ahead of Dropped.
  if (!channel_->queue.empty()) {
    DictationInput next = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return next;
  }
  if (channel_->senders == 0 || channel_->closed) return DictationInput{DictationInput::Dropped{}};
  return std::nullopt;
}

Task<DictationInput> InputReceiver::receive() {
  // Named rather than passed as a temporary: GCC 12 destroys a temporary inside a co_await
  // expression twice.
  auto wait_for_change = [channel = channel_](auto handler) {
    auto waiter = std::make_unique<HandlerWaiter<decltype(handler)>>(std::move(handler));
    {
      std::lock_guard<std::mutex> l(channel->mutex);
      // Something may have come between the look and the wait.
      const bool ready = !channel->queue.empty() || channel->senders == 0 || channel->closed;
      // Checked under the same lock that stores the waiter. Otherwise a message sent just after
      // try_receive would find no waiter to wake, and the receive would sleep on with it in the
      // queue.
      if (!ready) {
        channel->waiter = std::move(waiter);
        return;
      }
    }
    waiter->wake();
  };
  // A wake says only that something changed, so the loop looks at the channel again.
  for (;;) {
    if (auto next = try_receive()) co_return std::move(*next);
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(wait_for_change, asio::use_awaitable);
  }
}

void InputReceiver::close() {
  if (!channel_) return;
  // Declared outside the locked block, so the messages left over are destroyed after the lock is
  // released.
  std::deque<DictationInput> left;
  std::unique_ptr<Waiter> waiter;
  {
    std::lock_guard<std::mutex> l(channel_->mutex);
    channel_->closed = true;
    left.swap(channel_->queue);
    waiter = std::move(channel_->waiter);
  }
  // A receive still waiting ends (with Dropped) instead of holding its task until the last
  // sender goes.
  wake(std::move(waiter));
}

InputChannelEnds input_channel() {
  auto channel = std::make_shared<InputChannel>();
  return {InputSender(channel), InputReceiver(channel)};
}

}  // namespace vesk::dictate
