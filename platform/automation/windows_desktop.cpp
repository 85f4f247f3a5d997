/*
 * Serves the Desktop port with one Win32 call, or a short sequence, per method and keeps no state
 * between calls. Window and process handles cross the port as plain integers and are cast back at
 * each use, so a process handle stays open from open_process_limited until the caller passes it to
 * close_handle. A failed call's error is read from the thread's last error before another system
 * call can replace it. The last function joins this adapter with the COM and UI Automation ones.
 */
#include "platform/automation/windows_desktop.h"

#include <windows.h>

#include <limits>
#include <vector>

#include "platform/windows_failure.h"

namespace vesk::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");
// Handles travel as integers and must come back unchanged, so the integer types may not be
// narrower than the pointers.
static_assert(sizeof(WindowHandle) >= sizeof(HWND) && sizeof(uint64_t) >= sizeof(HANDLE));

HWND window_of(WindowHandle window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
WindowHandle handle_of(HWND window) { return static_cast<WindowHandle>(reinterpret_cast<uintptr_t>(window)); }
HANDLE process_of(ProcessHandle process) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(process.value)); }

// Whether the process behind `process` runs elevated: its token, opened for query, read for
// TokenElevation and closed again.
WinResult<bool> token_elevated(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return last_win32_failure();
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const BOOL read = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  // Read before CloseHandle, which may replace the thread's last error and hide why the token
  // could not be read.
  const WinFailure failure = read ? WinFailure{} : last_win32_failure();
  CloseHandle(token);
  if (!read) return failure;
  return elevation.TokenIsElevated != 0;
}

class WindowsDesktop final : public Desktop {
 public:
  WindowHandle foreground_window() override { return handle_of(GetForegroundWindow()); }

  std::optional<WindowOwner> window_owner(WindowHandle window) override {
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(window_of(window), &process);
    if (!thread) return std::nullopt;  // no such window
    return WindowOwner{thread, process};
  }

  WinResult<GuiThreadInfo> gui_thread_info(uint32_t thread) override {
    GUITHREADINFO info{};
    // GetGUIThreadInfo refuses a structure whose size is not filled in.
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(thread, &info)) return last_win32_failure();
    return GuiThreadInfo{handle_of(info.hwndFocus), handle_of(info.hwndCaret)};
  }

  WinResult<ProcessHandle> open_process_limited(uint32_t process) override {
    // The limited right is enough for the image path and for opening the token, and is granted for
    // more processes than the full query right. Failure is a null handle here, not
    // INVALID_HANDLE_VALUE.
    HANDLE opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process);
    if (!opened) return last_win32_failure();
    return ProcessHandle{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(opened))};
  }

  void close_handle(ProcessHandle handle) override { CloseHandle(process_of(handle)); }

  WinResult<bool> process_elevated(ProcessHandle process) override { return token_elevated(process_of(process)); }

  // GetCurrentProcess gives a pseudo handle that needs no closing, so only the token is opened and
  // closed.
  WinResult<bool> own_process_elevated() override { return token_elevated(GetCurrentProcess()); }

  WinResult<std::u16string> process_image_path(ProcessHandle process, size_t buffer_units) override {
    // The size must fit the DWORD below; a larger one would be cut by the cast and no longer match
    // the buffer.
    if (buffer_units == 0 || buffer_units > std::numeric_limits<DWORD>::max())
      return failure_of(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
    std::vector<wchar_t> buffer(buffer_units);
    // In: the buffer's units; out: the path's, without its NUL.
    DWORD units = DWORD(buffer_units);
    if (!QueryFullProcessImageNameW(process_of(process), 0, buffer.data(), &units)) return last_win32_failure();
    // The count leaves out the NUL, so a path that fits is at most one unit shorter than the
    // buffer: 260 units hold a path of 259.
    if (units >= buffer_units) return failure_of(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    return std::u16string(buffer.begin(), buffer.begin() + units);
  }

  bool window_answers_null(WindowHandle window, uint32_t timeout_ms) override {
    DWORD_PTR answer = 0;
    // The return value tells whether the window answered, not `answer`, which may well be 0 for
    // WM_NULL. A window the system already takes for hung ends the wait before the timeout.
    return SendMessageTimeoutW(window_of(window), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeout_ms, &answer) != 0;
  }

  WinResult<ScreenPoint> cursor_pos() override {
    POINT at{};
    if (!GetCursorPos(&at)) return last_win32_failure();
    return ScreenPoint{at.x, at.y};
  }

  WinResult<ScreenRect> window_rect(WindowHandle window) override {
    RECT r{};
    if (!GetWindowRect(window_of(window), &r)) return last_win32_failure();
    return ScreenRect{r.left, r.top, r.right, r.bottom};
  }

  uint32_t dpi_for_window(WindowHandle window) override { return GetDpiForWindow(window_of(window)); }
};

}  // namespace

std::shared_ptr<Desktop> make_windows_desktop() { return std::make_shared<WindowsDesktop>(); }

DesktopPorts make_system_desktop_ports() {
  return DesktopPorts{make_windows_desktop(), make_windows_com(), make_windows_ui_automation()};
}

}  // namespace vesk::platform
