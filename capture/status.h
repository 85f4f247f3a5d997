// What the pages learn of a running recording, poll by poll: the status story measures each
// half's progress and liveness, notices stalls and writes their stories, asks what is playing
// elsewhere while the meeting's sound is silent, and gives the values of `CaptureStatus`.
// The watchdog and the stop run the same story.
//
// Lock order: `CaptureState`, then the track's mixer lock, the `playing` record's lock or
// the machine events' lock, each alone and briefly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/device_fallback.h"
#include "capture/machine_events.h"
#include "capture/state.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// Where the what-is-playing probe found sound while the meeting's sound was silent.
struct SoundElsewhere {
  std::string kind;  // "app" or "device"
  std::string name;
};

struct HalvesLiveness {
  bool mic = false, sys = false;
  bool mic_live = false, sys_live = false;
  bool mic_silent = false, sys_silent = false;
  bool mic_ever_heard = false, sys_ever_heard = false;
  double sys_heard_sec = 0;
  std::optional<SoundElsewhere> sys_elsewhere;
  uint32_t mic_speech_sec = 0;
};

struct CaptureStory {
  HalvesLiveness sources;
  double written_sec = 0;
  double since_progress_sec = 0;
  double level = 0, mic_level = 0;
  bool stalled = false;
  bool recovering = false;
  uint64_t rebuilds = 0;  // the mixer's rebuild generation
  bool write_failing = false;  // the track's writes fail now (a full disk)
};

struct CaptureStatus {
  bool recording = false;
  bool split = false;  // written only when true
  bool paused = false;
  double elapsed_sec = 0;
  double written_sec = 0;
  double level = 0, mic_level = 0;
  bool stalled = false;
  bool recovering = true;
  bool pending_stop = false;
  HalvesLiveness sources;
  DeviceFallback devices;
  std::optional<std::string> meeting_id;
  std::optional<uint64_t> started_at;
  std::optional<std::string> path;
  bool write_failing = false;  // the track's writes fail now: what it encodes is lost
};

ordered_json halves_liveness_json(const HalvesLiveness& live);
ordered_json capture_status_json(const CaptureStatus& status);

// The answer while nothing records: nothing runs, yet it is "recovering", as a capture that
// delivers steadily is.
CaptureStatus idle_capture_status();

// One pass of the story. `keep_levels` (the stop, a split capture) leaves the held peaks as
// they are; otherwise they fall by 0.55 after each reading.
CaptureStory describe_capture(RunningCapture& capture, bool keep_levels);
// The status of the running capture (its story with `split` as keep-levels), or the idle one.
Result<CaptureStatus> capture_status(shell::App& app);

// Ends an announced stall: its story gets its ending and the track its gap.
void close_stall(RunningCapture& capture, bool at_stop);
// Starts "vesk-playing" when no probe runs and the last one started more than 4999 ms ago;
// answers whether it started one.
bool start_playing_probe(RunningCapture& capture);
// The names that were playing when stall `index` began, joined with ", ".
void store_playing(RunningCapture& capture, size_t index, const std::vector<std::string>& names);
// "{n}: {names}" for every stall with names, 1-based, joined with " | ".
std::string stall_playing_text(const RunningCapture& capture);

// The recent machine events in words: nothing records them, so it is always empty.
std::string describe_machine_events(MachineEvents& events);
// Each half's longest down span, and its last one when that differs; " | " between halves.
std::string describe_restarts(const RunningCapture& capture);

// The microphone's speech count: level windows at least 15 dB above its floor.
uint32_t speech_count(const std::array<int32_t, 121>& histogram);

}  // namespace vesk::capture
