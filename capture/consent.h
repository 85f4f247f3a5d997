// Whether Windows' privacy settings let desktop programs use the microphone: four places in
// the registry, asked in order, the first that says deny answering. The microphone half, its
// zero verdict, the microphone test and the permissions screen all ask here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/registry.h"

namespace vesk::capture {

// The consent places, in the order they are asked; the answer of microphone_consent.
inline constexpr uint8_t kConsentDevice = 0;
inline constexpr uint8_t kConsentUser = 1;
inline constexpr uint8_t kConsentDesktopApps = 2;
inline constexpr uint8_t kConsentThisApp = 3;
inline constexpr uint8_t kConsentNoneOff = 255;

// The first place whose "Value" says deny (any letter case, white space trimmed), or
// kConsentNoneOff. This program's own place exists only when its path is known.
uint8_t microphone_consent(const platform::Registry& registry, const std::optional<std::string>& program_path);

// How a refusal by that place is worded ("microphone access is off for this user"); empty
// for kConsentNoneOff or any other code.
std::string consent_word(uint8_t consent);

}  // namespace vesk::capture
