/*
 * Turns the mixer track's counters and the marks kept in RunningCapture into a live status, and
 * notices when the sound stops and returns. describe_capture is the core: it copies what it needs
 * from the track in one short hold, compares that with what earlier passes left in RunningCapture,
 * and moves the marks on. A stall it announces stays open across passes until close_stall ends it,
 * on the next progress or at the stop. A pass may also start a background probe, whose answer
 * reaches a later pass through the shared PlayingRecord. capture_status runs one pass while
 * holding the state lock and copies the outcome out.
 */
#include "capture/status.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "capture/base_instant.h"
#include "capture/clocks.h"
#include "capture/lanes.h"
#include "capture/machine.h"
#include "capture/playing.h"
#include "capture/stall.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

constexpr double kProgressSec = 0.05;
constexpr double kStallSec = 3.0;
// A machine event shortly before makes a silence suspicious sooner: with an event 2 s ago, 0.8 s
// without progress is a stall, while without one it takes more than 3 s.
constexpr double kStallNearEventSec = 0.5;
constexpr double kEventNearSec = 5.0;
constexpr double kLiveSec = 3.0;
constexpr double kRecoveringSec = 20.0;
constexpr double kMicSilentSec = 20.0;
// Probing starts at 10 s of silence but is reported only after 30 s, which leaves the probes time
// to reach an answer that has been stable for 15 s.
constexpr double kElsewhereFromSec = 10.0;
constexpr double kElsewhereSilentSec = 30.0;
constexpr uint64_t kElsewhereFreshMs = 10'000;
constexpr uint64_t kElsewhereStableMs = 15'000;
constexpr double kSysProbeAfterSec = 300.0;
// A held peak of 1.0 that nothing louder replaces reads 1.0, then 0.55, then about 0.30 on
// successive passes.
constexpr float kPeakFall = 0.55f;
constexpr size_t kStallStories = 6;
// Compared with a strict greater-than in whole milliseconds, so the next probe is due from 5000 ms
// on, the same length as the window handed to the probe.
constexpr uint64_t kProbeDueMs = 4'999;
constexpr uint64_t kProbeWindowMs = 5'000;
constexpr int kSpeechAboveFloorDb = 15;

// What the story reads under the track's lock.
struct TrackReading {
  uint32_t mic_speech = 0;
  bool mic_heard = false;
  double mic_unheard_sec = 0;  // delivered since its first samples without carrying sound
  uint64_t mic_pos = 0, sys_pos = 0;
  uint64_t sys_heard = 0;
  float peak_all = 0, peak_mic = 0;
  uint64_t glues = 0;
  uint64_t rebuilds = 0;
  bool write_failing = false;
};

// Copies everything in one hold, so the positions and counters belong to the same moment. Without
// a track or its lock the reading stays all zero; the marks in describe_capture move only on
// larger values, so such a pass counts as no progress and does not set them back.
TrackReading read_track(RunningCapture& c, bool keep_levels) {
  TrackReading r;
  auto track = c.track ? c.track->lock() : std::nullopt;
  if (!track) return r;
  MixerTrack& t = **track;
  const HalfLane& mic = t.halves[0];
  const HalfLane& sys = t.halves[1];
  r.mic_speech = speech_count(mic.level_histogram);
  if (mic.first) {
    // Sound counts only when it ends past heard_from; anything heard up to that position leaves
    // the microphone unheard.
    r.mic_heard = mic.last_heard_end > mic.first->heard_from;
    if (!r.mic_heard && mic.end > mic.first->first_pos) r.mic_unheard_sec = double(mic.end - mic.first->first_pos) / kSampleRate;
  }
  r.mic_pos = mic.end;
  r.sys_pos = sys.end;
  r.sys_heard = sys.last_heard_end;
  r.peak_all = t.peak_all;
  r.peak_mic = t.peak_mic;
  // The peaks were copied above, so this pass still reports the full value and only the next one
  // sees the fall.
  if (!keep_levels) {
    t.peak_all *= kPeakFall;
    t.peak_mic *= kPeakFall;
  }
  r.glues = t.glues;
  r.rebuilds = t.rebuilds;
  r.write_failing = t.write_loss.has_value();
  return r;
}

