/*
 * Runs dictation's background threads and ends the program on a poisoned lock. Jobs and timers
 * share one start routine, which keeps a done flag beside the thread; later starts join those that
 * ended, and stopping joins the rest. One mutex guards the list and the stop flag.
 */
#include "src/dictate/state.h"

#include <cstdlib>
#include <system_error>

#include "common/diag.h"

namespace vesk::dictate {

void die_of_poisoned_dictate_lock(const char* what) {
  diag_line(std::string("vesk: the dictation ") + what + " lock was poisoned");
  std::abort();
}

bool DictationThreads::start(std::function<void()> body) {
  std::lock_guard<std::mutex> l(mutex_);
  if (stopping_) return false;
  // Threads that have ended are joined here, so a long run does not gather them.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([body = std::move(body), done] {
      body();
      done->store(true, std::memory_order_release);
    });
    threads_.push_back({std::move(thread), done});
  } catch (const std::system_error& e) {
    diag_line(std::string("vesk: a dictation thread could not be started: ") + e.what());
    return false;
  }
  return true;
}

bool DictationThreads::run(std::function<void()> body) { return start(std::move(body)); }

bool DictationThreads::after(Clock& clock, Nanos delay, std::function<void()> act) {
  // Fixed before the thread exists, so a slow start does not lengthen the delay.
  const Nanos deadline = clock.instant() + delay;
  return start([this, &clock, deadline, act = std::move(act)] {
    {
      // The lock ends with this block, so `act` may itself call `run` or `after`, which take the
      // same mutex.
      std::unique_lock<std::mutex> l(mutex_);
      if (clock.wait_until(l, stopping_changed_, deadline, [this] { return stopping_; })) return;
    }
    act();
  });
}

size_t DictationThreads::running() {
  std::lock_guard<std::mutex> l(mutex_);
  size_t n = 0;
  for (const auto& t : threads_) n += t.done->load(std::memory_order_acquire) ? 0 : 1;
  return n;
}

void DictationThreads::stop() {
  std::vector<Running> threads;
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
    // Taken out to be joined without the lock, which a woken timer needs before it can return.
    threads.swap(threads_);
  }
  stopping_changed_.notify_all();
  for (auto& t : threads) t.thread.join();
}

}  // namespace vesk::dictate
