#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

TEST(Unicode, TrimTakesWhiteSpaceOffBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},
      {"   ", ""},
      {" a b ", "a b"},
      {"\xC2\xA0\xE3\x80\x80" "a" "\xE2\x80\x83\n", "a"},
      {"\xE2\x80\x8B" "a" "\xE2\x80\x8B", "\xE2\x80\x8B" "a" "\xE2\x80\x8B"},  // zero-width spaces stay
      {" \xFF ", "\xFF"},                                         // ill-formed bytes are kept
      {" \xC2", "\xC2"},
  };
  for (const auto& [text, trimmed] : rows)
    EXPECT_EQ(trim_white_space(text), trimmed) << testing::PrintToString(text);
}

TEST(Unicode, BlankIsWhiteSpaceOnlyByTheUnicodeProperty) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"", true},
      {" ", true},
      {"\t\n\v\f\r", true},
      {"\xC2\x85", true},          // next line
      {"\xC2\xA0", true},          // no-break space
      {"\xE2\x80\x83", true},      // em space
      {"\xE2\x80\xA8", true},      // line separator
      {"\xE3\x80\x80", true},      // ideographic space
      {"\xE2\x80\x8B", false},     // zero-width space: not White_Space
      {"\xEF\xBB\xBF", false},     // byte order mark
      {" a ", false},
      {std::string("\0", 1), false},
      {"\xC2", false},             // cut short
      {"\xFF ", false},            // not UTF-8
      {"\xC0\xA0", false},         // an overlong space is not a space
  };
  for (const auto& [text, blank] : rows) EXPECT_EQ(is_blank(text), blank) << testing::PrintToString(text);
}

TEST(Unicode, LowerCaseIsFullUnicodeLowerCasing) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},
      {"ZOOM.EXE", "zoom.exe"},
      {"SLAC\xE2\x84\xAA.EXE", "slack.exe"},           // KELVIN SIGN lower-cases to k
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},                  // É → é
      {"\xC4\xB0", "i\xCC\x87"},                         // İ → i and a combining dot above
      {"\xCE\x9F\xCE\xA3 \xCE\xA3" "A", "\xCE\xBF\xCF\x82 \xCF\x83" "a"},  // Σ at a word's end → ς
      {"\xE2\x84\xAB", "\xC3\xA5"},                     // ANGSTROM SIGN → å
      {"a\xFF", "a\xEF\xBF\xBD"},                        // not UTF-8 → U+FFFD
  };
  for (const auto& [text, lower] : rows) EXPECT_EQ(lower_case(text), lower) << testing::PrintToString(text);
}

TEST(Unicode, Utf16BecomesUtf8WithUnpairedSurrogatesReplaced) {
  const std::vector<std::pair<std::u16string, std::string>> rows = {
      {u"", ""},
      {u"C:\\zoom.exe", "C:\\zoom.exe"},
      {u"\u00E9", "\xC3\xA9"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD83D)) + u"a", "\xEF\xBF\xBD" "a"},  // a lone high surrogate
      {u"a" + std::u16string(1, char16_t(0xDE00)), "a\xEF\xBF\xBD"},     // a lone low surrogate
  };
  for (const auto& [units, utf8] : rows) EXPECT_EQ(utf8_from_utf16(units), utf8);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(Unicode, TrimTakesWhiteSpaceOffTheEnds) {
  struct Row {
    std::string text, both, start;
  } rows[] = {
      {"", "", ""},
      {"  ", "", ""},
      {" a b ", "a b", "a b "},
      {"\xE3\x80\x80word\xC2\xA0\n", "word", "word\xC2\xA0\n"},     // ideographic and no-break spaces
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},  // zero-width space stays
      {" \xFF ", "\xFF", "\xFF "},                                  // an ill-formed byte is something
      {"\xC2 ", "\xC2", "\xC2 "},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(trim_white_space(row.text), row.both) << testing::PrintToString(row.text);
    EXPECT_EQ(trim_white_space_start(row.text), row.start) << testing::PrintToString(row.text);
  }
}

TEST(Unicode, ScalarCountCountsCodePoints) {
  const std::vector<std::pair<std::string, size_t>> rows = {
      {"", 0}, {"abc", 3}, {"\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA", 4}, {"\xF0\x9F\x98\x80", 1}, {"a\xFF" "b", 3},
      {"e\xCC\x81", 2},  // a combining accent is a value of its own
  };
  for (const auto& [text, count] : rows) EXPECT_EQ(scalar_count(text), count) << testing::PrintToString(text);
}

TEST(Unicode, PropertiesAreTheUnicodeOnes) {
  struct Row {
    char32_t c;
    bool alphabetic, uppercase, lowercase, numeric;
  };
  const Row rows[] = {
      {U'a', true, false, true, false},        {U'Z', true, true, false, false},
      {U'\u00DF', true, false, true, false},   // ß
      {U'\u01C5', true, false, false, false},  // Dž, title case: neither upper nor lower
      {U'\u05D0', true, false, false, false},  // Hebrew alef: a letter without case
      {U'\u00AA', true, false, true, false},   // ª: lowercase without being a cased letter of its own
      {U'5', false, false, false, true},       {U'\u0663', false, false, false, true},  // Arabic-Indic three
      {U'\u00BD', false, false, false, true},  // ½
      {U'\u2163', true, true, false, true},    // Roman numeral four: a letter and a number
      {U'\u4E94', true, false, false, true},   // 五: Numeric_Type Numeric
      {U'\'', false, false, false, false},     {U'-', false, false, false, false},
      {U' ', false, false, false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(is_alphabetic(r.c), r.alphabetic) << static_cast<uint32_t>(r.c);
    EXPECT_EQ(is_uppercase(r.c), r.uppercase) << static_cast<uint32_t>(r.c);
    EXPECT_EQ(is_lowercase(r.c), r.lowercase) << static_cast<uint32_t>(r.c);
    EXPECT_EQ(is_numeric(r.c), r.numeric) << static_cast<uint32_t>(r.c);
  }
}

TEST(Unicode, TextBetweenUtf8Utf16AndCodePoints) {
  EXPECT_EQ(utf16_from_utf8("a\xC3\xA9\xF0\x9F\x98\x80"), u"a\u00E9\U0001F600");
  EXPECT_EQ(utf16_from_utf8("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf16_from_utf8(""), u"");
  EXPECT_EQ(code_points("a\xC3\xA9\xF0\x9F\x98\x80"), U"a\u00E9\U0001F600");
  EXPECT_EQ(code_points("a\xFF" "b\xE2\x82"), U"a\uFFFDb\uFFFD");
  EXPECT_EQ(utf8_from_code_points(U"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_from_code_points(std::u32string{U'a', char32_t{0xD800}, char32_t{0x110000}}),
            "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vesk