// A pause clears running_since and a pending stop sets its flag; in both states missing progress
// is expected and must not be told as a stall.
bool runs(const RunningCapture& c) { return c.running_since.has_value() && !c.pending_stop; }

std::string went_text(const DownSpan& s) {
  if (s.went == DownSpan::Went::never) return "\u0432\u0435\u0441\u043a never went for it";
  return fmt::format("\u0432\u0435\u0441\u043a went for it {:.2f}s after it died", s.went_after_sec);
}

std::string span_text(const DownSpan& s) {
  const char* ending = "";
  if (s.ending == DownSpan::Ending::refused_again) ending = " until macOS refused it again, never back";
  if (s.ending == DownSpan::Ending::never_back_before_stop) ending = " until Reze, never back";
  return fmt::format("down {:.2f}s{}: silent {:.2f}s before the machine said so, {}, {:.2f}s opening replacements",
                     s.length_sec, ending, s.silent_sec, went_text(s), s.reopen_sec);
}

// What the probe's record holds, when it is a recent and settled answer.
std::optional<SoundElsewhere> playing_answer(PlayingRecord& record, const Clock& clock) {
  auto slot = record.slot.lock();
  if (!slot) return std::nullopt;
  const PlayingSlot& s = **slot;
  // An empty slot is no answer: nothing was found playing.
  if (!s.text || s.text->empty()) return std::nullopt;
  const uint64_t now = ms_since_base(clock);
  // The order test comes first because these are unsigned: a probe stamp later than now would wrap
  // to a huge age. With stable_since 20000, probed_at 36000 and now 44000, the answer is 8000 ms
  // old and was stable for 16000 ms, so it is given.
  const bool fresh = now >= s.probed_at_ms && now - s.probed_at_ms <= kElsewhereFreshMs;
  const bool settled = s.probed_at_ms >= s.stable_since_ms && s.probed_at_ms - s.stable_since_ms >= kElsewhereStableMs;
  if (!fresh || !settled) return std::nullopt;
  return SoundElsewhere{"app", *s.text};
}

}  // namespace

// The floor is the lowest bin that is not zero, and counting begins 15 bins above it: with a floor
// at bin 40, bins 55 to 120 are summed. An empty histogram, or a floor above bin 105, gives 0.
uint32_t speech_count(const std::array<int32_t, 121>& histogram) {
  size_t j = 0;
  while (j < histogram.size() && histogram[j] == 0) ++j;
  if (j == histogram.size()) return 0;
  uint32_t count = 0;
  for (size_t k = j + kSpeechAboveFloorDb; k < histogram.size(); ++k) count += uint32_t(std::max(histogram[k], 0));
  return count;
}

ordered_json halves_liveness_json(const HalvesLiveness& l) {
  ordered_json o = ordered_json::object();
  o["mic"] = l.mic;
  o["sys"] = l.sys;
  o["micLive"] = l.mic_live;
  o["sysLive"] = l.sys_live;
  o["micSilent"] = l.mic_silent;
  o["sysSilent"] = l.sys_silent;
  o["micEverHeard"] = l.mic_ever_heard;
  o["sysEverHeard"] = l.sys_ever_heard;
  o["sysHeardSec"] = l.sys_heard_sec;
  if (l.sys_elsewhere) {
    ordered_json e = ordered_json::object();
    e["kind"] = l.sys_elsewhere->kind;
    e["name"] = l.sys_elsewhere->name;
    o["sysElsewhere"] = std::move(e);
  } else {
    // The key is present even without an answer, as null, unlike the optional fields of
    // capture_status_json.
    o["sysElsewhere"] = nullptr;
  }
  o["micSpeechSec"] = l.mic_speech_sec;
  return o;
}

