/*
 * Turns an HRESULT, or the thread's last Win32 error, into a WinFailure with the code and the
 * system's message in UTF-8; a code without a message keeps an empty text.
 */
#include "platform/automation/windows_failure.h"

#include <string>

#include "common/unicode.h"

namespace vesk::platform {

WinFailure failure_of(HRESULT result) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With ALLOCATE_BUFFER the system writes a pointer into `buffer`, hence the cast; LocalFree
  // gives that memory back.
  const DWORD units = FormatMessageW(flags, nullptr, static_cast<DWORD>(result), 0,
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (units && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), units);
  if (buffer) LocalFree(buffer);
  // The system ends its messages with a line break.
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) text.pop_back();
  return WinFailure{static_cast<uint32_t>(result), utf8_from_utf16(text)};
}

WinFailure last_win32_failure() {
  const DWORD error = GetLastError();
  // Error 0 would map to S_OK, so E_FAIL keeps the result a failure. Error 5 becomes 0x80070005.
  return failure_of(error ? HRESULT_FROM_WIN32(error) : E_FAIL);
}

}  // namespace vesk::platform
