// Opens an address with the system's default handler (browser, mail program, settings page).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vesk::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status open(const std::string& url) = 0;
};

// This system's opener, for the addresses below only: xdg-open here, started directly (no
// shell), so the address is one argument whatever it holds; ShellExecuteW's "open" on Windows.
std::unique_ptr<Opener> make_system_opener();

// Whether the address is one the program hands the system: a web, mail or telephone address
// (http, https, mailto, tel) or a page of Windows Settings (ms-settings), the scheme in any
// letter case. Anything else the system would take for a file or a program to start.
bool opener_may_open(std::string_view url);
// What either system's opener answers for any other address.
inline constexpr const char* kOpenerRefusal = "cannot open the address: it is no web, mail, telephone or Settings address";

// The failure of the system's opener, by ShellExecuteW's answer (32 or less): "cannot open the
// address: the system's opener answered 31 (no program is associated with it)". The address is
// never part of it: a sign-in address carries its state and proof, and the text reaches the page.
std::string opener_failure_text(uintptr_t answer);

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