ordered_json capture_status_json(const CaptureStatus& s) {
  ordered_json o = ordered_json::object();
  o["recording"] = s.recording;
  if (s.split) o["split"] = true;
  o["paused"] = s.paused;
  o["elapsedSec"] = s.elapsed_sec;
  o["writtenSec"] = s.written_sec;
  o["level"] = s.level;
  o["micLevel"] = s.mic_level;
  o["stalled"] = s.stalled;
  o["recovering"] = s.recovering;
  o["pendingStop"] = s.pending_stop;
  o["sources"] = halves_liveness_json(s.sources);
  o["devices"] = serialize_device_fallback(s.devices);
  // These three are left out when absent, so a reader has to test for the key and not for null.
  if (s.meeting_id) o["meetingId"] = *s.meeting_id;
  if (s.started_at) o["startedAt"] = *s.started_at;
  if (s.path) o["path"] = *s.path;
  o["writeFailing"] = s.write_failing;
  return o;
}

CaptureStatus idle_capture_status() { return CaptureStatus{}; }

CaptureStory describe_capture(RunningCapture& c, bool keep_levels) {
  const Clock& clock = *c.time;
  // 1. The sleep first, so that nothing below counts it as silence.
  note_sleep(c);
  const Nanos now = clock.instant();

  // 2. One look at the track.
  const TrackReading r = read_track(c, keep_levels);

  // 3. A gap the mixer bridged by gluing a half back on: the machine stopped, and the capture
  // came back by itself.
  bool bridged = false;
  // glues only tells that a half was glued back since the last pass, so the seen count is stored
  // at once and the same glue is not taken for a new return next time.
  if (r.glues > c.glues_seen) {
    c.glues_seen = r.glues;
    bridged = true;
    const double gone = elapsed_seconds(c) - c.stall_from_sec;
    if (!c.stall_noted && gone > kStallSec) {
      // Marking the stall as noted lets close_stall below run in full and give the track its gap.
      // No story index is set here, so no text is added to the stall stories.
      c.stall_noted = true;
      c.stalls += 1;
      diag(fmt::format("the machine stopped for {:.0f}s and capture came back on its own", gone));
    }
  }

  // 4. Progress.
  const double written = double(std::max(r.mic_pos, r.sys_pos)) / kSampleRate;
  // While the capture moves to another device, a rebuild newer than the one remembered at the
  // switch counts as the return, even before the written length has grown.
  const bool switch_over = c.switching && c.switch_generation && r.rebuilds > *c.switch_generation;
  // The seen length moves only when this branch is taken, so small growth adds up: from 12.00 s,
  // 12.03 s is not yet progress but 12.06 s is. The length is that of the half that got further,
  // so one half alone keeps the recording going.
  if (written > c.written_seen_sec + kProgressSec || bridged || switch_over) {
    c.written_seen_sec = written;
    // Has to come before the next lines: close_stall reads switching to choose the wording and the
    // tally, and measures the length from stall_from_sec, which is moved to the present below.
    close_stall(c, false);
    if (switch_over) c.switching = false;
    c.progress_at = now;
    c.stall_from_sec = std::max(elapsed_seconds(c), 0.0);
    // Progress after rebuilds made for a stall counts as one recovered restart, however many
    // attempts it took.
    if (c.consecutive_stall_rebuilds > 0) {
      c.restarts_recovered += 1;
      c.consecutive_stall_rebuilds = 0;
    }
  }

  // 5–7. A stall: no progress for longer than the threshold while the recording runs.
  CaptureStory story;
  story.written_sec = written;
  story.since_progress_sec = seconds_between(c.progress_at, now);
  const uint64_t event_stamp = c.machine_events ? c.machine_events->last_event_ms.load(std::memory_order_acquire) : 0;
  const auto since_event = seconds_since_machine_event(event_stamp, clock);
  const double threshold = since_event && *since_event <= kEventNearSec ? kStallNearEventSec : kStallSec;
  story.stalled = runs(c) && story.since_progress_sec > threshold;
  // story.stalled stays true on later passes, while stall_noted lets the counting and the wording
  // happen once per stall.
  if (story.stalled && !c.stall_noted) {
    c.stall_noted = true;
    const std::string events = c.machine_events ? describe_machine_events(*c.machine_events) : std::string();
    std::string text;
    // A switch silences the capture on purpose, so it gets a story but is not added to the stall
    // count.
    if (c.switching) {
      text = "\u0432\u0435\u0441\u043a took the capture down for a device that was chosen";
      if (!events.empty()) text += "; " + events;
    } else {
      c.stalls += 1;
      text = events.empty() ? "the machine announced nothing" : events;
    }
    const std::string told =
        fmt::format("{:.1f}s in, {:.1f}s silent \u2014 {}", elapsed_seconds(c), story.since_progress_sec, text);
    diag("the sound stopped: " + told);
    // Both vectors grow together, so one index finds a stall's story and the names playing at its
    // start. From the seventh stall on only a counter grows, and the index is cleared so that the
    // ending is not appended to an older story.
    if (c.stall_texts.size() < kStallStories) {
      c.stall_texts.push_back(told);
      c.stall_playing.emplace_back();
      c.stall_index = c.stall_texts.size() - 1;
    } else {
      c.more_stalls += 1;
      c.stall_index.reset();
    }
    c.pending_stall_mark = c.stall_index;
  }

  // 8–9. Which half grew, and which is live.
  if (r.mic_pos > c.mic_pos_seen) {
    c.mic_pos_seen = r.mic_pos;
    c.mic_advanced_at = now;
  }
  if (r.sys_pos > c.sys_pos_seen) {
    c.sys_pos_seen = r.sys_pos;
    c.sys_advanced_at = now;
  }
  HalvesLiveness& live = story.sources;
  live.mic = c.mic_on;
  live.sys = c.sys_on;
  const bool running = runs(c);
  // While paused or stopping no half is expected to grow, so a half that is switched on is shown
  // as live.
  if (running) {
    live.mic_live = c.mic_on && seconds_between(c.mic_advanced_at, now) <= kLiveSec;
    live.sys_live = c.sys_on && seconds_between(c.sys_advanced_at, now) <= kLiveSec;
  } else {
    live.mic_live = c.mic_on;
    live.sys_live = c.sys_on;
  }

  // 10. What plays elsewhere while the meeting's sound is silent.
  if (!running || !c.halves) {
    // A fresh record drops answers from before the pause. A probe still running holds its own
    // share of the old record and writes there, not into this one.
    c.playing = std::make_shared<PlayingRecord>();
  } else if (live.sys_live) {
    // The distance from the last heard sound to the end of what was delivered. Silence here means
    // packets that arrive without sound; a half that delivers nothing is not live and does not
    // reach this branch.
    const double silent = double(r.sys_pos > r.sys_heard ? r.sys_pos - r.sys_heard : 0) / kSampleRate;
    if (silent >= kElsewhereFromSec) {
      start_playing_probe(c);
      if (silent > kElsewhereSilentSec) live.sys_elsewhere = playing_answer(*c.playing, clock);
    }
  }

  // 11. Whether the story asked a probe because the meeting's sound never carried sound.
  const bool sys_heard = r.sys_heard > 0;
  // Once a probe was asked, the flag holds through later passes and pauses until the meeting's
  // sound is heard, which clears it.
  if (!running || !c.halves || sys_heard || c.sys_probe_asked) {
    c.sys_probe_asked = !sys_heard && ((running && c.halves) || c.sys_probe_asked);
  } else if (double(r.sys_pos) / kSampleRate > kSysProbeAfterSec) {
    // The flag records whether a probe really started, so when one is not yet due or still in
    // flight, the next pass tries again.
    c.sys_probe_asked = start_playing_probe(c);
  } else {
    c.sys_probe_asked = false;
  }

  // 12. The rest of the liveness, and the levels.
  live.mic_ever_heard = r.mic_heard;
  live.sys_ever_heard = sys_heard;
  live.sys_heard_sec = double(r.sys_heard) / kSampleRate;
  live.mic_speech_sec = r.mic_speech;
  // A microphone that was heard even once is not called silent again, however long the quiet
  // lasts.
  live.mic_silent = running && live.mic_live && !r.mic_heard && r.mic_unheard_sec > kMicSilentSec;
  // Needs the long wait behind sys_probe_asked, and gives way when the sound was found playing
  // elsewhere.
  live.sys_silent = running && live.sys_live && !live.sys_elsewhere && c.sys_probe_asked;
  story.recovering = story.since_progress_sec < kRecoveringSec;
  story.rebuilds = r.rebuilds;
  story.write_failing = r.write_failing;
  story.level = std::min(double(r.peak_all), 1.0);
  story.mic_level = std::min(double(r.peak_mic), 1.0);
  return story;
}

