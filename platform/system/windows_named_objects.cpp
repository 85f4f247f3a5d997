#include <windows.h>

#include "common/file.h"
#include "platform/system/named_objects.h"

namespace vesk::platform {
namespace {

std::wstring wide(const std::string& utf8) { return path_from_text(utf8).native(); }

// The single-copy mutex and the look for the first copy's window are the system's own named
// objects. The hidden single-instance window, and the hand-over through it, are not made here
// yet: a start that needs them is refused with a line that says so.
class WindowsNamedObjects final : public NamedObjects {
 public:
  MutexOutcome create_mutex(const std::string& name) override {
    // Not owned, and never closed: the mutex marks a running copy for as long as this
    // process lives, and goes with it.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
    if (!mutex) return {};
    return {true, GetLastError() == ERROR_ALREADY_EXISTS};
  }

  bool find_window(const std::string& cls, const std::string& name) override {
    return FindWindowW(wide(cls).c_str(), wide(name).c_str()) != nullptr;
  }

  std::optional<int64_t> window_process(const std::string& cls, const std::string& name) override {
    HWND window = FindWindowW(wide(cls).c_str(), wide(name).c_str());
    if (!window) return std::nullopt;
    DWORD pid = 0;
    if (GetWindowThreadProcessId(window, &pid) == 0) return std::nullopt;
    return int64_t(pid);
  }

  Status create_window(const std::string&, const std::string&, StartHandler) override {
    return fail("the single-instance window is not made on Windows yet");
  }

  Status send_start(const std::string&, const std::string&, const SecondCopyStart&) override {
    return fail("the single-instance window is not made on Windows yet");
  }

  int64_t own_process() const override { return int64_t(GetCurrentProcessId()); }
};

}  // namespace

std::unique_ptr<NamedObjects> make_system_named_objects(const std::string&,
                                                        const std::optional<std::filesystem::path>&) {
  return std::make_unique<WindowsNamedObjects>();
}

}  // namespace vesk::platform
