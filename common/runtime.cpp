/*
 * Runs two separate pools of named threads, each pool serving one io_context. The constructor
 * records the first thread that fails to start and goes on.
 */
#include "common/runtime.h"

#include <string>

namespace vesk {

Runtime::Runtime(size_t workers, size_t blocking_workers, SpawnOptions thread_options) {
  // Without a guard, run() would return at once on an empty context.
  io_guard_.emplace(io_.get_executor());
  blocking_guard_.emplace(blocking_.get_executor());
  auto start = [&](const std::string& name, asio::io_context& io) {
    auto t = spawn_named(name, [&io] { io.run(); }, thread_options);
    if (t)
      threads_.push_back(std::move(t).value());
    else if (start_error_.empty())
      start_error_ = "the thread " + name + " could not start: " + t.error();
  };
  for (size_t i = 0; i < workers; ++i) start("vesk-async-" + std::to_string(i), io_);
  for (size_t i = 0; i < blocking_workers; ++i) start("vesk-blocking-" + std::to_string(i), blocking_);
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  io_guard_.reset();
  blocking_guard_.reset();
  // stop() abandons queued work; clearing threads_ below lets shutdown() run twice.
  io_.stop();
  blocking_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace vesk