Result<CaptureStatus> capture_status(shell::App& app) {
  CaptureState& state = app.state<CaptureState>();
  // Probes handed over by earlier polls and stops are joined here, without the state lock,
  // once they have ended.
  state.old_probes->join_ended();
  // Held until the return, because the pass changes marks inside the capture that the watchdog and
  // the stop also use.
  auto locked = state.running.lock();
  if (!locked) return fail(kStatePoisoned);
  if (!(*locked)->has_value()) return idle_capture_status();
  RunningCapture& c = ***locked;
  // A split capture keeps its peaks, so polling does not lower them.
  const CaptureStory story = describe_capture(c, c.split);
  CaptureStatus s;
  s.sources = story.sources;
  s.written_sec = story.written_sec;
  s.level = story.level;
  s.mic_level = story.mic_level;
  s.stalled = story.stalled;
  s.recovering = story.recovering;
  s.elapsed_sec = elapsed_seconds(c);  // after the story, so a sleep it just counted is out
  s.devices = c.devices;
  s.meeting_id = c.meeting_id;
  s.path = c.path;
  s.started_at = c.started_at;
  s.recording = !c.pending_stop;
  s.split = c.split;
  s.paused = !c.running_since.has_value();
  s.pending_stop = c.pending_stop;
  s.write_failing = story.write_failing;
  return s;
}

