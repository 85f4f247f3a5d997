#include "common/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vesk {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool is_blank(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence is something, not white space.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return false;
  }
  return true;
}

std::string lower_case(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string utf8_from_utf16(std::u16string_view units) {
  // ICU writes an unpaired surrogate as U+FFFD.
  icu::UnicodeString text(false, units.data(), static_cast<int32_t>(units.size()));
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace vesk
