#include "common/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vesk {
namespace {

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

}  // namespace
}  // namespace vesk
