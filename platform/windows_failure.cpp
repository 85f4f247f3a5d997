/*
 * Pairs a Windows code with its system text; the last error is read before any other call can
 * replace it.
 */
#include "platform/windows_failure.h"

#include "common/file.h"

namespace vesk::platform {

WinFailure failure_of(HRESULT result) {
  return WinFailure{static_cast<uint32_t>(result), system_message_or_none(static_cast<uint32_t>(result))};
}

WinFailure last_win32_failure() {
  const DWORD error = GetLastError();
  return failure_of(error ? HRESULT_FROM_WIN32(error) : E_FAIL);
}

}  // namespace vesk::platform
