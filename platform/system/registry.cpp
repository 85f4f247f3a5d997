/*
 * Converts text between the registry's UTF-16 and the program's UTF-8. registry_text applies the
 * buffer limit before it decodes; to_utf16 takes one sequence at a time and turns malformed input
 * into replacement characters rather than an error.
 */
#include "platform/system/registry.h"

#include <cstdint>

#include "common/unicode.h"

namespace vesk::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<std::string> registry_text(std::u16string_view stored) {
  bool terminated = !stored.empty() && stored.back() == u'\0';
  // The limit counts units as stored, before NULs are dropped: 63 without a NUL fit (63 + 1 = 64),
  // while 64 fit only if the last is a NUL.
  if (stored.size() + (terminated ? 0 : 1) > kRegistryTextUnits) return std::nullopt;
  while (!stored.empty() && stored.back() == u'\0') stored.remove_suffix(1);
  return utf8_from_utf16(stored);
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(utf8[k]); };
  while (i < utf8.size()) {
    unsigned char b = byte(i);
    char32_t c = kReplacement;
    size_t len = 1;
    // Continuation bytes the lead byte calls for; SIZE_MAX marks a byte that cannot lead, such as
    // a stray 0x80.
    size_t need = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : SIZE_MAX;
    if (need == 0) {
      c = b;
    } else if (need != SIZE_MAX) {
      char32_t v = b & (0x3F >> need);
      bool good = true;
      for (size_t k = 1; good && k <= need; ++k) {
        if (i + k >= utf8.size() || (byte(i + k) & 0xC0) != 0x80) good = false;
        else v = (v << 6) | (byte(i + k) & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not text.
      static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
      if (good && v >= kSmallest[need] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
        c = v;
        len = need + 1;
      }
    }
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, which splits into 0xD83D and 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    // After a bad sequence len is still 1, so decoding resumes at the very next byte.
    i += len;
  }
  return out;
}

}  // namespace vesk::platform
