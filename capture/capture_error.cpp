/*
 * Turns failure text into the engine's error values; a microphone failure is sorted by searching
 * its text alone, so the wording decides between refused and failed.
 */
#include "capture/capture_error.h"

#include <algorithm>

#include "common/diag.h"

namespace vesk::capture {

std::string CaptureError::display() const {
  if (kind == Kind::refused) return "permission denied: " + text;
  return text;
}

HalfError half_failure(std::string text, HalfErrorKind kind) { return {CaptureError::failed(std::move(text)), kind}; }

HalfError half_failure(const platform::WinFailure& failure, HalfErrorKind kind) {
  return half_failure(platform::win_failure_text(failure), kind);
}

CaptureError classify_mic_failure(const std::string& text) {
  std::string lower = text;
  // Only ASCII letters change, whatever the locale, so the bytes of other characters pass through
  // and "Access" or "0X80070005" still match.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : char(c); });
  for (const char* marker : {"denied", "access", "0x80070005"})
    if (lower.find(marker) != std::string::npos) {
      diag("microphone refused: " + text);
      return CaptureError::refused(kMicRefusedText);
    }
  return CaptureError::failed(text);
}

}  // namespace vesk::capture
