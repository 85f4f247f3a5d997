// Stopping a recording: the record leaves the capture state at once, so a new recording may
// start while this one's halves, clocks and track file are brought to rest, and the stop
// answers the measured facts of the recording.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/mixer.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

inline constexpr const char* kNothingRecording = "nothing is recording";
inline constexpr const char* kMixerPoisoned = "mixer lock was poisoned";

struct SpeechAndFloor {
  float speech_db = -120;
  float floor_db = -120;
  uint32_t count = 0;
  bool operator==(const SpeechAndFloor&) const = default;
};

// The microphone's speech level (the 90th percentile of the windows at least 15 dB above the
// quietest), its noise floor (the quietest window) and the count of those speech windows.
SpeechAndFloor speech_and_floor_db(const std::array<int32_t, 121>& histogram);

struct RecordingSummary {
  TrackSummary track;  // the finish report
  double wall_clock_sec = 0;
  double paused_sec = 0;
  uint32_t pauses = 0;
  double slept_sec = 0;
  uint32_t sleeps = 0;
  uint32_t stalls = 0, halves_died = 0, halves_back = 0, restarts = 0, restarts_recovered = 0;
  uint32_t device_changes = 0, switches = 0;
  double switch_lost_sec = 0;
  std::string last_restart_error;
  std::string stall_heard, stall_playing;
  double back_worst_sec = 0;
  std::optional<double> slowest_sound_sec;
  std::optional<double> mic_down_sec, sys_down_sec, mic_reopen_sec, sys_reopen_sec;
  std::string half_back;
  std::string source;
  bool microphone = false, system = false;
  SpeechAndFloor mic_speech;
  bool sys_heard = false;
  std::string os, outputs;
};

// The summary's 59 keys in their fixed order; a float that is not finite is written as null.
ordered_json recording_summary_json(const RecordingSummary& summary);

// Ends the running capture and finishes its track. Failures: "nothing is recording", "mixer
// lock was poisoned", the state lock's sentence, or the finish's own text; after any of them
// but the first, the capture is gone and the file stays as the finish left it.
Result<RecordingSummary> stop_capture(shell::App& app);

// As `stop_capture`, but only when the running capture is the one with `serial`: another
// capture, or none, is left alone and answers none.
Result<std::optional<RecordingSummary>> stop_capture_if(shell::App& app, uint64_t serial);

}  // namespace vesk::capture
