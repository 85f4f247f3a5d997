// The screen words a window's texts give, and the text before a caret: both worked out from
// texts alone.
#include "src/dictation/screen_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dictation/before_cursor.h"

namespace vesk::dictation {
namespace {

using Words = std::vector<std::string>;

// `count` copies of `word`, each after a lowercase word so none starts a sentence.
std::string times(const std::string& word, int count) {
  std::string out;
  // The leading space lets the result be joined straight onto other text: "x" + times("Alpha", 2)
  // gives "x and Alpha and Alpha".
  for (int i = 0; i < count; ++i) out += " and " + word;
  return out;
}

TEST(ScreenWords, Table) {
  Words many;  // 41 capitalised words seen once each
  // The lowercase "x" takes the sentence start, so no Kw word stands there.
  std::string forty_one = "x";
  for (int i = 0; i < 41; ++i) {
    // The number is spelled in letters because a digit would disqualify the word: 0 gives Kwaa, 25
    // gives Kwaz, 26 gives Kwba and 40 gives Kwbo.
    const std::string word = std::string("Kw") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26);
    forty_one += " " + word;
    // The last expected word is Kwbn, at index 39. With every count equal, first-seen order
    // decides which forty stay, so Kwbo is the one left out.
    if (i < 40) many.push_back(word);
  }
  struct Row {
    const char* name;
    // Kept as separate texts because each one opens a sentence of its own, while a lowercase form
    // in one still drops the name found in another.
    std::vector<std::string> texts;
    Words expected;
  };
  // In the first row "Meeting" and "Next" open sentences and a plain word follows each, and Anna,
  // though seen twice, falls to the later "anna", which leaves iPhone. In the row where a sentence
  // start counts, Oslo's two sightings put it ahead of Bergen's one, although only the second is a
  // candidate.
  const Row rows[] = {
      {"mixed case kept, a name also seen in lower case dropped, sentence starts skipped",
       {"Meeting with Anna and Anna about the iPhone launch. Next week anna"},
       {"iPhone"}},
      {"a name at a sentence start when a title-like word follows", {"New York is big"}, {"New", "York"}},
      {"and not when a plain word follows", {"Paris is big"}, {}},
      {"the start of every text is a sentence start", {"about Paris", "Paris is big"}, {"Paris"}},
      {"all capitals never, an apostrophe inside kept, numbers and slashes out",
       {"we use NASA and McDonald's and Zoom2 and Sales/Ops"},
       {"McDonald's"}},
      {"punctuation around a word is trimmed", {"ask (Oslo), or \"Bergen\"!"}, {"Oslo", "Bergen"}},
      {"the stop list, exactly as written",
       {"x OK Ok Re Mr Ms Dr Hi I'm I'd Fwd Mrs I'll I've Dear Hello Today Monday Friday Sunday Tuesday",
        "x Thursday Saturday Tomorrow Wednesday Yesterday"},
       {}},
      {"a stop word in another case is no stop word", {"x HeLlo and MONDAY and OK and oK"}, {"HeLlo", "oK"}},
      {"counts decide the order", {"x" + times("Alpha", 3) + times("Beta", 5)}, {"Beta", "Alpha"}},
      {"equal counts keep the first-seen order", {"x Gamma and Delta and Delta and Gamma"}, {"Gamma", "Delta"}},
      {"a sentence start counts, though it is no candidate there", {"Oslo is cold. x Bergen and Oslo x"},
       {"Oslo", "Bergen"}},
      {"forty words at most", {forty_one}, many},
      {"40 characters kept, 41 dropped",
       {"x A" + std::string(39, 'a') + " and B" + std::string(40, 'b')},
       {"A" + std::string(39, 'a')}},
      {"one letter is too short", {"x Q and Qi"}, {"Qi"}},
      {"at most three capitals", {"x McDoNald and McDoNaLd"}, {"McDoNald"}},
      {"a semicolon ends a sentence", {"we met; Paris was grey"}, {}},
      {"so does a dash on its own or at a word's end", {"we met — Paris was grey", "we met— Rome was grey"}, {}},
      {"so do an ellipsis and a colon", {"we met… Paris was grey", "to: Rome was grey"}, {}},
      {"a comma does not", {"we met, Paris was grey"}, {"Paris"}},
      {"a lowercase form anywhere in the texts drops the name", {"x Ärger", "only ärger"}, {}},
      {"lower-casing is Unicode's", {"x Ärger"}, {"Ärger"}},
      {"mixed case survives its lowercase form", {"x iPhone and iphone"}, {"iPhone"}},
      {"white space of every kind splits", {"x\u00A0Oslo\u3000and\tBergen\n"}, {"Oslo", "Bergen"}},
      {"a word of symbols only changes nothing", {"x -- Oslo"}, {"Oslo"}},
      {"nothing", {}, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(screen_words(row.texts), row.expected) << row.name;
}

// Judges one word without its surroundings, so sentence starts, counts and lowercase forms play no
// part. Forty lowercase letters pass here, though screen_words gives back no plain word such as
// "with". ABCd has three capitals and passes; ABCDe has four and fails.
TEST(IsScreenWord, Table) {
  const std::pair<std::string, bool> rows[] = {
      {"Oslo", true},     {"O", false},          {"Ok", false},        {"OK", false},        {"Okay", true},
      {"I'm", false},     {"I\u2019m", true},  // only the ASCII apostrophe is on the stop list
      {"a@b", false},     {"a:b", false},        {"a\\b", false},      {"a/b", false},       {"Zoom2", false},
      {"Zoom\u0663", false},  // an Arabic-Indic digit is numeric too
      {"Zoom\u00BD", false},  {"--", false},     {"ABCd", true},       {"ABCDe", false},     {"É\u0301a", true},
      {std::string(40, 'a'), true},               {std::string(41, 'a'), false},
      {"\u00E9" + std::string(39, 'a'), true},   // characters, not bytes
  };
  for (const auto& [word, expected] : rows) EXPECT_EQ(is_screen_word(word), expected) << word;
}

TEST(TextBeforeCursor, Table) {
  // The alphabet repeats every 26 letters, so a cut that is off by one shows: the last 300 begin
  // at index 200 with 's', and its neighbours are 'r' and 't'.
  const std::string five_hundred = [] {
    std::string s;
    for (int i = 0; i < 500; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  const std::string grin = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Row {
    const char* name;
    std::string text;
    // Counted in UTF-16 units although the text is UTF-8, and allowed to lie beyond the end.
    size_t caret;
    size_t n;
    std::string expected;
  };
  // In the cut pair row the text has 1 + 2 + 299 = 302 units, so the last 300 begin at unit 2, the
  // second half of the pair. That half is dropped and 299 units come back. At the caret's end the
  // rule differs: a lone first half is kept as U+FFFD.
  const Row rows[] = {
      {"the last 300 of 500", five_hundred, 500, 300, five_hundred.substr(200)},
      {"a pair cut in two loses its second half", "a" + grin + std::string(299, 'b'), 302, 300, std::string(299, 'b')},
      {"a whole pair at the start stays", grin + std::string(298, 'b'), 300, 300, grin + std::string(298, 'b')},
      {"a caret beyond the end", "hello", 99, 300, "hello"},
      {"a caret inside", "hello", 3, 300, "hel"},
      {"the caret at the start", "hello", 0, 300, ""},
      {"nothing asked", "hello", 5, 0, ""},
      {"units, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9", 3, 2, "\xC3\xA9\xC3\xA9"},
      {"a caret between a pair's halves keeps the lone half as U+FFFD", "a" + grin, 2, 300, "a\xEF\xBF\xBD"},
  };
  for (const Row& r : rows) EXPECT_EQ(text_before_cursor(r.text, r.caret, r.n), r.expected) << r.name;
}

}  // namespace
}  // namespace vesk::dictation
