/*
 * Reads the microphone privacy switches from the registry and turns the outcome into what the
 * permissions screen shows. The code that microphone_consent returns goes through consent_switch
 * to become a word, and mic_check_answer joins that word with the listening test's findings.
 * Nothing is kept between calls, so each consent check reads the registry afresh.
 */
#include "src/permissions.h"

#include <algorithm>

namespace vesk::app {
namespace {

using platform::RegistryRoot;

constexpr std::string_view kConsentKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
constexpr std::string_view kOutsideScheme = "didire";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A missing value does not count as a denial. Sizes are compared first because std::equal reads as
// many characters of "deny" as v holds.
bool says_deny(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string_view v = *value;
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  constexpr std::string_view deny = "deny";
  return v.size() == deny.size() && std::equal(v.begin(), v.end(), deny.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
         });
}

}  // namespace

uint8_t microphone_consent(const platform::Registry& registry, const std::optional<std::string>& program_path) {
  const std::string key(kConsentKey);
  const std::string desktop = key + "\\NonPackaged";
  auto denies = [&](RegistryRoot root, const std::string& at) { return says_deny(registry.read_text(root, at, "Value")); };
  // The order decides the answer: when both the machine and the user deny, the result is
  // kConsentDevice.
  if (denies(RegistryRoot::local_machine, key)) return kConsentDevice;
  if (denies(RegistryRoot::current_user, key)) return kConsentUser;
  if (denies(RegistryRoot::current_user, desktop)) return kConsentDesktopApps;
  if (program_path && !program_path->empty()) {
    std::string own = *program_path;
    // The program's subkey is its path with each backslash as '#', so C:\Apps\a.exe is looked up
    // as C:#Apps#a.exe; left in, the backslashes would separate nested keys.
    std::replace(own.begin(), own.end(), '\\', '#');
    if (denies(RegistryRoot::current_user, desktop + "\\" + own)) return kConsentThisApp;
  }
  return kConsentNoneOff;
}

std::optional<std::string> consent_switch(uint8_t consent) {
  switch (consent) {
    case kConsentDevice: return "device";
    case kConsentUser: return "user";
    case kConsentDesktopApps: return "desktopApps";
    case kConsentThisApp: return "thisApp";
    default: return std::nullopt;
  }
}

ordered_json mic_check_answer(uint8_t consent, const std::optional<MicHeard>& heard) {
  const MicHeard found = heard.value_or(MicHeard{});
  ordered_json answer = ordered_json::object();
  auto word = consent_switch(consent);
  answer["switch"] = word ? ordered_json(*word) : ordered_json(nullptr);
  // Findings alone are not enough: with a switch denying, this is false even though the fields
  // below still copy them.
  answer["listened"] = heard.has_value() && consent == kConsentNoneOff;
  answer["device"] = found.device;
  answer["muted"] = found.muted;
  answer["opened"] = found.opened;
  answer["sound"] = found.sound;
  return answer;
}

std::optional<std::string> settings_page(std::string_view key) {
  if (key == "mic") return "ms-settings:privacy-microphone";
  if (key == "sound") return "ms-settings:sound";
  return std::nullopt;
}

std::optional<bool> opens_scheme(const platform::Registry& registry, std::string_view scheme) {
  // Other schemes return before the registry is read, so none differs from false, a missing value.
  if (scheme != kOutsideScheme) return std::nullopt;
  return registry.has_value(RegistryRoot::classes_root, kOutsideScheme, "URL Protocol");
}

}  // namespace vesk::app
