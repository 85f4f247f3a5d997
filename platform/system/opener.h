// Opens an address with the system's default handler (browser, mail program, settings page).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/result.h"

namespace vesk::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(const std::string& url) = 0;
};

// xdg-open, started directly (no shell), so the address is one argument whatever it holds.
std::unique_ptr<Opener> make_system_opener();

// Records what it was asked to open; fails with `failure` when that is set. A test plays the
// browser through `on_open`, which runs (outside the lock) for each address opened.
class SimOpener final : public Opener {
 public:
  using Hook = std::function<void(const std::string& url)>;
  Status open(const std::string& url) override {
    Hook hook;
    {
      std::lock_guard<std::mutex> l(mutex_);
      opened_.push_back(url);
      if (!failure_.empty()) return fail(failure_);
      hook = hook_;
    }
    if (hook) hook(url);
    return {};
  }
  void on_open(Hook hook) {
    std::lock_guard<std::mutex> l(mutex_);
    hook_ = std::move(hook);
  }
  void set_failure(std::string text) {
    std::lock_guard<std::mutex> l(mutex_);
    failure_ = std::move(text);
  }
  std::vector<std::string> opened() const {
    std::lock_guard<std::mutex> l(mutex_);
    return opened_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::string failure_;
  Hook hook_;
};

}  // namespace vesk::platform
