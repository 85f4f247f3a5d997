// Unicode properties and case of text, over ICU. Texts are UTF-8; a byte sequence that is not UTF-8
// has none of the properties asked for here.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The code point has the White_Space property (spaces, tabs, line ends, no-break and
// ideographic spaces).
bool is_white_space(char32_t c);

// The code point has the Alphabetic, Uppercase or Lowercase property; `is_numeric`: its
// Numeric_Type is Decimal, Digit or Numeric (digits of every script, fractions, Roman
// numerals), not None.
bool is_alphabetic(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
bool is_numeric(char32_t c);

// Nothing is left once White_Space is taken off both ends (the empty text included).
bool is_blank(std::string_view utf8);

// Full Unicode lower-casing without a language's rules (Σ at a word's end becomes ς, İ
// becomes i and a combining dot); ill-formed bytes become U+FFFD first.
std::string lower_case(std::string_view utf8);

// The text without the White_Space at either end (`trim_white_space`) or at its start only
// (`trim_white_space_start`). Ill-formed bytes count as something and stay.
std::string_view trim_white_space(std::string_view utf8);
std::string_view trim_white_space_start(std::string_view utf8);

// How many Unicode scalar values the text holds; each ill-formed sequence counts as one.
size_t scalar_count(std::string_view utf8);

// UTF-16 units as UTF-8, every unpaired surrogate replaced by U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// The text as UTF-16 units, or as code points; each ill-formed sequence becomes U+FFFD.
std::u16string utf16_from_utf8(std::string_view utf8);
std::u32string code_points(std::string_view utf8);
// Code points as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
std::string utf8_from_code_points(std::u32string_view points);

}  // namespace vesk
