// How a Windows call's failure is kept across every port: the HRESULT beside the system's
// message, so a caller can tell one failure from another and the texts are made in one place.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"

namespace vesk::platform {

// A Windows failure: the HRESULT and the system's message for it (empty when it has none).
struct WinFailure {
  uint32_t code = 0;
  std::string message;

  bool operator==(const WinFailure&) const = default;
};

// "{message} (0x88890004)", or the code alone when the system has no message.
std::string win_failure_text(const WinFailure& failure);

// E_NOTIMPL: what a facility that offers no such call answers.
inline constexpr uint32_t kNotImplemented = 0x80004001;
// E_POINTER: what a call that succeeded without handing back its object counts as.
inline constexpr uint32_t kInvalidPointer = 0x80004003;
inline WinFailure no_object() { return WinFailure{kInvalidPointer, "Invalid pointer"}; }

template <class T>
using WinResult = Result<T, WinFailure>;

// The success of a call that answers nothing else.
struct Done {};
using WinStatus = WinResult<Done>;

}  // namespace vesk::platform
