// The signed-in user's desktop as the program reads it: which window is in front, which
// thread and process own a window, where a GUI thread keeps its focus and caret, and what a
// process is (its elevation, its image path). Each call answers its value or its failure, as
// the Windows call behind it does, so that every caller keeps its own rule for each failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/win_failure.h"

namespace vesk::platform {

// A window handle (HWND); 0 is no window.
using WindowHandle = uint64_t;

// The thread that made a window and the process it runs in (GetWindowThreadProcessId).
struct WindowOwner {
  uint32_t thread = 0;
  uint32_t process = 0;
};

// What GetGUIThreadInfo reports of a GUI thread: its focus window (hwndFocus) and the window
// that shows its caret (hwndCaret), each 0 when there is none.
struct GuiThreadInfo {
  WindowHandle focus = 0;
  WindowHandle caret = 0;
};

// A point on the screen and a window's outer rectangle (RECT), in physical pixels.
struct ScreenPoint {
  int32_t x = 0, y = 0;
  bool operator==(const ScreenPoint&) const = default;
};
struct ScreenRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A process handle opened for limited query; every one that opened is closed with
// `Desktop::close_handle`.
struct ProcessHandle {
  uint64_t value = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // GetForegroundWindow: 0 when no window has the foreground.
  virtual WindowHandle foreground_window() = 0;
  // GetWindowThreadProcessId: none when the window no longer exists.
  virtual std::optional<WindowOwner> window_owner(WindowHandle window) = 0;
  // GetGUIThreadInfo for the thread, with a zeroed structure of the right size.
  virtual WinResult<GuiThreadInfo> gui_thread_info(uint32_t thread) = 0;
  // OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION.
  virtual WinResult<ProcessHandle> open_process_limited(uint32_t process) = 0;
  // CloseHandle.
  virtual void close_handle(ProcessHandle handle) = 0;
  // OpenProcessToken with TOKEN_QUERY, GetTokenInformation with TokenElevation and the
  // token's CloseHandle: whether TokenIsElevated is set. A failure of either call fails.
  virtual WinResult<bool> process_elevated(ProcessHandle process) = 0;
  // The same test on GetCurrentProcess(), a handle that needs no closing.
  virtual WinResult<bool> own_process_elevated() = 0;
  // QueryFullProcessImageNameW with flags 0 into a buffer of `buffer_units` UTF-16 units;
  // fails (ERROR_INSUFFICIENT_BUFFER) when the path and its terminating NUL do not fit.
  virtual WinResult<std::u16string> process_image_path(ProcessHandle process, size_t buffer_units) = 0;
  // SendMessageTimeoutW of WM_NULL (wParam and lParam 0) with SMTO_ABORTIFHUNG: whether the
  // window answered within `timeout_ms`. False for a timeout, a hung window or no window.
  virtual bool window_answers_null(WindowHandle window, uint32_t timeout_ms) = 0;
  // GetCursorPos: the mouse pointer on the screen.
  virtual WinResult<ScreenPoint> cursor_pos() = 0;
  // GetWindowRect: the window's outer rectangle.
  virtual WinResult<ScreenRect> window_rect(WindowHandle window) = 0;
  // GetDpiForWindow: the window's dots per inch (96 at scale 1); 0 when the call fails.
  virtual uint32_t dpi_for_window(WindowHandle window) = 0;
};

// An opened process handle that closes itself, so that no road of a caller leaks one.
class HeldProcess {
 public:
  HeldProcess(Desktop& desktop, ProcessHandle handle) : desktop_(desktop), handle_(handle) {}
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;
  ~HeldProcess() { desktop_.close_handle(handle_); }
  ProcessHandle handle() const { return handle_; }

 private:
  Desktop& desktop_;
  ProcessHandle handle_;
};

}  // namespace vesk::platform
