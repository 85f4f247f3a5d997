// The desktop contract's rig on Windows: the system's desktop ports, and a window of the rig's own
// with an edit control in it, made and served by a message thread the rig owns (UI Automation
// must not ask a window served by the asking thread itself), put in front and given the focus.
#include <windows.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/automation/windows_desktop.h"
#include "tests/platform/desktop_rig.h"

namespace vesk::platform::rigs {
namespace {

constexpr const wchar_t* kClass = L"VeskDesktopContract";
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
  ~WindowsDesktopRig() override {
    if (!ui_.joinable()) return;
    PostThreadMessageW(thread_, WM_QUIT, 0, 0);
    ui_.join();
  }
  const DesktopPorts& ports() const override { return ports_; }

  bool plant(DesktopScene scene, std::string& why) override {
    if (scene == DesktopScene::tree_without_root) {
      why = "every window on the system's desktop reaches its root";
      return false;
    }
    std::promise<bool> made;
    std::future<bool> ready = made.get_future();
    ui_ = std::thread([this, scene, &made] { serve(scene, made); });
    if (!ready.get()) {
      why = "the rig's window could not be made";
      return false;
    }
    // The window comes to the front and its control takes the focus once its thread has run its
    // messages. The bound only catches a desktop that never gives it the foreground.
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    for (;;) {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      const bool focused = GetGUIThreadInfo(thread_, &info) && info.hwndFocus == focused_;
      if (GetForegroundWindow() == window_ && focused) return true;
      if (GetTickCount64() >= deadline) {
        why = "the rig's window did not come to the front with its control focused";
        return false;
      }
      Sleep(10);
    }
  }
  WindowHandle window() const override { return handle_of(window_); }
  WindowHandle focused_control() const override { return handle_of(focused_); }
  uint32_t window_thread() const override { return thread_; }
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
  // The message thread: makes the window and its control, focuses it, and serves both until
  // the rig posts WM_QUIT.
  void serve(DesktopScene scene, std::promise<bool>& made) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW kind{};
    kind.lpfnWndProc = DefWindowProcW;
    kind.hInstance = instance;
    kind.lpszClassName = kClass;
    RegisterClassW(&kind);  // already registered by an earlier rig of this process is fine
    thread_ = GetCurrentThreadId();
    window_ = CreateWindowExW(0, kClass, L"Vesk desktop contract", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 200,
                              nullptr, nullptr, instance, nullptr);
    HWND control = nullptr;
    if (window_ && scene != DesktopScene::nothing_focused) {
      DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
      if (scene == DesktopScene::password_field) style |= ES_PASSWORD;
      if (scene == DesktopScene::read_only_field) style |= ES_READONLY;
      control = CreateWindowExW(0, L"EDIT", L"said", style, 10, 10, 300, 24, window_, nullptr, instance, nullptr);
    }
    focused_ = control ? control : window_;
    const bool ok = window_ && (control || scene == DesktopScene::nothing_focused);
    if (ok) {
      SetForegroundWindow(window_);
      SetFocus(focused_);
    }
    made.set_value(ok);
    if (!ok) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    DestroyWindow(window_);
  }

  DesktopPorts ports_;
  std::thread ui_;
  // Written by the message thread before it answers `made`, read after.
  DWORD thread_ = 0;
  HWND window_ = nullptr;
  HWND focused_ = nullptr;
};

}  // namespace

std::unique_ptr<DesktopRig> make_desktop_rig() { return std::make_unique<WindowsDesktopRig>(); }

}  // namespace vesk::platform::rigs
