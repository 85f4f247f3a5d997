#include "common/runtime.h"

#include <string>

namespace vesk {

Runtime::Runtime(size_t workers, size_t blocking_workers) {
  io_guard_.emplace(io_.get_executor());
  blocking_guard_.emplace(blocking_.get_executor());
  for (size_t i = 0; i < workers; ++i) {
    auto t = spawn_named("vesk-async-" + std::to_string(i), [this] { io_.run(); });
    if (t) threads_.push_back(std::move(t).value());
  }
  for (size_t i = 0; i < blocking_workers; ++i) {
    auto t = spawn_named("vesk-blocking-" + std::to_string(i), [this] { blocking_.run(); });
    if (t) threads_.push_back(std::move(t).value());
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  io_guard_.reset();
  blocking_guard_.reset();
  io_.stop();
  blocking_.stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace vesk
