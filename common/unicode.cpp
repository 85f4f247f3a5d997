/*
 * Answers questions about Unicode text and converts it between encodings, with ICU doing the
 * property lookups, decoding and case mapping. The scanning functions let an ICU macro move an
 * int32_t index by one code point per step, so text sizes must fit in that type. Trimming yields
 * views into the caller's bytes, which must outlive them, while case and encoding conversions
 * build new strings.
 */
#include "common/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vesk {

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool is_uppercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE); }
bool is_lowercase(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE); }
bool is_numeric(char32_t c) {
  // Numeric_Type is an enumerated property, so its value is read and compared instead of being
  // asked as yes or no.
  return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_blank(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // Moves i past the whole sequence. An ill-formed one gives a negative c, which must be tested
    // before the cast to the unsigned char32_t hides the sign.
    U8_NEXT(s, i, length, c);
    // An ill-formed sequence is something, not white space.
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return false;
  }
  return true;
}

namespace {

// Where the leading White_Space ends.
size_t white_space_prefix(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  while (i < length) {
    // U8_NEXT has already passed the character when it is judged, so its start is kept: for two
    // spaces and "a", at is 2 while i is 3.
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return static_cast<size_t>(at);
  }
  return utf8.size();
}

// Where the trailing White_Space begins.
size_t white_space_suffix_start(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  int32_t i = static_cast<int32_t>(utf8.size());
  while (i > 0) {
    // Going backwards, i lands on the start of the character just read, so the cut belongs at the
    // old position: "ab " stops at "b" with i 1 and end 2.
    const int32_t end = i;
    UChar32 c;
    U8_PREV(s, 0, i, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) return static_cast<size_t>(end);
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space_start(std::string_view utf8) { return utf8.substr(white_space_prefix(utf8)); }

std::string_view trim_white_space(std::string_view utf8) {
  // A text of white space alone is empty after this step, and the search from the end then answers
  // 0.
  const std::string_view rest = trim_white_space_start(utf8);
  return rest.substr(0, white_space_suffix_start(rest));
}

size_t scalar_count(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  int32_t i = 0;
  size_t count = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    ++count;
  }
  return count;
}

std::string lower_case(std::string_view utf8) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  // The root locale keeps the result independent of the machine's language; under Turkish rules
  // "I" would become a dotless "ı".
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The units are aliased rather than copied, and false tells ICU not to expect a terminating NUL,
// so a view into a longer text works.
std::string utf8_from_utf16(std::u16string_view units) {
  // ICU writes an unpaired surrogate as U+FFFD.
  icu::UnicodeString text(false, units.data(), static_cast<int32_t>(units.size()));
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::u16string utf16_from_utf8(std::string_view utf8) {
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
}

std::u32string code_points(std::string_view utf8) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t length = static_cast<int32_t>(utf8.size());
  std::u32string out;
  // Each code point takes at least one byte, so this reserve is always enough.
  out.reserve(utf8.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

std::string utf8_from_code_points(std::u32string_view points) {
  std::string out;
  out.reserve(points.size());
  for (char32_t c : points) {
    // U8_APPEND_UNSAFE checks nothing, so values that have no UTF-8 form must be replaced before
    // it runs.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    uint8_t bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace vesk
