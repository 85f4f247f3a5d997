/*
 * Turns consent codes, listening findings and page keys into the values the permissions screen
 * shows. Codes, keys and schemes it does not know give an empty or null answer rather than an
 * error.
 */
#include "src/app/permissions_screen.h"

namespace vesk::app {
namespace {

using platform::RegistryRoot;

constexpr std::string_view kOutsideScheme = "didire";

}  // namespace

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
  // Without findings the four flags below come from a default MicHeard, so they are all false.
  const MicHeard found = heard.value_or(MicHeard{});
  ordered_json answer = ordered_json::object();
  auto word = consent_switch(consent);
  answer["switch"] = word ? ordered_json(*word) : ordered_json(nullptr);
  // Findings alone are not enough: with a privacy switch off this is false, although the flags
  // below still carry what was found.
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
  // None means the scheme is not one to ask about, and the registry is not read; false means it
  // was looked up and is not registered.
  if (scheme != kOutsideScheme) return std::nullopt;
  return registry.has_value(RegistryRoot::classes_root, kOutsideScheme, "URL Protocol");
}

}  // namespace vesk::app
