// This system's named objects for the contract table, apart from every other test's: here a
// scope folder of the test's own; on Windows the session's own namespace, where the names the
// table uses carry this process's id.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/system/named_objects.h"

namespace vesk::platform::testing {

std::unique_ptr<NamedObjects> named_objects_for_test(const std::filesystem::path& scope);

// The starts a window was handed, for a test to wait on.
struct Starts {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondCopyStart> got;
  StartHandler handler() {
    return [this](SecondCopyStart s) {
      std::lock_guard<std::mutex> l(m);
      got.push_back(std::move(s));
      cv.notify_all();
    };
  }
  bool first_came() {
    std::unique_lock<std::mutex> l(m);
    return cv.wait_for(l, std::chrono::minutes(1), [&] { return !got.empty(); });
  }
  std::vector<SecondCopyStart> all() {
    std::lock_guard<std::mutex> l(m);
    return got;
  }
};

}  // namespace vesk::platform::testing