// Does nothing unless a stall is noted, so it can be called on any progress, and a second call is
// harmless. It clears the stall's fields before returning, leaving the next stall to start from
// nothing.
void close_stall(RunningCapture& c, bool at_stop) {
  if (!c.stall_noted) return;
  c.stall_noted = false;
  const double length = std::max(elapsed_seconds(c) - c.stall_from_sec, 0.0);
  std::string ending;
  const RebuildTiming timing{c.stall_rebuilds.stop_sec, std::nullopt, c.stall_rebuilds.start_sec,
                             c.stall_rebuilds.count, std::nullopt};
  if (c.switching) {
    // Time lost to a chosen switch has its own total and stays out of back_worst_sec, which
    // measures returns after a rebuild.
    c.switch_lost_sec += length;
    if (at_stop) {
      ending = fmt::format(" \u2014 still gone {:.2f}s later, when the meeting ended", length);
    } else {
      ending = fmt::format(
          " \u2014 \u0432\u0435\u0441\u043a was moving the capture onto the device that was chosen; back {:.2f}s later",
          length);
      last_machine_word(ending, timing);
    }
  } else if (at_stop) {
    ending = fmt::format(" \u2014 still gone {:.2f}s later, when the meeting ended", length);
  } else if (c.first_stall_rebuild_sec) {
    // Takes the wait before the first rebuild out of the length. With a stall from 100 s, a
    // rebuild at 104 s and sound at 106.5 s, the length is 6.5 s and x is 2.5 s.
    const double x = std::max(length - std::max(*c.first_stall_rebuild_sec - c.stall_from_sec, 0.0), 0.0);
    ending = fmt::format(" \u2014 back {:.2f}s after \u0432\u0435\u0441\u043a went for it", x);
    last_machine_word(ending, timing);
    c.back_worst_sec = std::max(c.back_worst_sec, x);
    if (c.sound_return_sec)
      c.slowest_sound_sec = std::max(*c.sound_return_sec, c.slowest_sound_sec.value_or(*c.sound_return_sec));
  } else {
    ending = fmt::format(" \u2014 back {:.2f}s later, without \u0432\u0435\u0441\u043a doing anything", length);
  }
  if (c.stall_index && *c.stall_index < c.stall_texts.size()) c.stall_texts[*c.stall_index] += ending;
  c.stall_index.reset();
  c.first_stall_rebuild_sec.reset();
  c.stall_rebuilds = {};

  // The track's lock is taken anew here, so a caller must have let go of it first; read_track has
  // done so by the time describe_capture arrives. A stall of zero length leaves no gap.
  if (length > 0 && c.track)
    if (auto track = c.track->lock()) (*track)->note_gap(c.stall_from_sec, length);
}

