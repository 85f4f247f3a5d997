/*
 * Keeps a bounded list of recording ids under a mutex, and hands out an async lock as a guard
 * whose destruction lets the next waiter in.
 */
#include "transfer/live_state.h"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::transfer {

void LiveSet::claim(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return;
  ids_.emplace_back(id);
  if (ids_.size() > kCapacity) ids_.erase(ids_.begin(), ids_.end() - kCapacity);
}

bool LiveSet::contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

void LiveSet::release(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase(ids_, id);
}

std::vector<std::string> LiveSet::ids() const {
  std::lock_guard lock(mutex_);
  return ids_;
}

Task<TransferLock::Guard> TransferLock::acquire() {
  auto executor = co_await asio::this_coro::executor;
  std::shared_ptr<Channel> channel;
  {
    std::lock_guard lock(mutex_);
    if (!channel_) channel_ = std::make_shared<Channel>(executor, 1);
    channel = channel_;
  }
  // The first send fills the channel's only slot; later ones suspend until a guard takes the value
  // out. The mutex is already released here, so no thread holds it across the wait.
  co_await channel->async_send(boost::system::error_code{}, asio::use_awaitable);
  co_return Guard(std::move(channel));
}

}  // namespace vesk::transfer
