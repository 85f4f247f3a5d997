// The permissions screen's pieces: the microphone check's answer, the Settings pages and the
// outside application's scheme.
#include "src/app/permissions_screen.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/system/sim_registry.h"

namespace vesk::app {
namespace {

using platform::RegistryRoot;
using platform::SimRegistry;

// Tables drive three functions of the permissions screen, each row naming its case for the failure
// message. mic_check_answer turns a consent value and an optional listening result into JSON,
// settings_page maps a key to a Settings address, and opens_scheme looks a scheme up in a
// simulated registry. The rows share no state: the first two functions get plain values, and each
// scheme row fills a registry of its own.
TEST(MicCheckAnswer, KeysInOrderAndListenedOnlyWhenNoSwitchIsOff) {
  struct Row {
    const char* what;
    uint8_t consent;
    std::optional<MicHeard> heard;
    const char* expected;
  };
  // MicHeard lists device, muted, opened and sound in that order, so {true, true, true, false} is
  // an open but muted microphone without sound. An empty optional means nobody listened, which
  // gives "listened":false even with every switch on; MicHeard{} with every switch on gives true.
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
  // Compared as text, so the order of the keys counts too.
  for (const Row& row : rows) EXPECT_EQ(mic_check_answer(row.consent, row.heard).dump(), row.expected) << row.what;
}

// Keys are neither trimmed nor folded to one case, and an unknown key gives no address instead of
// a default page.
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

// There are three results: true or false says whether "didire" is registered, and nullopt says
// that the scheme is not one this function answers for.
TEST(OpensScheme, TheOneSchemeAndItsUrlProtocolValue) {
  struct Row {
    const char* what;
    std::function<void(SimRegistry&)> fill;
    const char* scheme;
    std::optional<bool> expected;
  };
  const auto cr = RegistryRoot::classes_root;
  // The data is empty on purpose: the value only has to exist.
  auto registered = [=](SimRegistry& r) { r.set_text(cr, "didire", "URL Protocol", ""); };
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
  // A fresh registry for each row keeps one row's entries from registering the scheme for the
  // next.
  for (const Row& row : rows) {
    SimRegistry reg;
    row.fill(reg);
    EXPECT_EQ(opens_scheme(reg, row.scheme), row.expected) << row.what;
  }
}

}  // namespace
}  // namespace vesk::app
