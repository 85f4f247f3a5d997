// The capture engine's error value, what kind of absence a half's failure means, and the
// microphone's two refusal texts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/audio/audio.h"

namespace vesk::capture {

struct CaptureError {
  enum class Kind : uint8_t { refused = 2, failed = 4, unsupported = 5, nothing_to_record = 6 };
  Kind kind = Kind::failed;
  std::string text;

  // What the pages receive: a refusal carries "permission denied: " before its text.
  std::string display() const;

  static CaptureError refused(std::string text) { return {Kind::refused, std::move(text)}; }
  static CaptureError failed(std::string text) { return {Kind::failed, std::move(text)}; }
  static CaptureError unsupported(std::string text) { return {Kind::unsupported, std::move(text)}; }
};

// Why a half is missing, as the device report and the watchdog tell them apart.
enum class HalfErrorKind : uint8_t { no_device = 0, denied = 1, failed = 2, none = 0xFF };

// A half's failure always travels with its kind.
struct HalfError {
  CaptureError error;
  HalfErrorKind kind = HalfErrorKind::failed;
};

// A plain failure of a half: its text (or the Windows failure's) and its kind.
HalfError half_failure(std::string text, HalfErrorKind kind = HalfErrorKind::failed);
HalfError half_failure(const platform::WinFailure& failure, HalfErrorKind kind = HalfErrorKind::failed);

inline constexpr const char* kMicRefusedText =
    "windows-mic \u2014 Vesk has no microphone access: Settings \u2192 Privacy & security \u2192 Microphone.";
inline constexpr const char* kNoMicText = "windows-no-mic \u2014 Vesk finds no microphone on this computer.";

// A Windows failure text that names a refusal ("denied", "access" or 0x80070005, in any
// letter case) is logged as it came and becomes the microphone refusal; any other stays a
// plain failure with its text.
CaptureError classify_mic_failure(const std::string& text);

}  // namespace vesk::capture
