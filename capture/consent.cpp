/*
 * Finds which Windows setting refuses the microphone by asking the registry from the widest switch
 * to the narrowest: device, user, desktop programs, this program. The first refusal ends the
 * search, and its code is what consent_word puts into words. Nothing is kept between calls, so a
 * changed setting shows at the next one.
 */
#include "capture/consent.h"

#include <algorithm>
#include <string_view>

namespace vesk::capture {
namespace {

using platform::RegistryRoot;

constexpr std::string_view kConsentKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool says_deny(const std::optional<std::string>& value) {
  // A missing value is no refusal.
  if (!value) return false;
  std::string_view v = *value;
  while (!v.empty() && is_blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && is_blank(v.back())) v.remove_suffix(1);
  constexpr std::string_view deny = "deny";
  // Sizes are compared first, so std::equal cannot run past the end of `deny`. " Deny\n" matches
  // after trimming and lowering; "denied" fails on its size.
  return v.size() == deny.size() && std::equal(v.begin(), v.end(), deny.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a + ('a' - 'A') : a) == b;
         });
}

}  // namespace

uint8_t microphone_consent(const platform::Registry& registry, const std::optional<std::string>& program_path) {
  const std::string key(kConsentKey);
  const std::string desktop = key + "\\NonPackaged";
  auto denies = [&](RegistryRoot root, const std::string& at) { return says_deny(registry.read_text(root, at, "Value")); };
  if (denies(RegistryRoot::local_machine, key)) return kConsentDevice;
  if (denies(RegistryRoot::current_user, key)) return kConsentUser;
  if (denies(RegistryRoot::current_user, desktop)) return kConsentDesktopApps;
  if (program_path && !program_path->empty()) {
    std::string own = *program_path;
    // A backslash would separate registry keys, so the path is turned into a single key name:
    // C:\Apps\vesk.exe becomes C:#Apps#vesk.exe.
    std::replace(own.begin(), own.end(), '\\', '#');
    if (denies(RegistryRoot::current_user, desktop + "\\" + own)) return kConsentThisApp;
  }
  return kConsentNoneOff;
}

std::string consent_word(uint8_t consent) {
  switch (consent) {
    case kConsentDevice: return "microphone access is off for this whole device";
    case kConsentUser: return "microphone access is off for this user";
    case kConsentDesktopApps: return "\u00ablet desktop apps access your microphone\u00bb is off";
    case kConsentThisApp: return "microphone access is off for Vesk itself";
    default: return "";
  }
}

}  // namespace vesk::capture
