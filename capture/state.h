// The capture plugin's state: at most one running meeting capture behind one lock, and the
// installing-update gate that keeps a recording from starting while an update replaces the
// program.
//
// Lock order: `CaptureState` before the halves' failure slots, before the track's mixer lock,
// before the closing-files lock and before the `playing` record's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/device_fallback.h"
#include "capture/half_report.h"
#include "capture/half_threads.h"
#include "capture/machine_events.h"
#include "capture/playing.h"
#include "capture/ports.h"
#include "capture/shared_mixer.h"
#include "common/clock.h"
#include "common/lock.h"
#include "common/threads.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// What every function that finds the state lock poisoned answers: a holder failed while it
// changed the capture, so nothing about it can be trusted.
inline constexpr const char* kStatePoisoned = "capture state lock was poisoned";

// One half's time without sound delivery. The stall detection calls the same record its
// down-span: `went` is whether it was taken down and `went_after_sec` its "down until
// take-down", `silent_sec` its "silent before", `reopen_sec` its "rebuild seconds", and
// while the span is open `length_sec` holds its "down second".
struct DownSpan {
  enum class Went : uint8_t { never, after };
  enum class Ending : uint8_t { none, refused_again, never_back_before_stop };
  Went went = Went::never;
  double went_after_sec = 0;
  double length_sec = 0;  // open: recorded seconds when it opened; closed: its length
  double silent_sec = 0;
  double reopen_sec = 0;
  Ending ending = Ending::none;

  bool operator==(const DownSpan&) const = default;
};

// The last sleep-detection stamp and the slept totals.
struct WallClockStamp {
  bool valid = false;
  double unbiased_sec = 0;  // seconds of time that stops while the machine sleeps
  Nanos instant{0};
  double recorded_at_stamp = 0;
  double slept_sec = 0;
  uint32_t sleeps = 0;
};

// One half's health as the stall detection books it.
struct HalfHealth {
  bool down = false;
  std::optional<Nanos> down_at;
  std::optional<HalfFailure> failure;  // the one that declared it down
  uint32_t re_deaths = 0;
  std::optional<Nanos> probe_rebuild_at;  // the watchdog rebuilt because a probe found it able to open
};

// The rebuilds the watchdog made during the stall now open.
struct StallRebuilds {
  uint32_t count = 0;
  double stop_sec = 0;
  double start_sec = 0;
  std::optional<double> machine_event_sec;  // seconds since the machine's last device event, at the first
};

// What the halves are to open; a device choice replaces an id, the watchdog reopens from it.
struct CaptureRequest {
  std::optional<std::string> source_id;
  std::optional<std::string> mic_uid;
  std::optional<std::string> output_uid;
  bool microphone = false;
  bool system = false;
};

struct RunningCapture {
  // Identity and request.
  std::string path;
  std::optional<std::string> meeting_id;
  std::string source;       // the source id, or "system"
  uint64_t started_at = 0;  // Unix ms
  uint64_t serial = 0;      // threads outside the lock compare it to know the capture is the same
  bool split = false;       // numbered all-day pieces
  CaptureRequest request;
  std::optional<std::string> open_mic_uid, open_output_uid;
  DeviceFallback devices;
  bool mic_on = false, sys_on = false;
  bool switch_mic = false, switch_output = false;

  // Engine handles. Dropping the record stops and joins the halves still present.
  std::optional<Halves> halves;
  SharedMixer track;
  std::shared_ptr<MachineEvents> machine_events;
  std::shared_ptr<PlayingRecord> playing;

  // Clocks, all on `time`.
  Clock* time = &system_clock();
  Nanos opened_at{0};
  std::optional<Nanos> running_since;
  std::optional<Nanos> paused_since;
  double running_sec = 0;
  double paused_sec = 0;
  uint32_t pauses = 0;
  Nanos progress_at{0};
  Nanos mic_advanced_at{0}, sys_advanced_at{0};
  WallClockStamp clock;
  bool clocks_closed = false;
  bool pending_stop = false;  // the tray's stop halted it; the pages are to stop it

  // Health, kept by the watchdog and the stall detection.
  std::optional<DownSpan> mic_down, sys_down;
  std::optional<DownSpan> mic_down_longest, sys_down_longest;
  std::optional<DownSpan> mic_down_last, sys_down_last;
  std::optional<double> slowest_sound_sec;
  uint32_t stalls = 0;
  uint32_t restarts = 0, restarts_recovered = 0;
  uint32_t device_changes = 0, switches = 0;
  uint32_t halves_died = 0, halves_back = 0;
  double switch_lost_sec = 0;
  double back_worst_sec = 0;
  std::optional<std::string> last_restart_error;
  std::vector<std::string> stall_texts;    // at most 6
  std::vector<std::string> stall_playing;  // one per story
  uint32_t more_stalls = 0;
  bool stall_noted = false;
  double stall_from_sec = 0;
  std::optional<size_t> stall_index;
  bool switching = false;
  bool sys_probe_asked = false;

  // The watchdog's bookkeeping that the stall rules read.
  HalfHealth mic_health, sys_health;
  bool rebuilding = false;
  std::optional<Nanos> last_rebuild_at;
  uint32_t consecutive_stall_rebuilds = 0;  // above 0: a restart waits for its recovery
  std::optional<uint64_t> switch_generation;  // the mixer's rebuild count when a device switch began
  std::optional<double> first_stall_rebuild_sec;  // recorded seconds when it went for the open stall
  StallRebuilds stall_rebuilds;
  std::optional<double> sound_return_sec;  // nothing measures it yet
  // The story entry of the stall just announced: the next nothing-delivered rebuild takes it
  // to ask what was playing.
  std::optional<size_t> pending_stall_mark;

  // What the status story saw last.
  uint64_t glues_seen = 0;
  double written_seen_sec = 0;
  uint64_t mic_pos_seen = 0, sys_pos_seen = 0;

  // The what-is-playing probe's thread; it holds its own share of `playing` and sets its done
  // flag when its body has returned. The next probe, and the stop, hand it over to
  // `old_probes` rather than wait for a slow enumeration under the state lock. A record made
  // without a capture state owns a list of its own, joined when the record goes.
  CapturePorts ports;
  NamedThread playing_probe;
  std::shared_ptr<std::atomic<bool>> playing_probe_done;
  std::shared_ptr<PlayingProbes> old_probes = std::make_shared<PlayingProbes>();
};

struct CaptureState {
  static constexpr const char* kStateName = "CaptureState";
  Guarded<std::optional<RunningCapture>> running;
  // The probe threads the captures handed over; joined outside the lock above, and all of
  // them when the state goes.
  std::shared_ptr<PlayingProbes> old_probes = std::make_shared<PlayingProbes>();
  // The installing-update gate. Its claim runs under the lock above, so a claim and a start
  // exclude each other; every read and write is sequentially consistent.
  std::atomic<bool> installing_update{false};
};

// Sets the gate only while no capture runs and it was not set; answers whether this call set
// it. A poisoned state lock answers false.
bool claim_update_install(shell::App& app);
// Reads the gate without the state lock, so the start may ask it while holding that lock.
bool is_installing_update(shell::App& app);
void clear_installing_update(shell::App& app);

}  // namespace vesk::capture
