/*
 * Renders a failure as text, its code padded to eight uppercase hex digits: 5 reads 0x00000005.
 */
#include "platform/win_failure.h"

#include <fmt/format.h>

namespace vesk::platform {

std::string win_failure_text(const WinFailure& failure) {
  std::string code = fmt::format("0x{:08X}", failure.code);
  if (failure.message.empty()) return code;
  return failure.message + " (" + code + ")";
}

}  // namespace vesk::platform
