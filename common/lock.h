// A process-wide mutex around the data it guards that remembers being poisoned: when an
// exception leaves a scope while the lock is held, the data may be half changed, so every
// later lock reports that instead of handing out the data. The caller turns it into the
// fixed sentence of that lock ("capture state lock was poisoned").
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace vesk {

template <class T>
class Guarded;

// Access to the guarded data while the lock is held.
template <class T>
class LockedRef {
 public:
  LockedRef(LockedRef&& o) noexcept
      : owner_(std::exchange(o.owner_, nullptr)), lock_(std::move(o.lock_)), uncaught_(o.uncaught_) {}
  LockedRef(const LockedRef&) = delete;
  LockedRef& operator=(const LockedRef&) = delete;
  ~LockedRef() {
    // Unwinding through a held lock poisons it.
    if (owner_ && std::uncaught_exceptions() > uncaught_)
      owner_->poisoned_.store(true, std::memory_order_seq_cst);
  }
  T& operator*() { return owner_->data_; }
  T* operator->() { return &owner_->data_; }
  // The underlying lock, for condition-variable waits.
  std::unique_lock<std::mutex>& lock() { return lock_; }

 private:
  friend class Guarded<T>;
  LockedRef(Guarded<T>* owner, std::unique_lock<std::mutex> lock)
      : owner_(owner), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}
  Guarded<T>* owner_;
  std::unique_lock<std::mutex> lock_;
  int uncaught_;
};

template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : data_(std::forward<Args>(args)...) {}

  // Empty when the lock is poisoned; the data then stays as the failed holder left it.
  std::optional<LockedRef<T>> lock() {
    std::unique_lock<std::mutex> l(mutex_);
    if (poisoned_.load(std::memory_order_seq_cst)) return std::nullopt;
    return LockedRef<T>(this, std::move(l));
  }

  // Reaches the data even when poisoned, for the rare reader that must (a last report).
  LockedRef<T> lock_ignoring_poison() { return LockedRef<T>(this, std::unique_lock<std::mutex>(mutex_)); }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_seq_cst); }

 private:
  friend class LockedRef<T>;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T data_;
};

}  // namespace vesk
