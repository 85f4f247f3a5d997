// The permissions screen's back end: which Windows privacy switch keeps the microphone
// closed, the Settings pages that open it, the microphone check's answer, and whether the
// outside application's URL scheme is registered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/consent.h"
#include "common/json.h"
#include "platform/system/registry.h"

namespace vesk::app {

// The consent lookup belongs to the capture engine, which asks it before it opens a microphone.
using capture::kConsentDesktopApps;
using capture::kConsentDevice;
using capture::kConsentNoneOff;
using capture::kConsentThisApp;
using capture::kConsentUser;
using capture::microphone_consent;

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
