// The permissions screen's back end: which Windows privacy switch keeps the microphone
// closed, the Settings pages that open it, the microphone check's answer, and whether the
// outside application's URL scheme is registered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/system/registry.h"

namespace vesk::app {

// The consent places, in the order they are asked; the answer of microphone_consent.
inline constexpr uint8_t kConsentDevice = 0;
inline constexpr uint8_t kConsentUser = 1;
inline constexpr uint8_t kConsentDesktopApps = 2;
inline constexpr uint8_t kConsentThisApp = 3;
inline constexpr uint8_t kConsentNoneOff = 255;

// The first place whose "Value" says deny (any letter case, white space trimmed), or
// kConsentNoneOff. This program's own place exists only when its path is known.
uint8_t microphone_consent(const platform::Registry& registry, const std::optional<std::string>& program_path);

// "device", "user", "desktopApps", "thisApp"; none for kConsentNoneOff (or any other code).
std::optional<std::string> consent_switch(uint8_t consent);

// What the listening test found when it ran.
struct MicHeard {
  bool device = false;  // a default microphone exists
  bool muted = false;
  bool opened = false;  // a stream on it opened and ran for the whole listening time
  bool sound = false;   // a sample that is not zero
};

// The microphone check's answer {switch, listened, device, muted, opened, sound}. Without
// findings (a recording holds the microphone) nothing was listened to.
ordered_json mic_check_answer(uint8_t consent, const std::optional<MicHeard>& heard);

// The Settings page for a permissions key: "mic" and "sound" exactly; none for any other.
std::optional<std::string> settings_page(std::string_view key);

// For the scheme "didire" exactly: whether it is registered as a URL protocol. None for every
// other scheme.
std::optional<bool> opens_scheme(const platform::Registry& registry, std::string_view scheme);

}  // namespace vesk::app
