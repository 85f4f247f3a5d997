// A Windows call's failure as the adapters keep it: the HRESULT (a Win32 error code as
// HRESULT_FROM_WIN32 makes it) with the system's message for it.
#pragma once

#include <windows.h>

#include "platform/win_failure.h"

namespace vesk::platform {

// The failure an HRESULT stands for, with FormatMessageW's text (empty when the system has none,
// as for the audio client's own codes).
WinFailure failure_of(HRESULT result);

// The calling thread's last Win32 error; one that reads 0 (a call that failed without saying
// why) counts as E_FAIL, so that a failure never reads as success.
WinFailure last_win32_failure();

}  // namespace vesk::platform
