// A window of a test's own, with an edit control, made and served by a message thread the
// object owns, put in front and given the focus: the target that Windows tests read the desktop
// of and paste into. A window served by the asking thread itself would answer its own
// questions, so the thread is never the test's.
#pragma once

#include <windows.h>

#include <future>
#include <string>
#include <thread>

namespace vesk::testing {

class FocusedWindow {
 public:
  // Which control the window holds: an edit field with these extra styles (ES_PASSWORD,
  // ES_READONLY, …), or none, when the window itself takes the focus.
  struct Kind {
    bool edit = true;
    DWORD edit_styles = 0;
    const wchar_t* text = L"said";  // what the field holds at first
  };

  FocusedWindow() = default;
  FocusedWindow(const FocusedWindow&) = delete;
  FocusedWindow& operator=(const FocusedWindow&) = delete;
  ~FocusedWindow() {
    if (!ui_.joinable()) return;
    PostThreadMessageW(thread_, WM_QUIT, 0, 0);
    ui_.join();
  }

  // Makes the window and waits until it is in front with its control focused. The bound only
  // catches a desktop that never gives it the foreground. Empty on success, else why not.
  std::string open(Kind kind) {
    std::promise<bool> made;
    std::future<bool> ready = made.get_future();
    ui_ = std::thread([this, kind, &made] { serve(kind, made); });
    if (!ready.get()) return "the test's window could not be made";
    const ULONGLONG deadline = GetTickCount64() + 60'000;
    for (;;) {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      const bool focused = GetGUIThreadInfo(thread_, &info) && info.hwndFocus == focused_;
      if (GetForegroundWindow() == window_ && focused) return "";
      if (GetTickCount64() >= deadline) return "the test's window did not come to the front with its control focused";
      Sleep(10);
    }
  }

  HWND window() const { return window_; }
  HWND focused() const { return focused_; }
  DWORD thread() const { return thread_; }

  // The focused control's text (WM_GETTEXT through its own thread).
  std::wstring text() const {
    wchar_t buffer[4096] = {};
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(focused_, WM_GETTEXT, WPARAM(std::size(buffer)), LPARAM(buffer), SMTO_ABORTIFHUNG, 5000,
                             &copied))
      return L"";
    return std::wstring(buffer, size_t(copied));
  }

 private:
  void serve(Kind kind, std::promise<bool>& made) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = L"VeskTestWindow";
    RegisterClassW(&window_class);  // already registered by an earlier window of this process is fine
    thread_ = GetCurrentThreadId();
    window_ = CreateWindowExW(0, window_class.lpszClassName, L"Vesk test window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40,
                              40, 400, 200, nullptr, nullptr, instance, nullptr);
    HWND control = nullptr;
    if (window_ && kind.edit) {
      const DWORD style = WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | kind.edit_styles;
      control = CreateWindowExW(0, L"EDIT", kind.text, style, 10, 10, 300, 24, window_, nullptr, instance, nullptr);
    }
    focused_ = control ? control : window_;
    const bool ok = window_ && (control || !kind.edit);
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

  std::thread ui_;
  // Written by the message thread before it answers `made`, read after.
  DWORD thread_ = 0;
  HWND window_ = nullptr;
  HWND focused_ = nullptr;
};

}  // namespace vesk::testing
