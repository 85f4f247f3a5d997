// The two pieces of process-wide state the live push shares with the recording upload: the
// ids of recordings pushed live, and the lock that keeps pushes and live finishes apart.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "common/runtime.h"

namespace vesk::transfer {

// The recording ids pushed live, oldest first, at most 20. The mutex is held for one search or
// change only, never across a wait.
class LiveSet {
 public:
  static constexpr size_t kCapacity = 20;
  void claim(std::string_view id);  // appends unless present; drops the oldest past 20
  bool contains(std::string_view id) const;
  void release(std::string_view id);  // removes every equal entry
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> ids_;
};

// A first-come, first-served async mutex: a channel of capacity 1 whose one buffered value is
// the lock. Waiters queue in order; a cancelled waiter leaves the queue.
class TransferLock {
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  // Releases the lock when it goes, on every way out of its holder.
  class Guard {
   public:
    Guard() = default;  // holds nothing
    explicit Guard(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (channel_) (void)channel_->try_receive([](boost::system::error_code) {});
    }

   private:
    std::shared_ptr<Channel> channel_;
  };

  // Waits for the lock; throws as any cancelled wait does.
  Task<Guard> acquire();

 private:
  std::mutex mutex_;  // guards the channel's making on first use
  std::shared_ptr<Channel> channel_;
};

}  // namespace vesk::transfer
