// The device report of a start: which devices the halves use and, for a half that could not
// open, what it said and why it is missing. The half start fills the failure fields; the
// names, ids and fell-back flags stay empty until a half reports the device it took.
#pragma once

#include <string>

#include "capture/capture_error.h"
#include "common/json.h"

namespace vesk::capture {

struct DeviceFallback {
  std::string mic;
  std::string output;
  std::string mic_uid;
  std::string output_uid;
  std::string mic_error;     // the display text of the microphone half's failure
  std::string output_error;  // the same for the meeting's sound
  bool mic_fell_back = false;
  bool output_fell_back = false;
  HalfErrorKind mic_missing = HalfErrorKind::none;  // none: the half has its device
  HalfErrorKind output_missing = HalfErrorKind::none;
};

// The report as the pages read it: mic, output, micUid, outputUid, micFellBack,
// outputFellBack, micMissing, outputMissing, micError, outputError. A kind is "noDevice",
// "denied" or "failed"; none, or any other byte, is null.
ordered_json serialize_device_fallback(const DeviceFallback& report);
// The same object as JSON text.
std::string device_fallback_text(const DeviceFallback& report);

}  // namespace vesk::capture
