// The permissions screen's pieces: the microphone privacy switches as the registry holds them,
// the microphone check's answer, the Settings pages and the outside application's scheme.
#include "src/permissions.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/system/sim_registry.h"

namespace vesk::app {
namespace {

using platform::RegistryRoot;
using platform::SimRegistry;

// The microphone's privacy switches are read from a simulated registry, and the functions that
// build on them or stand beside them are checked from tables. microphone_consent walks from the
// device's key to the user's, then to the desktop applications' and the program's own, and returns
// a kConsent value for the first that says "Deny". mic_check_answer takes such a value and puts it
// into the page's JSON. settings_page and opens_scheme are independent of both. Rows that need a
// registry fill a new one, so their order does not matter.
const std::string kConsent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
const std::string kDesktop = kConsent + "\\NonPackaged";
const std::string kProgram = "C:\\Program Files\\Vesk\\vesk.exe";
// A backslash separates registry keys, so the program's path is stored with # in its place:
// C:\Program Files\Vesk\vesk.exe becomes one key name under NonPackaged.
const std::string kOwn = kDesktop + "\\C:#Program Files#Vesk#vesk.exe";

TEST(MicrophoneConsent, NamesTheFirstPlaceThatSaysDeny) {
  struct Row {
    const char* what;
    std::function<void(SimRegistry&)> fill;
    // Without a path the own entry cannot be named, so that place is skipped and its "Deny" has no
    // effect.
    std::optional<std::string> program;
    uint8_t expected;
  };
  // The returned function runs long after this call has ended, so it must hold copies of the root,
  // key and value.
  auto text = [](RegistryRoot root, std::string key, std::string value) {
    return [=](SimRegistry& r) { r.set_text(root, key, "Value", value); };
  };
  const auto lm = RegistryRoot::local_machine;
  const auto cu = RegistryRoot::current_user;
  // Only the word "Deny" refuses, whatever its letter case and with blanks around it removed. A
  // missing value, an empty one, a number or a longer word such as "Denied" leaves the place open,
  // and the search goes on.
  const Row rows[] = {
      {"nothing stored", [](SimRegistry&) {}, kProgram, kConsentNoneOff},
      {"every place allows",
       [&](SimRegistry& r) {
         for (auto [root, key] : {std::pair{lm, kConsent}, {cu, kConsent}, {cu, kDesktop}, {cu, kOwn}})
           r.set_text(root, key, "Value", "Allow");
       },
       kProgram, kConsentNoneOff},
      {"the device's switch", text(lm, kConsent, "Deny"), kProgram, kConsentDevice},
      {"the device's switch comes before the user's",
       [&](SimRegistry& r) {
         // The user's switch is written first and the device's is still the one named, so the
         // result follows the order of the search and not that of writing.
         r.set_text(cu, kConsent, "Value", "Deny");
         r.set_text(lm, kConsent, "Value", "Deny");
       },
       kProgram, kConsentDevice},
      {"the user's switch, blanks trimmed and any letter case", text(cu, kConsent, " \tdEnY\r\n"), kProgram,
       kConsentUser},
      {"desktop applications", text(cu, kDesktop, "DENY"), kProgram, kConsentDesktopApps},
      {"this program's own entry, its path with # for \\", text(cu, kOwn, "Deny"), kProgram, kConsentThisApp},
      {"no own entry without the program's path", text(cu, kOwn, "Deny"), std::nullopt, kConsentNoneOff},
      {"other words do not refuse", text(lm, kConsent, "Denied"), kProgram, kConsentNoneOff},
      {"an empty value does not refuse", text(lm, kConsent, ""), kProgram, kConsentNoneOff},
      {"a value of another name does not count",
       [&](SimRegistry& r) { r.set_text(lm, kConsent, "Other", "Deny"); }, kProgram, kConsentNoneOff},
      {"a number is not a switch", [&](SimRegistry& r) { r.set_dword(lm, kConsent, "Value", 0); }, kProgram,
       kConsentNoneOff},
      {"a value too long for the buffer reads as absent, the next place still counts",
       [&](SimRegistry& r) {
         // "Deny" and 60 blanks make 64 characters, one more than can be read; the 63 of the last
         // row still fit. The unread value counts as absent and does not end the search, so the
         // answer is the user's switch and not the device's.
         r.set_text(lm, kConsent, "Value", "Deny" + std::string(60, ' '));
         r.set_text(cu, kConsent, "Value", "Deny");
       },
       kProgram, kConsentUser},
      {"a value that just fits still counts", text(lm, kConsent, "Deny" + std::string(59, ' ')), kProgram,
       kConsentDevice},
  };
  for (const Row& row : rows) {
    SimRegistry reg;
    row.fill(reg);
    EXPECT_EQ(microphone_consent(reg, row.program), row.expected) << row.what;
  }
}

TEST(MicCheckAnswer, KeysInOrderAndListenedOnlyWhenNoSwitchIsOff) {
  struct Row {
    const char* what;
    // The same numbers that microphone_consent returns. They are given directly here, so no
    // registry is involved.
    uint8_t consent;
    std::optional<MicHeard> heard;
    const char* expected;
  };
  // "listened" is true only if there is a listening result and no switch is off. With
  // kConsentDevice and MicHeard{} it is false; with kConsentNoneOff the same MicHeard{} gives true
  // and reads as no microphone found.
  const Row rows[] = {
      {"a recording holds the microphone, every switch on", kConsentNoneOff, std::nullopt,
       R"({"switch":null,"listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
      {"a recording and the user's switch off", kConsentUser, std::nullopt,
       R"({"switch":"user","listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
      {"the device-wide switch off: the test did not listen", kConsentDevice, MicHeard{},
       R"({"switch":"device","listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
      {"this program's entry off", kConsentThisApp, MicHeard{},
       R"({"switch":"thisApp","listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
      {"desktop applications off", kConsentDesktopApps, MicHeard{},
       R"({"switch":"desktopApps","listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
      {"listened and heard", kConsentNoneOff, MicHeard{true, false, true, true},
       R"({"switch":null,"listened":true,"device":true,"muted":false,"opened":true,"sound":true})"},
      {"listened to a muted microphone that stayed silent", kConsentNoneOff, MicHeard{true, true, true, false},
       R"({"switch":null,"listened":true,"device":true,"muted":true,"opened":true,"sound":false})"},
      {"no microphone at all", kConsentNoneOff, MicHeard{},
       R"({"switch":null,"listened":true,"device":false,"muted":false,"opened":false,"sound":false})"},
  };
  // dump() writes the keys in the order they were added, so a changed order fails here as a wrong
  // value does.
  for (const Row& row : rows) EXPECT_EQ(mic_check_answer(row.consent, row.heard).dump(), row.expected) << row.what;
}

// The match is exact: "Mic" and "mic " give no address, and neither does an empty key.
TEST(SettingsPage, OnlyTheTwoKeysExactly) {
  const std::pair<const char*, std::optional<std::string>> rows[] = {
      {"mic", "ms-settings:privacy-microphone"},
      {"sound", "ms-settings:sound"},
      {"Mic", std::nullopt},
      {"SOUND", std::nullopt},
      {"mic ", std::nullopt},
      {"camera", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [key, page] : rows) EXPECT_EQ(settings_page(key), page) << "[" << key << "]";
}

// The scheme's spelling is settled before the registry counts: "Didire" gives nullopt even where
// "didire" is registered, while false is kept for the right scheme without its value.
TEST(OpensScheme, TheOneSchemeAndItsUrlProtocolValue) {
  struct Row {
    const char* what;
    std::function<void(SimRegistry&)> fill;
    const char* scheme;
    std::optional<bool> expected;
  };
  const auto cr = RegistryRoot::classes_root;
  auto registered = [=](SimRegistry& r) { r.set_text(cr, "didire", "URL Protocol", ""); };
  // What decides is a value named "URL Protocol" under the classes root. A number in it will do,
  // but the key with only its unnamed value, or the same entry under the current user's root,
  // gives false.
  const Row rows[] = {
      {"registered", registered, "didire", true},
      {"the value's type and data are not looked at",
       [=](SimRegistry& r) { r.set_dword(cr, "didire", "URL Protocol", 1); }, "didire", true},
      {"not registered", [](SimRegistry&) {}, "didire", false},
      {"the key without the value", [=](SimRegistry& r) { r.set_text(cr, "didire", "", "URL:Didire"); }, "didire",
       false},
      {"the value under another root", [](SimRegistry& r) {
         r.set_text(RegistryRoot::current_user, "didire", "URL Protocol", "");
       },
       "didire", false},
      {"a capital letter is another scheme", registered, "Didire", std::nullopt},
      {"a trailing blank is another scheme", registered, "didire ", std::nullopt},
      {"any other scheme", registered, "mailto", std::nullopt},
      {"empty", registered, "", std::nullopt},
  };
  for (const Row& row : rows) {
    SimRegistry reg;
    row.fill(reg);
    EXPECT_EQ(opens_scheme(reg, row.scheme), row.expected) << row.what;
  }
}

}  // namespace
}  // namespace vesk::app
