// The window classes of the host's own windows, each registered once per process (a second
// host in the same process, as in the tests, finds its class there).
#pragma once

#include <string>

#include "common/file.h"
#include "common/result.h"

#include <windows.h>

namespace vesk::shell {

// Fails as "`what` cannot be registered: " and the system's text.
inline Status register_window_class(const wchar_t* name, WNDPROC procedure, const std::string& what,
                                    HCURSOR cursor = nullptr) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = cursor;
  window_class.lpszClassName = name;
  if (!RegisterClassExW(&window_class) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return fail(what + " cannot be registered: " + last_system_error().message);
  return {};
}

}  // namespace vesk::shell
