// Standard base64 (padded) to bytes, through libsodium; empty when the text is not base64.
// Characters in `ignore` (line ends in a screenshot's text, say) are skipped.
#pragma once

#include <sodium.h>

#include <string>

namespace vesk::testing {

inline std::string unbase64(const std::string& text, const char* ignore = nullptr) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), ignore,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return {};
  out.resize(length);
  return out;
}

}  // namespace vesk::testing
