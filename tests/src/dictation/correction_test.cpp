// What a comparison of the field after a paste concludes: the verdict table over the user's
// typical edits, the tests a pair must pass at their boundaries, the word rules, and finding
// the paste by the caret's UTF-16 offset.
#include "src/dictation/correction.h"

#include <gtest/gtest.h>

#include <string>

#include "common/unicode.h"

namespace vesk::dictation {
namespace {

using Kind = CorrectionVerdict::Kind;
using Pairs = std::vector<LearnedPair>;

// The numbers make the words distinct: words("w", 3) gives "w0 w1 w2", with no space at either
// end.
std::string words(const std::string& stem, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? " " : "") + stem + std::to_string(i);
  return out;
}

// Twelve or thirty plain words, some of them names the user capitalised.
std::string names_among(int count, const std::vector<std::string>& names) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    out += i ? " " : "";
    // Names take the odd positions: 1 gets the first name, 3 the second, and with five names 9
    // gets the last. The "word" between two names keeps their changes apart, so that each one is a
    // hunk of its own.
    out += i % 2 == 1 && static_cast<size_t>(i / 2) < names.size() ? names[i / 2] : "word";
  }
  return out;
}
// Raises the first ASCII letter of each word unless the word begins with "word", so "word anna"
// becomes "word Anna". Leaving the filler alone makes the number of changed words equal the number
// of names.
std::string capitalised(std::string text) {
  // The test for k == 0 comes first and keeps text[k - 1] from reading before the start.
  for (size_t k = 0; k < text.size(); ++k)
    if ((k == 0 || text[k - 1] == ' ') && text[k] >= 'a' && text[k] <= 'z' && text.compare(k, 4, "word") != 0)
      text[k] = static_cast<char>(text[k] - 'a' + 'A');
  return text;
}

