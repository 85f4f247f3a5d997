// The desktop contract's rig on Windows: the system's desktop ports, and a window of the rig's own
// with an edit control in it, served by a thread of its own (UI Automation must not ask a window
// served by the asking thread itself), put in front and given the focus.
#include <windows.h>

#include <vector>

#include "platform/automation/windows_desktop.h"
#include "tests/platform/desktop_rig.h"
#include "tests/windows/focused_window.h"

namespace vesk::platform::rigs {
namespace {

// REGDB_E_CLASSNOTREG: what Wine answers for CUIAutomation8, which it does not register.
constexpr uint32_t kClassNotRegistered = 0x80040154;

WindowHandle handle_of(HWND window) { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(window)); }

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class WindowsDesktopRig final : public DesktopRig {
 public:
  WindowsDesktopRig() : ports_(make_system_desktop_ports()) {}
  const DesktopPorts& ports() const override { return ports_; }

  bool plant(DesktopScene scene, std::string& why) override {
    if (scene == DesktopScene::tree_without_root) {
      why = "every window on the system's desktop reaches its root";
      return false;
    }
    vesk::testing::FocusedWindow::Kind kind;
    kind.edit = scene != DesktopScene::nothing_focused;
    if (scene == DesktopScene::password_field) kind.edit_styles = ES_PASSWORD;
    if (scene == DesktopScene::read_only_field) kind.edit_styles = ES_READONLY;
    why = window_.open(kind);
    return why.empty();
  }
  WindowHandle window() const override { return handle_of(window_.window()); }
  WindowHandle focused_control() const override { return handle_of(window_.focused()); }
  uint32_t window_thread() const override { return window_.thread(); }
  uint32_t own_pid() const override { return GetCurrentProcessId(); }
  std::u16string own_image_path() const override {
    std::vector<wchar_t> path(32768);
    const DWORD units = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    return std::u16string(path.begin(), path.begin() + units);
  }
  std::optional<uint32_t> automation_missing() const override {
    return under_wine() ? std::optional(kClassNotRegistered) : std::nullopt;
  }

 private:
  DesktopPorts ports_;
  vesk::testing::FocusedWindow window_;
};

}  // namespace

std::unique_ptr<DesktopRig> make_desktop_rig() { return std::make_unique<WindowsDesktopRig>(); }

}  // namespace vesk::platform::rigs
