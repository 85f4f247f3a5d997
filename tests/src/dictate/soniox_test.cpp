// The Soniox pieces that are plain functions: the context terms, the language members, the
// tally and the error reader.
#include "src/dictate/soniox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk::dictate {
namespace {

// Calls the plain Soniox functions with tables of inputs and compares the results with exact JSON
// and texts. No server, clock or run time takes part. The last test also passes its message to
// SonioxReader, to see how a refused parse comes out there.
const std::string kVesk = "Vesk";
const std::string kVeskCyrillic = "\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA";

// A term is trimmed first and then compared exactly with the fixed entries and the earlier terms,
// so "Vesk" is dropped and "vesk" kept. Length is counted in characters: accents40 has 80 bytes
// and passes. A longer term is left out, not cut.
TEST(SonioxTerms, TrimsSkipsAndCaps) {
  const std::string forty(40, 'a');
  std::string accents40;
  for (int i = 0; i < 40; ++i) accents40 += "\xC3\xA9";
  struct Row {
    const char* name;
    std::vector<std::string> terms;
    std::vector<std::string> expected;  // after the two fixed entries
  } rows[] = {
      {"none", {}, {}},
      {"a trimmed term", {"  Mia\xE3\x80\x80\n"}, {"Mia"}},
      {"a duplicate", {"Mia", " Mia ", "Mia"}, {"Mia"}},
      {"Vesk against vesk", {"Vesk", " Vesk", "vesk", kVeskCyrillic}, {"vesk"}},
      {"empty and blank", {"", " \t "}, {}},
      {"40 characters kept, 41 not", {forty, forty + "b", accents40, accents40 + "\xC3\xA9"}, {forty, accents40}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> expected{kVesk, kVeskCyrillic};
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    EXPECT_EQ(soniox_context_terms(row.terms), (json{{"terms", expected}}));
  }
  std::vector<std::string> sixty;
  // The cap of 40 includes the two fixed entries, so 38 of these fit, t0 to t37.
  for (int i = 0; i < 60; ++i) sixty.push_back("t" + std::to_string(i));
  const json sixty_terms = soniox_context_terms(sixty)["terms"];
  ASSERT_EQ(sixty_terms.size(), 40u);
  EXPECT_EQ(sixty_terms.back(), "t37");
}

// The hint is the part before the first hyphen and is not validated: "-x" gives an empty hint, and
// "Auto" gives the hint "auto" without turning identification on.
TEST(SonioxLanguage, HintsThePrimaryLanguageUnlessExactlyAuto) {
  EXPECT_EQ(soniox_language_config("auto"), (json{{"enable_language_identification", true}}));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"en-US", "en"}, {"PT-br", "pt"}, {"Auto", "auto"}, {"", ""}, {"de", "de"}, {"zh-Hant-TW", "zh"}, {"-x", ""},
      {"\xC3\x89N-us", "\xC3\x89n"},  // only A to Z are lowered
  };
  for (const auto& [language, hint] : rows)
    EXPECT_EQ(soniox_language_config(language), (json{{"language_hints", {hint}}})) << language;
}

TEST(SonioxLanguage, MainLanguageGoesToTheFirstOnATie) {
  EXPECT_EQ(main_language({}), std::nullopt);
  EXPECT_EQ(main_language({{"de", 3}, {"en", 3}}), "de");
  EXPECT_EQ(main_language({{"de", 3}, {"en", 4}}), "en");
  EXPECT_EQ(main_language({{"de", 1}, {"en", 2}, {"fr", 2}}), "en");
}

// An absent or null code means no error. Other codes are printed as JSON, so a text keeps its
// quotes and an object gets sorted keys; a message that is not a text counts as empty.
TEST(SonioxErrors, ReadsTheCodeAsCompactJson) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {R"({"error_code":null})", std::nullopt},
      {R"({"tokens":[]})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"error_code":401,"error_message":"Unauthorized"})", "Soniox 401: Unauthorized"},
      {R"({"error_code":"x","error_message":"bad"})", "Soniox \"x\": bad"},
      {R"({"error_code":401,"error_message":7})", "Soniox 401: "},
      {R"({"error_code":{"b": 1, "a": [true]}})", R"(Soniox {"a":[true],"b":1}: )"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(read_soniox_error(json::parse(text)), expected) << text;
}

// A recursive parser would need a stack frame for each of the 100,000 brackets, hence the depth
// limit. SonioxReader reports the refusal under the stage "receive".
TEST(SonioxMessages, ADeepMessageIsRefusedNotFollowed) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto read = read_message_json(deep);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "the message nests deeper than 64 levels");
  SonioxReader reader;
  EXPECT_EQ(reader.handle(deep, false).stage, "receive");
}

}  // namespace
}  // namespace vesk::dictate
