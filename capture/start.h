// Starting a recording: the checks, the track file, the two halves and the running capture,
// all while the capture-state lock is held, so that the check that none runs and the storing
// of the new one are one step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "capture/capture_error.h"
#include "capture/device_fallback.h"
#include "capture/start_request.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

inline constexpr const char* kAlreadyOpen = "a recording is already open";
inline constexpr const char* kInstallingUpdate = "\u0432\u0435\u0441\u043a is installing an update";
inline constexpr const char* kNothingToRecord = "nothing to record: both channels are off";
inline constexpr const char* kBadMeetingId = "the meeting id cannot name a recording file";
inline constexpr const char* kStillClosing = "the recording of this meeting is still being closed";

// Where an all-day capture writes its numbered pieces, and the number of the next one to try.
struct PieceTarget {
  std::filesystem::path folder;
  uint32_t next_index = 0;
};

struct CaptureStarted {
  std::string path;
  DeviceFallback devices;
  bool microphone = false;
  bool system = false;
};

// {path, devices, microphone, system}, in that order.
ordered_json capture_started_json(const CaptureStarted& started);

// The file name a meeting id gives: "{id}.ogg", or the Unix time in ms for no id or an empty
// one. An id that is not exactly one file name in the recordings folder (a separator, a drive,
// a wildcard or control character, "." or "..", a device name) is refused.
Result<std::string> meeting_file_name(const std::optional<std::string>& meeting_id, uint64_t unix_ms);

// A file a failed start left behind holds no more than the two header pages.
inline constexpr uintmax_t kHeaderOnlyBytes = 95;

Result<CaptureStarted, CaptureError> start_capture(shell::App& app, const StartRequest& request,
                                                   const std::optional<PieceTarget>& target = std::nullopt);

}  // namespace vesk::capture