bool start_playing_probe(RunningCapture& c) {
  if (!c.playing) return false;
  PlayingRecord& record = *c.playing;
  const uint64_t now = ms_since_base(*c.time);
  const uint64_t last = record.last_probe_ms.load(std::memory_order_acquire);
  // Zero means no probe has started yet on this record. The order test keeps the unsigned
  // difference from wrapping when the stamp lies ahead of now.
  const bool due = last == 0 || (now >= last && now - last > kProbeDueMs);
  if (!due) return false;
  uint8_t idle = 0;
  // Swapping 0 for 1 in one step lets a single caller through, even if the record is shared with a
  // probe that is still running.
  if (!record.probe_in_flight.compare_exchange_strong(idle, 1, std::memory_order_seq_cst)) return false;
  // The previous probe may belong to a record a pause replaced and still be enumerating: it
  // is handed over, never waited for under the state lock.
  c.old_probes->hand_off(std::move(c.playing_probe), std::move(c.playing_probe_done));
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread gets its own shares of the record and the done flag, so it can outlive a replaced
  // record or a capture that is already released.
  auto spawned = spawn_named("vesk-playing", [ports = c.ports, share = c.playing, done] {
    playing_probe_thread(ports, share, kProbeWindowMs);
    // Set as the thread's last step, which tells whoever holds the handed-over probe that joining
    // it will hardly wait.
    done->store(true, std::memory_order_release);
  });
  if (!spawned) {
    // No thread exists to end this probe, so the flag is put back here; otherwise every later call
    // on this record would be refused.
    record.probe_in_flight.store(0, std::memory_order_release);
    return false;
  }
  c.playing_probe = std::move(*spawned);
  c.playing_probe_done = std::move(done);
  return true;
}

void store_playing(RunningCapture& c, size_t index, const std::vector<std::string>& names) {
  // An index past the kept stories is ignored, and an empty list leaves names stored earlier as
  // they are.
  if (names.empty() || index >= c.stall_playing.size()) return;
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
  c.stall_playing[index] = std::move(joined);
}

std::string stall_playing_text(const RunningCapture& c) {
  std::string out;
  for (size_t i = 0; i < c.stall_playing.size(); ++i) {
    if (c.stall_playing[i].empty()) continue;
    if (!out.empty()) out += " | ";
    // The number is the stall's place among the kept stories, so skipped stalls leave holes: names
    // for the first and third give "1: A | 3: B".
    out += fmt::format("{}: {}", i + 1, c.stall_playing[i]);
  }
  return out;
}

// With this empty answer describe_capture words a stall outside a switch as "the machine announced
// nothing".
std::string describe_machine_events(MachineEvents&) { return {}; }

std::string describe_restarts(const RunningCapture& c) {
  std::string out;
  const std::pair<const char*, const std::optional<DownSpan>*> halves[] = {
      {"microphone", &c.mic_down_longest}, {"meeting's sound", &c.sys_down_longest}};
  const std::optional<DownSpan>* lasts[] = {&c.mic_down_last, &c.sys_down_last};
  for (size_t half = 0; half < 2; ++half) {
    const auto& longest = *halves[half].second;
    // A half without a longest span is left out altogether; its last span is not looked at.
    if (!longest) continue;
    std::string part = fmt::format("{} {}", halves[half].first, span_text(*longest));
    const auto& last = *lasts[half];
    // After a single outage the longest and the last span are equal, and this test keeps it from
    // being told twice.
    if (last && !(*last == *longest)) part += "; then " + span_text(*last);
    if (!out.empty()) out += " | ";
    out += part;
  }
  return out;
}

}  // namespace vesk::capture
