// The registry port's contract table: the same rows against the simulation here and against
// the system's registry on Windows, each reading what its system's rig planted.
#include <gtest/gtest.h>

#include "platform/system/sim_registry.h"
#include "tests/platform/system_rigs.h"

namespace vesk::platform {
namespace {

constexpr auto kUser = RegistryRoot::current_user;

// Only the ASCII letters change, whatever the locale, and the bytes of other UTF-8 characters stay
// as they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Text is read into 64 UTF-16 units including the NUL, so at most 63 units of text come back.
// Longer text reads as absent, never cut. The limit counts UTF-16 units, not characters or UTF-8
// bytes.
TEST(RegistryContract, StringReadsFitTheBufferOrAreAbsent) {
  struct Row {
    const char* what;
    std::u16string stored;
    std::optional<std::string> expected;
  };
  const std::u16string a63(63, u'a');
  const std::u16string a64(64, u'a');
  // "😀" takes two UTF-16 units: 31 of them and a letter need 63 units, one more needs 65.
  std::u16string faces31;
  for (int i = 0; i < 31; ++i) faces31 += u"\U0001F600";
  std::string faces31_utf8;
  for (int i = 0; i < 31; ++i) faces31_utf8 += "\xF0\x9F\x98\x80";
  // The explicit length 7 keeps the two NULs after "Allow", at which the constructor would
  // otherwise stop. The replacement row splits its literal before "b" because b is a hex digit and
  // would be taken into the \xBD escape. An empty stored string expects "", which differs from the
  // nullopt of an absent value.
  const Row rows[] = {
      {"plain", u"23H2", "23H2"},
      {"trailing NULs dropped", std::u16string(u"Allow\0\0", 7), "Allow"},
      {"63 units and the NUL fill the buffer", a63, std::string(63, 'a')},
      {"63 units stored with their NUL", a63 + u'\0', std::string(63, 'a')},
      {"64 units leave no room for the NUL", a64, std::nullopt},
      {"64 units and a NUL", a64 + u'\0', std::nullopt},
      {"surrogate pairs count as two units", faces31 + u'x', faces31_utf8 + "x"},
      {"and push past the buffer", faces31 + u"xy", std::nullopt},
      {"non-ASCII text decodes", u"«an» für", "«an» für"},
      {"an unpaired surrogate is replaced", std::u16string{u'a', char16_t(0xD800), u'b'}, "a\xEF\xBF\xBD" "b"},
      {"empty", u"", ""},
  };
  auto rig = rigs::make_registry_rig();
  // Each row gets a value name from its index, so no row overwrites another. All are planted
  // before the first read, so every read happens with the long and malformed values lying beside
  // it.
  for (size_t i = 0; i < std::size(rows); ++i) rig->plant_text_units("v" + std::to_string(i), rows[i].stored);
  for (size_t i = 0; i < std::size(rows); ++i) {
    const std::string name = "v" + std::to_string(i);
    EXPECT_EQ(rig->registry().read_text(kUser, rig->key(), name), rows[i].expected) << rows[i].what;
    // Whether a value is there does not depend on its length.
    EXPECT_TRUE(rig->registry().has_value(kUser, rig->key(), name)) << rows[i].what;
  }
}

// Finding a value and reading it are separate questions. UBR is there and reads as 4037 as a
// DWORD, but asking for it as text gives nothing. Reading under the wrong type is absent, not
// converted.
TEST(RegistryContract, ValuesAreFoundByRootKeyAndNameAndReadOnlyAsTheirOwnType) {
  auto rig = rigs::make_registry_rig();
  rig->plant_text_units("CurrentBuild", u"22631");
  rig->plant_dword("UBR", 4037);
  const std::string scheme = rig->plant_url_scheme();
  const std::string key = rig->key();

  // `text` and `dword` hold what each typed read must answer, and `has` whether the value exists
  // under any type. The URL scheme row needs all three: its text is empty, yet the value is
  // present.
  struct Row {
    const char* what;
    RegistryRoot root;
    std::string key, name;
    std::optional<std::string> text;
    std::optional<uint32_t> dword;
    bool has;
  };
  const Row rows[] = {
      {"a string", kUser, key, "CurrentBuild", "22631", std::nullopt, true},
      {"a DWORD", kUser, key, "UBR", std::nullopt, 4037u, true},
      {"key and name in other letter case", kUser, lower(key), "currentbuild", "22631", std::nullopt, true},
      {"a missing value", kUser, key, "ReleaseId", std::nullopt, std::nullopt, false},
      {"a missing key", kUser, key + R"(\missing)", "CurrentBuild", std::nullopt, std::nullopt, false},
      {"the wrong root", RegistryRoot::local_machine, key, "CurrentBuild", std::nullopt, std::nullopt, false},
      {"a registered URL scheme", RegistryRoot::classes_root, scheme, "URL Protocol", "", std::nullopt, true},
      {"another value of that scheme", RegistryRoot::classes_root, scheme, "URL Handler", std::nullopt, std::nullopt,
       false},
      {"a scheme nobody registered", RegistryRoot::classes_root, "vesk-never-registered", "URL Protocol", std::nullopt,
       std::nullopt, false},
  };
  // All three questions are asked for every row, so a read that crosses types or roots shows up
  // even where another answer is right.
  for (const Row& r : rows) {
    EXPECT_EQ(rig->registry().read_text(r.root, r.key, r.name), r.text) << r.what;
    EXPECT_EQ(rig->registry().read_dword(r.root, r.key, r.name), r.dword) << r.what;
    EXPECT_EQ(rig->registry().has_value(r.root, r.key, r.name), r.has) << r.what;
  }
}

TEST(RegistryContract, TheMachinesVersionValuesReadUnderTheLocalMachine) {
  auto rig = rigs::make_registry_rig();
  auto build = rig->registry().read_text(RegistryRoot::local_machine, R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)",
                                         "CurrentBuild");
  // The test must stop here if the value is absent, since the next lines look into the optional.
  ASSERT_TRUE(build);
  // The digit check below would pass for an empty string, where no other character can be found,
  // so emptiness is checked on its own.
  EXPECT_FALSE(build->empty());
  EXPECT_EQ(build->find_first_not_of("0123456789"), std::string::npos) << *build;
}

TEST(SimRegistry, ARemovedValueReadsAsAbsent) {
  SimRegistry reg;
  reg.set_dword(kUser, "k", "UBR", 4037);
  reg.remove(kUser, "k", "UBR");
  EXPECT_EQ(reg.read_dword(kUser, "k", "UBR"), std::nullopt);
  // The removal must clear the value's presence as well as its number, since the two are asked for
  // separately.
  EXPECT_FALSE(reg.has_value(kUser, "k", "UBR"));
}

TEST(Registry, TextRoundTripsThroughUtf16AndBadBytesAreReplaced) {
  // The headphones take four bytes in UTF-8 and become the surrogate pair D83C DFA7 in UTF-16, so
  // both the one-unit and the two-unit path are covered.
  EXPECT_EQ(to_utf16("Lautsprecher «Büro» \xF0\x9F\x8E\xA7"), u"Lautsprecher «Büro» \U0001F3A7");
  // A lone continuation byte, a cut sequence and an overlong form are not text.
  EXPECT_EQ(to_utf16("a\x80" "b"), u"a\uFFFDb");
  // Each bad byte gives its own replacement character: the two bytes left of the cut sequence
  // become two, not one for the whole.
  EXPECT_EQ(to_utf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
  // The overlong form would decode to a slash if it were accepted; it must become two replacements
  // instead.
  EXPECT_EQ(to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vesk::platform
