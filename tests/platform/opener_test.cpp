// The opener's contract table, the same rows against the simulation here and ShellExecuteW on
// Windows; and which addresses the system's opener takes, and how its failures read.
#include "platform/system/opener.h"

#include <gtest/gtest.h>

#include "tests/platform/system_rigs.h"

namespace vesk::platform {
namespace {

TEST(OpenerContract, ASettingsPageWithoutAHandlerFailsWithTheCodeAndNeverTheAddress) {
  auto rig = rigs::make_opener_rig();
  if (rig->opens_settings_pages()) GTEST_SKIP() << "this system opens Settings pages, which a test run does not";
  struct Row {
    const char* address;
    std::vector<std::string> never_said;  // parts of the address
  };
  const Row rows[] = {
      {"ms-settings:privacy-microphone", {"ms-settings", "privacy"}},
      {"ms-settings:sound", {"ms-settings", "sound"}},
      {"MS-SETTINGS:privacy-microphone?state=s3cr3t&proof=pr00f", {"SETTINGS", "s3cr3t", "pr00f"}},
  };
  for (const Row& r : rows) {
    auto opened = rig->opener().open(r.address);
    ASSERT_FALSE(opened) << r.address;
    EXPECT_EQ(opened.error(), "cannot open the address: the system's opener answered 31 (no program is associated with it)")
        << r.address;
    for (const std::string& part : r.never_said) EXPECT_EQ(opened.error().find(part), std::string::npos) << part;
  }
}

TEST(SystemOpener, TakesWebMailTelephoneAndSettingsAddressesOnly) {
  using namespace std::string_literals;
  struct Row {
    std::string address;
    bool taken;
  };
  const Row rows[] = {
      {"https://vesk.app/account?state=x", true},
      {"http://127.0.0.1:53191/", true},
      {"HTTPS://vesk.app/", true},
      {"mailto:help@vesk.app", true},
      {"tel:+4930123456", true},
      {"ms-settings:privacy-microphone", true},
      {"file:///C:/Windows/System32/calc.exe", false},
      {R"(C:\Windows\System32\calc.exe)", false},
      {"calc.exe", false},
      {"javascript:alert(1)", false},
      {"shell:startup", false},
      {"https-evil:x", false},
      {"", false},
      {"https://vesk.app/\0C:\\x.exe"s, false},
  };
  for (const Row& r : rows) EXPECT_EQ(opener_may_open(r.address), r.taken) << r.address;
}

TEST(SystemOpener, AFailureNamesTheSystemsAnswer) {
  struct Row {
    uintptr_t answer;
    std::string text;
  };
  const Row rows[] = {
      {31, "cannot open the address: the system's opener answered 31 (no program is associated with it)"},
      {2, "cannot open the address: the system's opener answered 2 (the file was not found)"},
      {0, "cannot open the address: the system's opener answered 0 (the system is out of memory or resources)"},
      {7, "cannot open the address: the system's opener answered 7"},
  };
  for (const Row& r : rows) EXPECT_EQ(opener_failure_text(r.answer), r.text);
}

// On either system the opener refuses a file, a program or an option before the system sees it
// (nothing is started, so nothing here is opened).
TEST(SystemOpener, RefusesWhatIsNoAddressBeforeTheSystemSeesIt) {
  auto opener = make_system_opener();
  for (const char* what : {"--help", "C:\\Windows\\notepad.exe", "/usr/bin/xterm", "file:///etc/passwd", "calc"}) {
    auto opened = opener->open(what);
    ASSERT_FALSE(opened) << what;
    EXPECT_EQ(opened.error(), kOpenerRefusal) << what;
  }
}

}  // namespace
}  // namespace vesk::platform
