// The strict JSON reader: what its tree keeps, and what it refuses and where.
#include <gtest/gtest.h>

#include <string>

#include "common/strict_json.h"

namespace vesk {
namespace {

using Kind = JsonValue::Kind;

TEST(StrictJson, KeepsEveryKeyInOrderWithItsPosition) {
  auto v = parse_strict_json("{\"b\":1,\r\n  \"a\":[true,null,\"x\"],\n\"b\":-0.5e1}");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->kind, Kind::object);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[1].key, "a");
  EXPECT_EQ(v->members[2].key, "b");  // a doubled key is kept, not merged
  // A member's position is that of its key's opening quote, here after two spaces.
  EXPECT_EQ(v->members[1].at.line, 2u);
  EXPECT_EQ(v->members[1].at.column, 3u);
  const JsonValue& list = v->members[1].value;
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[0].kind, Kind::boolean);
  EXPECT_TRUE(list.items[0].boolean);
  EXPECT_EQ(list.items[1].kind, Kind::null);
  EXPECT_EQ(list.items[2].text, "x");
  EXPECT_EQ(list.items[2].at.column, 18u);
  // The end position is the closing bracket itself, not the column after it: the list opens at
  // column 7 and closes at 21.
  EXPECT_EQ(list.end.column, 21u);
  EXPECT_EQ(v->members[2].at.line, 3u);
  EXPECT_EQ(v->members[2].value.kind, Kind::number);
  // -0.5e1 is -0.5 * 10 = -5, yet it counts as a number and not an integer because of its point
  // and exponent.
  EXPECT_EQ(v->members[2].value.number, -5.0);
  EXPECT_EQ(v->end.line, 3u);
  EXPECT_EQ(v->end.column, 11u);
}

// The spelling decides the kind, not the value: a point or an exponent makes a number, so 7.0 is
// not an integer.
TEST(StrictJson, TellsIntegersFromNumbersAndKeepsTheToken) {
  struct Case {
    const char* text;
    Kind kind;
    double value;
  };
  // An integer need not fit any integer type. The 30-digit row is accepted with its double rounded
  // to about 1.23e29, so a caller who needs a range or exact digits has to check the kept text.
  const Case cases[] = {
      {"0", Kind::integer, 0},
      {"-0", Kind::integer, 0},
      {"4294967296", Kind::integer, 4294967296.0},
      {"123456789012345678901234567890", Kind::integer, 1.2345678901234568e29},
      {"7.0", Kind::number, 7},
      {"7e0", Kind::number, 7},
      {"7E+2", Kind::number, 700},
      {"-1.25e-2", Kind::number, -0.0125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_strict_json(c.text);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(v->kind, c.kind);
    // The token is kept exactly as written, so "-0" and "7E+2" are still told apart from "0" and
    // "700".
    EXPECT_EQ(v->text, c.text);
    EXPECT_DOUBLE_EQ(v->number, c.value);
  }
}

TEST(StrictJson, ResolvesEscapesAndKeepsUtf8AsItIs) {
  // The dash is spliced in from an ordinary literal because a raw one would keep its \x escapes as
  // letters. The surrogate pair joins as 0x10000 + (0x3d << 10) + 0x200 = 0x1f600, four bytes in
  // UTF-8.
  auto v = parse_strict_json(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u001f", "\ud83d\ude00", ")" "\xe2\x80\x94" R"("])");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->items.size(), 4u);
  EXPECT_EQ(v->items[0].text, "\"\\/\b\f\n\r\t");
  // A control character is accepted when it is written as an escape; the same byte written raw is
  // refused.
  EXPECT_EQ(v->items[1].text, "\xc3\xa9\x1f");
  EXPECT_EQ(v->items[2].text, "\xf0\x9f\x98\x80");
  EXPECT_EQ(v->items[3].text, "\xe2\x80\x94");
}

