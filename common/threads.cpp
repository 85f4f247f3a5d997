#include "common/threads.h"

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <memory>

#include "common/os_threads.h"

namespace vesk {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::thread::id, std::string> names;
  std::map<std::thread::id, size_t> joining;  // threads inside NamedThread::join, by depth
};
Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread, even at exit
  return *r;
}

// The name of the thread this code runs on, kept by its start for as long as the thread runs.
// A plain pointer, which needs no construction or destruction per thread: with a thread_local
// string, the Windows build crashed in its first assignment when threads came and went quickly.
thread_local const std::string* this_thread_name = nullptr;

struct Start {
  std::string name;
  std::function<void()> body;
  std::promise<void> registered;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  this_thread_name = &start->name;
  name_this_thread(start->name);
  {
    std::lock_guard<std::mutex> l(registry().mutex);
    registry().names[std::this_thread::get_id()] = start->name;
  }
  start->registered.set_value();
  start->body();
  {
    std::lock_guard<std::mutex> l(registry().mutex);
    registry().names.erase(std::this_thread::get_id());
  }
  this_thread_name = nullptr;
  return nullptr;
}

}  // namespace

Result<NamedThread> spawn_named(std::string name, std::function<void()> body, SpawnOptions options) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (options.stack_bytes) {
    int rc = options.stack_bytes > largest_thread_stack() ? EINVAL : pthread_attr_setstacksize(&attr, options.stack_bytes);
    if (rc) {
      pthread_attr_destroy(&attr);
      return fail(std::string("cannot set the stack size of ") + name + ": " + std::strerror(rc));
    }
  }
  auto* start = new Start{name, std::move(body), {}};
  // The thread is among the running ones by the time the spawner hears of it, so a test that
  // counts them never misses one that has not reached its first line yet.
  std::future<void> registered = start->registered.get_future();
  static_assert(sizeof(pthread_t) <= sizeof(uint64_t), "a thread handle fits the 64 bits kept for it");
  pthread_t handle;
  int rc = pthread_create(&handle, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc) {
    delete start;
    return fail(std::string("cannot start the thread ") + name + ": " + std::strerror(rc));
  }
  registered.wait();
  NamedThread t;
  t.handle_ = static_cast<uint64_t>(handle);
  t.joinable_ = true;
  t.name_ = std::move(name);
  return t;
}

NamedThread::NamedThread(NamedThread&& o) noexcept
    : handle_(o.handle_), joinable_(std::exchange(o.joinable_, false)), name_(std::move(o.name_)) {}

NamedThread& NamedThread::operator=(NamedThread&& o) noexcept {
  if (this != &o) {
    if (joinable_) join();
    handle_ = o.handle_;
    joinable_ = std::exchange(o.joinable_, false);
    name_ = std::move(o.name_);
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable_) join();
}

bool NamedThread::joinable() const { return joinable_; }

void NamedThread::join() {
  if (!joinable_) return;
  const std::thread::id self = std::this_thread::get_id();
  {
    std::lock_guard<std::mutex> l(registry().mutex);
    ++registry().joining[self];
  }
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  {
    std::lock_guard<std::mutex> l(registry().mutex);
    if (--registry().joining[self] == 0) registry().joining.erase(self);
  }
  joinable_ = false;
}

void NamedThread::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

std::string current_thread_name() { return this_thread_name ? *this_thread_name : std::string(); }

std::vector<std::string> running_thread_names() {
  std::lock_guard<std::mutex> l(registry().mutex);
  std::vector<std::string> out;
  for (auto& [id, name] : registry().names) out.push_back(name);
  return out;
}

std::vector<std::string> joining_thread_names() {
  std::lock_guard<std::mutex> l(registry().mutex);
  std::vector<std::string> out;
  for (auto& [id, depth] : registry().joining)
    if (auto named = registry().names.find(id); named != registry().names.end()) out.push_back(named->second);
  return out;
}

size_t current_thread_stack_bytes() { return this_thread_stack_bytes(); }

void Parker::park() {
  std::unique_lock<std::mutex> l(mutex_);
  cv_.wait(l, [&] { return token_; });
  token_ = false;
}

bool Parker::park_for(Nanos timeout) { return park_until(clock_.instant() + timeout); }

bool Parker::park_until(Nanos deadline) {
  std::unique_lock<std::mutex> l(mutex_);
  bool woken = clock_.wait_until(l, cv_, deadline, [&] { return token_; });
  token_ = false;
  return woken;
}

void Parker::unpark() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    token_ = true;
  }
  cv_.notify_all();
}

Status DelayedRuns::after(std::string name, Clock& clock, Nanos delay, std::function<void()> job) {
  std::lock_guard<std::mutex> l(mutex_);
  if (stopped_) return fail("the delayed runs are stopped");
  // Runs that finished are joined here, so the list stays as short as what is pending.
  std::erase_if(runs_, [](Run& r) {
    if (!r.done->load(std::memory_order_acquire)) return false;
    r.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  const Nanos deadline = clock.instant() + delay;
  auto thread = spawn_named(std::move(name), [this, &clock, deadline, done, job = std::move(job)] {
    bool go;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      go = !clock.wait_until(lock, stopping_, deadline, [this] { return stopped_; }) && !stopped_;
    }
    if (go) job();
    done->store(true, std::memory_order_release);
  });
  if (!thread) return std::move(thread).take_error();
  runs_.push_back(Run{std::move(*thread), std::move(done)});
  return {};
}

void DelayedRuns::stop() {
  std::vector<Run> runs;
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopped_ = true;
    runs.swap(runs_);
  }
  stopping_.notify_all();
  for (auto& r : runs) r.thread.join();
}

}  // namespace vesk
