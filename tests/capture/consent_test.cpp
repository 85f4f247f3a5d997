// The microphone privacy switches as the registry holds them, and how each refusal is worded.
#include "capture/consent.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/system/sim_registry.h"

namespace vesk::capture {
namespace {

using platform::RegistryRoot;
using platform::SimRegistry;

// The same key path is read under two roots: the machine's for the device's switch and the user's
// for the user's own.
const std::string kConsent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
const std::string kDesktop = kConsent + "\\NonPackaged";
const std::string kProgram = "C:\\Program Files\\Vesk\\vesk.exe";
// A program's entry is a key named after its path. A backslash separates keys in the registry, so
// each one in the path is written as #.
const std::string kOwn = kDesktop + "\\C:#Program Files#Vesk#vesk.exe";

// The places are asked from the widest to the narrowest, and the first that refuses gives the
// answer; a later refusal is not reported beside it.
TEST(MicrophoneConsent, NamesTheFirstPlaceThatSaysDeny) {
  struct Row {
    const char* what;
    std::function<void(SimRegistry&)> fill;
    std::optional<std::string> program;
    uint8_t expected;
  };
  auto text = [](RegistryRoot root, std::string key, std::string value) {
    // Captures by copy, because the function is called after this helper's arguments are gone.
    return [=](SimRegistry& r) { r.set_text(root, key, "Value", value); };
  };
  const auto lm = RegistryRoot::local_machine;
  const auto cu = RegistryRoot::current_user;
  const Row rows[] = {
      {"nothing stored", [](SimRegistry&) {}, kProgram, kConsentNoneOff},
      {"every place allows",
       [&](SimRegistry& r) {
         // The four places in the order they are asked, so the row shows that a stored "Allow"
         // stops nowhere along the way.
         for (auto [root, key] : {std::pair{lm, kConsent}, {cu, kConsent}, {cu, kDesktop}, {cu, kOwn}})
           r.set_text(root, key, "Value", "Allow");
       },
       kProgram, kConsentNoneOff},
      {"the device's switch", text(lm, kConsent, "Deny"), kProgram, kConsentDevice},
      {"the device's switch comes before the user's",
       [&](SimRegistry& r) {
         // Stored in the reverse of the order they are asked, so the answer cannot come from the
         // order of writing.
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
         // 4 + 60 = 64 characters are one too many for the buffer, while the next row's 4 + 59 =
         // 63 still fit. The user's switch is set as well, to show that the search goes on to the
         // next place.
         r.set_text(lm, kConsent, "Value", "Deny" + std::string(60, ' '));
         r.set_text(cu, kConsent, "Value", "Deny");
       },
       kProgram, kConsentUser},
      {"a value that just fits still counts", text(lm, kConsent, "Deny" + std::string(59, ' ')), kProgram,
       kConsentDevice},
  };
  for (const Row& row : rows) {
    // A fresh registry for each row, so that no switch carries over.
    SimRegistry reg;
    row.fill(reg);
    EXPECT_EQ(microphone_consent(reg, row.program), row.expected) << row.what;
  }
}

TEST(ConsentWord, EachPlaceHasItsWordsAndNoneHasNone) {
  // The last row is a number that stands for no place, and it must give empty text as "none off"
  // does.
  const std::pair<uint8_t, const char*> rows[] = {
      {kConsentDevice, "microphone access is off for this whole device"},
      {kConsentUser, "microphone access is off for this user"},
      {kConsentDesktopApps, "\xC2\xABlet desktop apps access your microphone\xC2\xBB is off"},
      {kConsentThisApp, "microphone access is off for Vesk itself"},
      {kConsentNoneOff, ""},
      {7, ""},
  };
  // The cast makes a failure print the code as a number; a uint8_t would come out as a character.
  for (const auto& [consent, word] : rows) EXPECT_EQ(consent_word(consent), word) << int(consent);
}

}  // namespace
}  // namespace vesk::capture
