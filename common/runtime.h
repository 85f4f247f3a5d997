// The async run time: command tasks run as C++20 coroutines on a few worker threads, and
// work that blocks (files, clipboard, automation) goes to a separate pool so it never holds
// up a task. The application creates one and hands it out; nothing else starts its own.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/threads.h"

namespace vesk {

namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;

class Runtime {
 public:
  static constexpr const char* kStateName = "Runtime";  // as managed state of the application
  // A worker that cannot start leaves tasks waiting forever: start_error() says so, and the
  // owner must not go on without them.
  Runtime(size_t workers = 2, size_t blocking_workers = 4, SpawnOptions thread_options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context& blocking_io() { return blocking_; }

  // Starts a task that nobody awaits; it must handle its own failures.
  template <class Awaitable>
  void spawn(Awaitable&& task) {
    asio::co_spawn(io_, std::forward<Awaitable>(task), asio::detached);
  }

  // Runs `f` on the blocking pool and resumes the awaiting task with its answer.
  // GCC 12 destroys a temporary that is passed by value to a coroutine twice, so callers name
  // a function that owns anything (`auto job = [text] {…}; co_await rt.blocking(std::move(job));`),
  // and nothing here hands a temporary to one.
  template <class F>
  Task<std::invoke_result_t<F>> blocking(F f) {
    auto job = call_blocking<F>(std::move(f));
    co_return co_await asio::co_spawn(blocking_, std::move(job), asio::use_awaitable);
  }

  void post(std::function<void()> job) { asio::post(io_, std::move(job)); }

  // Empty when every worker started; else the first failure, naming the thread.
  const std::string& start_error() const { return start_error_; }

  // Stops both pools and joins their threads; tasks still suspended are dropped.
  void shutdown();

 private:
  template <class F>
  static Task<std::invoke_result_t<F>> call_blocking(F f) {
    co_return f();
  }

  asio::io_context io_;
  asio::io_context blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_guard_;
  std::vector<NamedThread> threads_;
  std::string start_error_;
};

}  // namespace vesk
