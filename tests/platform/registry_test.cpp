#include "platform/system/sim_registry.h"

#include <gtest/gtest.h>

namespace vesk::platform {
namespace {

constexpr auto kLM = RegistryRoot::local_machine;
constexpr const char* kKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";

TEST(Registry, StringReadsFitTheBufferOrAreAbsent) {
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
  for (const auto& r : rows) {
    SimRegistry reg;
    reg.set_text_units(kLM, kKey, "DisplayVersion", r.stored);
    EXPECT_EQ(reg.read_text(kLM, kKey, "DisplayVersion"), r.expected) << r.what;
  }
}

TEST(Registry, ValuesAreFoundByRootKeyAndNameAndReadOnlyAsTheirOwnType) {
  SimRegistry reg;
  reg.set_text(kLM, kKey, "CurrentBuild", "22631");
  reg.set_dword(kLM, kKey, "UBR", 4037);
  reg.set_text(RegistryRoot::classes_root, "didire", "URL Protocol", "");

  // Windows compares key paths and value names without regard to case.
  EXPECT_EQ(reg.read_text(kLM, R"(software\microsoft\windows nt\currentversion)", "currentbuild"), "22631");
  EXPECT_EQ(reg.read_dword(kLM, kKey, "UBR"), 4037u);
  // The wrong root, a missing name, or the other type read as absent.
  EXPECT_EQ(reg.read_text(RegistryRoot::current_user, kKey, "CurrentBuild"), std::nullopt);
  EXPECT_EQ(reg.read_text(kLM, kKey, "ReleaseId"), std::nullopt);
  EXPECT_EQ(reg.read_text(kLM, kKey, "UBR"), std::nullopt);
  EXPECT_EQ(reg.read_dword(kLM, kKey, "CurrentBuild"), std::nullopt);

  // The existence question does not care about the type or the length.
  EXPECT_TRUE(reg.has_value(RegistryRoot::classes_root, "didire", "URL Protocol"));
  EXPECT_TRUE(reg.has_value(kLM, kKey, "UBR"));
  EXPECT_FALSE(reg.has_value(RegistryRoot::classes_root, "didire", "URL Handler"));
  EXPECT_FALSE(reg.has_value(RegistryRoot::classes_root, "other", "URL Protocol"));

  reg.remove(kLM, kKey, "UBR");
  EXPECT_EQ(reg.read_dword(kLM, kKey, "UBR"), std::nullopt);
}

TEST(Registry, TextRoundTripsThroughUtf16AndBadBytesAreReplaced) {
  EXPECT_EQ(to_utf16("Lautsprecher «Büro» \xF0\x9F\x8E\xA7"), u"Lautsprecher «Büro» \U0001F3A7");
  // A lone continuation byte, a cut sequence and an overlong form are not text.
  EXPECT_EQ(to_utf16("a\x80" "b"), u"a\uFFFDb");
  EXPECT_EQ(to_utf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vesk::platform