// Columns count bytes, not characters: a three-byte dash after the opening quote fills columns 2
// to 4, so the bad byte behind it is at 5.
TEST(StrictJson, RefusalsSayWhatAndWhere) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string failure;
  };
  // Input that ends too early is reported one past its last byte. A bad escape is reported at its
  // backslash, a broken UTF-8 sequence at its first byte, and a number out of range at its first
  // digit. A surrogate pair that fails in its second half still points at the first.
  const Case cases[] = {
      {"nothing", "", "EOF while parsing a value at line 1 column 1"},
      {"only white space", " \n ", "EOF while parsing a value at line 2 column 2"},
      {"a form feed as white space", "\f1", "expected a value at line 1 column 1"},
      {"a vertical tab after the value", "1\v", "trailing characters at line 1 column 2"},
      {"a no-break space before the value", "\xc2\xa0" "1", "expected a value at line 1 column 1"},
      {"a second value", "{} {}", "trailing characters at line 1 column 4"},
      {"an unclosed object", "{\"a\":1", "EOF while parsing an object at line 1 column 7"},
      {"an unclosed list", "[1,\n2", "EOF while parsing a list at line 2 column 2"},
      {"a trailing comma", "[1,]", "expected a value at line 1 column 4"},
      {"a key without quotes", "{a:1}", "expected a key in double quotes at line 1 column 2"},
      {"a missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"a missing comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"a leading zero", "01", "invalid number: leading zero at line 1 column 2"},
      {"a bare minus", "-", "invalid number at line 1 column 2"},
      {"a point without digits", "1.", "invalid number: no digit after the point at line 1 column 3"},
      {"an exponent without digits", "1e+", "invalid number: no digit in the exponent at line 1 column 4"},
      {"a number too large", "[1e999]", "number out of range at line 1 column 2"},
      {"a word that is not one", "nul", "expected a value at line 1 column 1"},
      {"True", "True", "expected a value at line 1 column 1"},
      {"a raw line feed in a text", "\"a\nb\"", "control character in a text at line 1 column 3"},
      {"an unknown escape", R"("a\x")", "invalid escape at line 1 column 3"},
      {"a short \\u escape", R"("\u12")", "invalid \\u escape at line 1 column 2"},
      {"a lone high surrogate", R"("\ud83d")", "lone surrogate in a \\u escape at line 1 column 2"},
      {"a lone low surrogate", R"("x\ude00")", "lone surrogate in a \\u escape at line 1 column 3"},
      {"a high surrogate and a letter", R"("\ud83d\u0041")", "lone surrogate in a \\u escape at line 1 column 2"},
      {"a lone 0xff", "\"ab\xff\"", "invalid UTF-8 in a text at line 1 column 4"},
      {"an overlong slash", "\"\xc0\xaf\"", "invalid UTF-8 in a text at line 1 column 2"},
      {"an encoded surrogate", "\"\xed\xa0\x80\"", "invalid UTF-8 in a text at line 1 column 2"},
      {"a cut em dash", "\"\xe2\x80\"", "invalid UTF-8 in a text at line 1 column 2"},
      {"after a good character", "\"\xe2\x80\x94\xff\"", "invalid UTF-8 in a text at line 1 column 5"},
      {"a text cut short", "\"abc", "EOF while parsing a text at line 1 column 5"},
      {"a doubled key is not a refusal here", "{\"a\":1,\"a\":2} x", "trailing characters at line 1 column 15"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto v = parse_strict_json(c.bytes);
    // The check stops the test here if the input was accepted, since error() below needs a failed
    // result.
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.failure);
  }
}

TEST(StrictJson, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Every opened list is closed again, so depth alone decides whether the text is accepted.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit itself is still allowed.
  EXPECT_TRUE(parse_strict_json(nested(kMaxJsonDepth)).ok());
  auto deeper = parse_strict_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deeper.ok());
  // The refusal points at the first bracket beyond the limit; column 257 means that 256 levels are
  // accepted.
  EXPECT_EQ(deeper.error(), "nesting too deep at line 1 column 257");
  // A million open brackets must come back as an ordinary failure. A reader that recursed once for
  // each bracket without a limit could run out of stack before it reached the end.
  EXPECT_FALSE(parse_strict_json(std::string(1'000'000, '[')).ok());
}

}  // namespace
}  // namespace vesk
