/*
 * Checks that cutting UTF-8 text to a byte limit stops on a character boundary, and that the cut
 * with an ellipsis adds it only to text that was too long.
 */
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

TEST(Utf8, PrefixEndsOnACharacterBoundaryWithinTheLimit) {
  struct Row {
    std::string text;
    size_t limit;
    std::string prefix;
  };
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  const Row rows[] = {
      {"abc", 3, "abc"},           {"abc", 10, "abc"},      {"abc", 2, "ab"},      {"abc", 0, ""},
      {"a" + euro, 4, "a" + euro}, {"a" + euro, 3, "a"},    {"a" + euro, 2, "a"},  {"a" + euro, 1, "a"},
      {euro + "b", 2, ""},         {"\xF0\x9F\x98\x80", 3, ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(utf8_prefix(r.text, r.limit), r.prefix) << testing::PrintToString(r.text) << " " << r.limit;
    // The ellipsis comes on top of the limit: euro + "b" at limit 2 has an empty prefix, so "…"
    // alone is expected.
    const std::string cut = r.text.size() <= r.limit ? r.text : r.prefix + "…";
    EXPECT_EQ(cut_utf8(r.text, r.limit), cut);
  }
}

}  // namespace
}  // namespace vesk