// Rows that differ in one detail mark the limits. Four changed words in 12 are examined but five
// in 12 count as a rewrite, while five in 30 are examined again; however many qualify, three pairs
// are kept. A capital at the start of a sentence proves nothing about a name, so "Jayson" is
// learned after a comma but not after a full stop or at the start of the field.
TEST(LearnFromCorrection, Table) {
  struct Row {
    const char* name;
    // The three parts are joined to form the field as it was first read; the split tells where the
    // paste begins and ends.
    std::string before, pasted, after;  // the field at the first read
    std::string now;                    // the field at a later read
    Kind kind;
    // Empty by default, which is what a verdict other than learned must return.
    Pairs pairs = {};
  };
  // They are in lower case so that capitalising them is the correction. The fifth tests the limit
  // on pairs, and also the share of changed words in the 12-word rows.
  const std::vector<std::string> five = {"anna", "boris", "clara", "dmitri", "emil"};
  const Row rows[] = {
      {"new york → NewYork", "", "I flew to new york yesterday", " See you.", "I flew to NewYork yesterday See you.",
       Kind::learned, {{"new york", "NewYork"}}},
      {"jason → Jayson mid-sentence", "Notes: ", "I met jason today", ".", "Notes: I met Jayson today.",
       Kind::learned, {{"jason", "Jayson"}}},
      {"jason → Jayson after a full stop inside the paste", "", "Done. jason called", "", "Done. Jayson called",
       Kind::not_a_word},
      {"jason → Jayson at the paste's start after a full stop", "Hello.  ", "jason called", "",
       "Hello.  Jayson called", Kind::not_a_word},
      {"jason → Jayson at the start of the field", "", "jason called", "", "Jayson called", Kind::not_a_word},
      {"jason → Jayson at the paste's start after a comma", "Hello, ", "jason called", "", "Hello, Jayson called",
       Kind::learned, {{"jason", "Jayson"}}},
      {"2024 → 2025", "", "the 2024 budget", "", "the 2025 budget", Kind::not_a_word},
      {"run → running", "", "we run tests", "", "we running tests", Kind::not_a_word},
      {"e mail → e-mail", "", "send an e mail now", "", "send an e-mail now", Kind::not_a_word},
      {"nothing changed", "Hi ", "call me later", " ok", "Hi call me later ok", Kind::unchanged},
      {"typing after the paste at the field's end", "", "call me later", "", "call me later and bring the notes",
       Kind::unchanged},
      {"typing after the paste before what followed it", "", "call me", ". Bye", "call me now. Bye", Kind::unchanged},
      {"a word typed before the paste's last word is a hunk", "", "call me", ". Bye", "call Jayson me. Bye",
       Kind::not_a_word},
      {"the pasted words deleted at the field's end", "Notes: ", "call me later", "", "Notes: ", Kind::lost},
      {"the text before the paste edited", "Notes: ", "call me", "", "Note: call me", Kind::lost},
      {"the field cut short before the paste", "Notes: ", "call me", "", "Not", Kind::lost},
      {"no anchor found", "", "call me", ". Bye", "call me later", Kind::lost},
      {"4 one-word hunks in 9 words", "", "a b c d e f g h i", "", "A b C d E f G h i", Kind::rewritten},
      {"4 in 12 are examined", "", names_among(12, five), "",
       "word Anna word Boris word Clara word Dmitri word emil word word", Kind::learned,
       {{"anna", "Anna"}, {"boris", "Boris"}, {"clara", "Clara"}}},
      {"5 in 12 are rewritten", "", names_among(12, five), "", capitalised(names_among(12, five)), Kind::rewritten},
      {"5 qualifying hunks in 30 words: the first 3 pairs", "", names_among(30, five), "",
       capitalised(names_among(30, five)), Kind::learned, {{"anna", "Anna"}, {"boris", "Boris"}, {"clara", "Clara"}}},
      {"a correction made twice gives one pair", "", "tell jason that jason won", "", "tell Jayson that Jayson won",
       Kind::learned, {{"jason", "Jayson"}}},
      {"the same heard in another case, written alike: one pair", "", "ask mckay and Mckay", "",
       "ask McKay and McKay", Kind::learned, {{"mckay", "McKay"}}},
      {"the same heard, written otherwise: two pairs", "", "ask mckay and mckay", "", "ask McKay and MacKay",
       Kind::learned, {{"mckay", "McKay"}, {"mckay", "MacKay"}}},
      // Two crossings: taking the added word first on each tie pairs mckay with McKay; taking
      // the removed one first would pair at with on and drop the trailing "at".
      {"on a tie the added word is taken first", "", "on mckay at McKay", "", "mckay on McKay at", Kind::learned,
       {{"mckay", "McKay"}}},
      {"m = 400 is compared", "", words("w", 400), "", words("w", 400), Kind::unchanged},
      {"m = 401 is rewritten", "", words("w", 400), "", words("w", 400) + " more", Kind::rewritten},
      // The one-character anchor is found at the "." typed inside the correction, so the
      // corrected span ends there and the pair is judged on "Mr".
      {"a short anchor met inside the correction", "", "Call jason", ".", "Call Mr. Jason.", Kind::not_a_word},
      {"a pair with a comma is unusable", "", "meet jason", "", "meet Jay,son", Kind::not_a_word},
      {"a removal alone gives no pair", "", "meet jason now", "", "meet now", Kind::not_a_word},
      {"two added words give no pair", "", "meet jason now", "", "meet Jay Son now", Kind::not_a_word},
      {"punctuation is not part of a core", "", "ask jason, then", "", "ask (Jayson), then", Kind::learned,
       {{"jason", "Jayson"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Spans count characters, not bytes, so the field is turned into code points before any
    // position is worked out.
    const std::u32string t0 = code_points(row.before + row.pasted + row.after);
    const size_t s = code_points(row.before).size();
    const size_t e = s + code_points(row.pasted).size();
    // The later text comes without a position: the function has to find the paste again from the
    // unchanged text around it. That is why edits before the paste give lost.
    const CorrectionVerdict v = learn_from_correction(t0, s, e, code_points(row.now));
    EXPECT_EQ(v.kind, row.kind);
    // Pairs are compared in order too, so they must come in the order of the text.
    EXPECT_EQ(v.pairs, row.pairs);
  }
}

// The text has 7 characters. An end before the start, an end of 8 and a span of white space are
// refused; the last line shows that an end equal to the length is valid.
TEST(LearnFromCorrection, ASpanOutsideTheTextOrEmptyIsLost) {
  const std::u32string t = U"call me";
  EXPECT_EQ(learn_from_correction(t, 3, 2, t).kind, Kind::lost);
  EXPECT_EQ(learn_from_correction(t, 0, 8, t).kind, Kind::lost);
  EXPECT_EQ(learn_from_correction(t, 4, 5, t).kind, Kind::lost);  // " " holds no word
  EXPECT_EQ(learn_from_correction(t, 0, 7, t).kind, Kind::unchanged);
}

TEST(PairTests, UsablePairText) {
  // In UTF-8 this is 200 bytes but 100 characters. It is usable and one more letter makes it
  // unusable, so the limit counts characters.
  const std::string hundred_e = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\u00e9";
    return s;
  }();
  const struct {
    std::string x;
    bool usable;
  } rows[] = {
      {"NewYork", true},    {"", false},          {" \t\u3000", false},    {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},             {hundred_e, true},       {hundred_e + "e", false},
      {"a<b", false},       {"a>b", false},       {"a,b", false},          {"a\nb", false},
      {"a\rb", false},      {"a->b", false},      {"a-b", true},
  };
  // Text that is empty or all white space is unusable, the ideographic space included. "a->b"
  // fails for its ">", since a hyphen alone is allowed.
  for (const auto& row : rows) EXPECT_EQ(usable_pair_text(row.x), row.usable) << row.x;
}

// For the first function the letters must agree and the digits must not. Case, spaces and hyphens
// are ignored: "covid 19" and "Covid-20" share "covid" but have 19 against 20. Two equal numbers
// show no difference, and "mp3" and "mpeg3" differ in their letters.
TEST(PairTests, OnlyDigitsDifferAndPrefixRelated) {
  EXPECT_TRUE(only_digits_differ("2024", "2025"));
  EXPECT_TRUE(only_digits_differ("mp3", "MP4"));
  EXPECT_TRUE(only_digits_differ("covid 19", "Covid-20"));
  EXPECT_FALSE(only_digits_differ("2024", "2024"));
  EXPECT_FALSE(only_digits_differ("abc", "abd"));
  EXPECT_FALSE(only_digits_differ("mp3", "mpeg3"));

  // The order of the arguments does not matter. "new yorker" squeezes to "newyorker", which begins
  // with "newyork".
  EXPECT_TRUE(prefix_related("run", "running"));
  EXPECT_TRUE(prefix_related("new yorker", "NewYork"));
  EXPECT_FALSE(prefix_related("Run", "run"));  // equal once squeezed
  // These are equal once squeezed, and an equal form is not a prefix here. If it were, the
  // correction to "NewYork" in the table above could not be learned.
  EXPECT_FALSE(prefix_related("new york", "NewYork"));
  EXPECT_FALSE(prefix_related("abc", "abd"));
}

// The second text must be the first with its spaces turned into hyphens. Case may differ in the
// very first character alone, so "E-mail" passes and "e-Mail" does not. A digit may stand before
// the hyphen, as in "3-d", but "covid-19" with its digits after it is not counted.
TEST(PairTests, HyphenJoined) {
  const struct {
    const char* a;
    const char* b;
    bool joined;
  } rows[] = {
      {"e mail", "e-mail", true},      {"e mail", "E-mail", true},   {"e mail", "e-Mail", false},
      {"e mail", "e-mAil", false},     {"x ray", "x-ray", true},      {"covid 19", "covid-19", false},
      {"3 d", "3-d", true},             {"e mail", "email", false},   {"email", "email", false},
      {"\u00e9t\u00e9 long", "\u00c9t\u00e9-long", true},             {"\u00e9t\u00e9 long", "\u00e9T\u00e9-long", false},
      {"three word thing", "three-word-thing", true},
  };
  for (const auto& row : rows) EXPECT_EQ(hyphen_joined(row.a, row.b), row.joined) << row.a << " / " << row.b;
}

// Two forms are similar if the shorter lies inside the longer and is long enough, or if three
// times the number of edits is no more than the longer length. "jason" and "jayson" need one edit,
// and 3 is within 6; "jason" and "mr" need five, and 15 is above 5. An empty form is similar to
// nothing.
TEST(PairTests, SimilarForms) {
  const struct {
    const char* a;
    const char* b;
    bool similar;
  } rows[] = {
      {"", "abc", false},
      {"abc", " ", false},
      {"york", "newyork", true},       // the shorter inside the longer
      {"New York", "newyork", true},   // white space and case are squeezed out
      {"abc", "abc", true},
      {"ab", "abxyz", false},          // inside, but too short to count; 3·3 > 5
      {"abcdef", "abcdxy", true},      // 3·2 = 6, the longer's length
      {"abcde", "abcxy", false},       // 3·2 = 6 = 5 + 1
      {"jason", "Jayson", true},       // 3·1 ≤ 6
      {"jason", "Mr", false},
  };
  for (const auto& row : rows) EXPECT_EQ(similar_forms(row.a, row.b), row.similar) << row.a << " / " << row.b;
}

// There are two ways to pass. The shape of the written text, such as a digit, an inner capital or
// certain signs, counts wherever the word stands, provided it has a letter. A plain first capital
// counts only away from a sentence start, and only if the word was not heard with a capital
// already.
TEST(PairTests, LooksLikeTerm) {
  const struct {
    const char* heard;
    const char* written;
    // True if the word stands at the start of a sentence.
    bool start;
    bool term;
  } rows[] = {
      {"i phone", "iPhone", true, true},          // a capital after the first character
      {"x", "a\u00c9", true, true},               // a Unicode capital after the first
      {"mpeg", "mp4", true, true},                // a digit
      {"mpeg", "4mp", true, true},                // a digit first
      {"hello", "h.e", true, true},               // "." after the first
      {"hello", "a-b", true, true},
      {"hello", "a@b", true, true},
      {"hello", "a_b", true, true},
      {"hello", "a~b", true, true},
      {"home", "/home", true, true},              // a leading "/"
      {"user", "~user", true, true},              // a leading "~"
      {"x", "-ab", false, false},                 // a leading "-" counts for nothing
      {"123", "456", false, false},               // no letter
      {"jason", "Jayson", false, true},
      {"jason", "Jayson", true, false},           // a sentence start
      {"Jason", "Jayson", false, false},          // heard capitalised already
      {"", "Jayson", false, true},
      {"emile", "\u00c9mile", false, true},       // a Unicode capital first
      {"paris", "paris", false, false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(looks_like_term(row.heard, row.written, row.start), row.term) << row.heard << " / " << row.written;
}

// The heard side is compared without regard to case, the written side exactly. "Newyork" is
// therefore a new pair for the same heard words.
TEST(PairTests, DuplicatePairs) {
  const Pairs collected = {{"New York", "NewYork"}};
  EXPECT_TRUE(is_duplicate_pair(collected, "new york", "NewYork"));
  EXPECT_TRUE(is_duplicate_pair(collected, "NEW YORK", "NewYork"));
  EXPECT_FALSE(is_duplicate_pair(collected, "new york", "Newyork"));
  EXPECT_FALSE(is_duplicate_pair(collected, "new yorks", "NewYork"));
  EXPECT_FALSE(is_duplicate_pair({}, "new york", "NewYork"));
}

TEST(WordRules, WordsCoresAndForms) {
  // The no-break and ideographic spaces separate words too. A run such as newline and tab, or
  // white space at the ends, gives no empty word.
  EXPECT_EQ(split_words(U" a\u00a0b\u3000c\n\td "), (std::vector<std::u32string>{U"a", U"b", U"c", U"d"}));
  EXPECT_EQ(split_words(U""), std::vector<std::u32string>{});
  // Punctuation is stripped from both ends, but signs that belong to tags, amounts, handles and
  // paths stay: "$5." loses its full stop and keeps the "$". A word of punctuation alone has an
  // empty core, and digits of other scripts count as content.
  const struct {
    std::u32string word, core;
  } cores[] = {
      {U"(jason),", U"jason"}, {U"#tag", U"#tag"},     {U"$5.", U"$5"},    {U"@anna:", U"@anna"},
      {U"~/x/", U"~/x/"},      {U"_a_", U"_a_"},       {U"...", U""},       {U"\u00bd!", U"\u00bd"},
      {U"\u0663\u0664", U"\u0663\u0664"},               {U"\"\u00c9t\u00e9\"", U"\u00c9t\u00e9"},
      {U"-e-", U"e"},
  };
  for (const auto& row : cores) EXPECT_EQ(word_core(row.word), row.core);
  EXPECT_EQ(squeezed_form("New \u00a0York"), U"newyork");
  // A squeezed form can be longer than its source, so positions in it must not be used as
  // positions in the original.
  EXPECT_EQ(squeezed_form("\u0130x"), U"i\u0307x");  // one character lower-cases to two
  EXPECT_EQ(letter_form("Covid-19 \u00c9t\u00e9"), U"covid\u00e9t\u00e9");
  // The Arabic-Indic digit in the middle is left out: digit_form takes ASCII digits, although
  // word_core keeps such a digit.
  EXPECT_EQ(digit_form("a1\u0663b2"), "12");
}

TEST(CaretCharIndex, CountsAstralCharactersAsTwoUnits) {
  // Three characters but four UTF-16 units: the middle one takes units 1 and 2. Offset 3 is thus
  // index 2, and offset 4, the end of the text, is index 3.
  const std::u32string text = U"a\U0001F600b";
  EXPECT_EQ(caret_char_index(text, 0), 0u);
  EXPECT_EQ(caret_char_index(text, 1), 1u);
  EXPECT_EQ(caret_char_index(text, 2), std::nullopt);  // inside the pair
  EXPECT_EQ(caret_char_index(text, 3), 2u);
  EXPECT_EQ(caret_char_index(text, 4), 3u);
  EXPECT_EQ(caret_char_index(text, 5), std::nullopt);  // beyond the end
  EXPECT_EQ(caret_char_index(U"", 0), 0u);
}

// A caret at the end of an occurrence picks that one. Otherwise the paste must occur exactly once,
// since a guess between two could compare the wrong words.
TEST(LocatePaste, ByTheCaretElseAUniqueOccurrence) {
  const std::u32string twice = U"x\U0001F600y\U0001F600y";
  const std::u32string pasted = U"\U0001F600y";
  // The caret just after the second occurrence (7 units in): that one.
  EXPECT_EQ(locate_paste(twice, pasted, caret_char_index(twice, 7)), (Span{3, 5}));
  // Four units cover x, the emoji and y, which is index 3. The paste is two characters long, so it
  // starts at 1.
  EXPECT_EQ(locate_paste(twice, pasted, caret_char_index(twice, 4)), (Span{1, 3}));
  // The caret elsewhere: two occurrences, none chosen.
  EXPECT_EQ(locate_paste(twice, pasted, caret_char_index(twice, 0)), std::nullopt);
  EXPECT_EQ(locate_paste(twice, pasted, std::nullopt), std::nullopt);
  // An offset inside a pair gives no index; the one occurrence is taken.
  const std::u32string once = U"ab\U0001F600c";
  EXPECT_EQ(caret_char_index(once, 3), std::nullopt);
  // The text sought is the emoji followed by "c". It occurs once, at index 2, and is found without
  // the caret.
  EXPECT_EQ(locate_paste(once, pasted.substr(0, 1) + U"c", caret_char_index(once, 3)), (Span{2, 4}));
  EXPECT_EQ(locate_paste(once, U"q", 1), std::nullopt);
  // An empty paste would match at any position, so it gives no span, even with the caret at 0.
  EXPECT_EQ(locate_paste(once, U"", 0), std::nullopt);
  // The caret at 2 is less than the paste's length of 3. Counting back from it must not run below
  // zero.
  EXPECT_EQ(locate_paste(U"ab", U"abc", 2), std::nullopt);
  // The text occurs twice, and the caret at the very end of the field decides for the second.
  EXPECT_EQ(locate_paste(U"abab", U"ab", 4), (Span{2, 4}));
}

}  // namespace
}  // namespace vesk::dictation
