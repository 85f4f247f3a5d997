#include "capture/stop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "capture/closing_files.h"
#include "capture/clocks.h"
#include "capture/lanes.h"
#include "capture/machine.h"
#include "capture/probe.h"
#include "capture/stall.h"
#include "capture/state.h"
#include "capture/status.h"

namespace vesk::capture {

namespace {

constexpr size_t kSpeechAboveFloorBins = 15;

// A float the page can read: JSON has no NaN or infinity, so those go out as null.
ordered_json number(double v) { return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr); }
ordered_json number(const std::optional<double>& v) { return v ? number(*v) : ordered_json(nullptr); }
double widened(double v) { return double(float(v)); }

std::string stall_heard_text(const RunningCapture& c) {
  std::string out;
  for (const auto& story : c.stall_texts) {
    if (!out.empty()) out += " | ";
    out += story;
  }
  if (c.more_stalls > 0) out += fmt::format(" | and {} more stall(s)", c.more_stalls);
  return out;
}

RecordingSummary build_summary(const RunningCapture& c, TrackSummary track, double wall_clock_sec,
                               SpeechAndFloor mic_speech, bool sys_heard) {
  RecordingSummary s;
  s.track = std::move(track);
  s.wall_clock_sec = wall_clock_sec;
  s.paused_sec = c.paused_sec;
  s.pauses = c.pauses;
  s.slept_sec = c.clock.slept_sec;
  s.sleeps = c.clock.sleeps;
  s.stalls = c.stalls;
  s.halves_died = c.halves_died;
  s.halves_back = c.halves_back;
  s.restarts = c.restarts;
  s.restarts_recovered = c.restarts_recovered;
  s.device_changes = c.device_changes;
  s.switches = c.switches;
  s.switch_lost_sec = c.switch_lost_sec;
  s.last_restart_error = c.last_restart_error.value_or("");
  s.stall_heard = stall_heard_text(c);
  s.stall_playing = stall_playing_text(c);
  s.back_worst_sec = c.back_worst_sec;
  s.slowest_sound_sec = c.slowest_sound_sec;
  if (c.mic_down_longest) {
    s.mic_down_sec = c.mic_down_longest->length_sec;
    s.mic_reopen_sec = c.mic_down_longest->reopen_sec;
  }
  if (c.sys_down_longest) {
    s.sys_down_sec = c.sys_down_longest->length_sec;
    s.sys_reopen_sec = c.sys_down_longest->reopen_sec;
  }
  s.half_back = describe_restarts(c);
  s.source = c.source;
  s.microphone = c.mic_on;
  s.system = c.sys_on;
  s.mic_speech = mic_speech;
  s.sys_heard = sys_heard;
  return s;
}

// A finish that could not write is a failure (no summary may promise audio that is not there),
// but the page is told what the failure cost: how much of the recording is lost, all of it
// when nothing but the headers reached the disk.
std::string lost_writing_text(const MixerTrack& t, const std::string& error) {
  // What the halves delivered up to the stop, also what the failed write never encoded.
  const uint64_t end = std::max(t.encoded, t.end_mark.value_or(std::max(t.halves[0].end, t.halves[1].end)));
  const double recorded = double(end - std::min(end, t.piece ? t.piece->piece_start : uint64_t(0))) / kSampleRate;
  double on_disk = 0;
  if (auto probed = probe_recording_file(t.path); probed.ok() && probed->has_value())
    on_disk = (*probed)->duration_sec;
  if (!(on_disk > 0))
    return fmt::format("{}: nothing of the recording could be written ({:.1f} s lost)", error, recorded);
  return fmt::format("{}: the end of the recording could not be written ({:.1f} s lost)", error,
                     std::max(recorded - on_disk, 0.0));
}

}  // namespace

SpeechAndFloor speech_and_floor_db(const std::array<int32_t, 121>& histogram) {
  size_t j = 0;
  while (j < histogram.size() && histogram[j] <= 0) ++j;
  if (j == histogram.size()) return {};
  SpeechAndFloor r;
  r.floor_db = float(int(j) - 120);
  uint64_t count = 0;
  for (size_t k = j + kSpeechAboveFloorBins; k < histogram.size(); ++k) count += uint64_t(std::max(histogram[k], 0));
  r.count = uint32_t(count);
  if (count == 0) return r;
  const uint64_t target = std::min<uint64_t>(count, uint64_t(std::floor(0.9 * double(count))) + 1);
  uint64_t sum = 0;
  for (size_t k = j + kSpeechAboveFloorBins; k < histogram.size(); ++k) {
    sum += uint64_t(std::max(histogram[k], 0));
    if (sum >= target) {
      r.speech_db = float(int(k) - 120);
      break;
    }
  }
  return r;
}

ordered_json recording_summary_json(const RecordingSummary& s) {
  const TrackSummary& t = s.track;
  ordered_json gaps = ordered_json::array();
  for (const auto& g : t.gaps_at) gaps.push_back(ordered_json::array({number(g.at_sec), number(g.length_sec)}));
  ordered_json o = ordered_json::object();
  o["path"] = t.path;
  o["fileDurationSec"] = number(t.file_duration_sec);
  o["wallClockSec"] = number(s.wall_clock_sec);
  o["pausedSec"] = number(s.paused_sec);
  o["pauses"] = s.pauses;
  o["sleptSec"] = number(s.slept_sec);
  o["sleeps"] = s.sleeps;
  o["lostSec"] = number(t.lost_sec);
  o["bytes"] = t.bytes;
  o["stalls"] = s.stalls;
  o["halvesDied"] = s.halves_died;
  o["halvesBack"] = s.halves_back;
  o["restarts"] = s.restarts;
  o["restartsRecovered"] = s.restarts_recovered;
  o["gaps"] = t.gaps;
  o["longestGapSec"] = number(t.longest_gap_sec);
  o["gapsAt"] = std::move(gaps);
  o["micSec"] = number(t.mic_sec);
  o["sysSec"] = number(t.sys_sec);
  o["micLateSec"] = number(t.mic_late_sec);
  o["sysLateSec"] = number(t.sys_late_sec);
  o["reanchors"] = uint32_t(t.reanchors);
  o["micRate"] = t.mic_rate;
  o["positionsCounted"] = t.positions_counted;
  o["clocksRefused"] = t.clocks_refused;
  o["deviceChanges"] = s.device_changes;
  o["switches"] = s.switches;
  o["switchLostSec"] = number(s.switch_lost_sec);
  o["lastRestartError"] = s.last_restart_error;
  o["stallHeard"] = s.stall_heard;
  o["stallPlaying"] = s.stall_playing;
  o["backWorstSec"] = number(s.back_worst_sec);
  o["slowestSoundSec"] = number(s.slowest_sound_sec);
  o["micDownSec"] = number(s.mic_down_sec);
  o["sysDownSec"] = number(s.sys_down_sec);
  o["micReopenSec"] = number(s.mic_reopen_sec);
  o["sysReopenSec"] = number(s.sys_reopen_sec);
  o["halfBack"] = s.half_back;
  o["mime"] = "audio/ogg";
  o["micBuffers"] = t.mic_buffers;
  o["sysBuffers"] = t.sys_buffers;
  o["micLost"] = t.mic_lost;
  o["sysLost"] = t.sys_lost;
  o["micMeanDb"] = number(widened(t.mic_mean_db));
  o["micPeakDb"] = number(widened(t.mic_peak_db));
  o["sysMeanDb"] = number(widened(t.sys_mean_db));
  o["sysPeakDb"] = number(widened(t.sys_peak_db));
  o["source"] = s.source;
  o["microphone"] = s.microphone;
  o["system"] = s.system;
  o["micSpeechDb"] = number(double(s.mic_speech.speech_db));
  o["micFloorDb"] = number(double(s.mic_speech.floor_db));
  o["micSpeechSec"] = s.mic_speech.count;
  o["sysHeard"] = s.sys_heard;
  o["micSoundSec"] = uint32_t(std::max(t.mic_sound_sec, 0));
  o["sysSoundSec"] = uint32_t(std::max(t.sys_sound_sec, 0));
  o["sysPath"] = t.sys_path;
  o["os"] = s.os;
  o["outputs"] = s.outputs;
  return o;
}

namespace {

// Moves the running capture out of the state, the state lock held by the caller.
std::optional<RunningCapture> take_running(std::optional<RunningCapture>& slot) {
  std::optional<RunningCapture> taken = std::move(slot);
  slot.reset();
  // Still under the state lock: the orphan listing sees the file as running or closing,
  // never as left behind.
  hold_closing_file(taken->path);
  return taken;
}

// Brings a capture taken out of the state to rest and answers its summary.
Result<RecordingSummary> finish_stop(std::optional<RunningCapture>& taken) {
  RunningCapture& c = *taken;
  // Whatever ends the stop, the path leaves the closing list and the record goes (its halves,
  // track handle, machine events and playing record with it).
  struct Release {
    std::optional<RunningCapture>& record;
    std::string path;
    ~Release() {
      forget_capture_files(path);
      record.reset();
    }
  } release{taken, c.path};
  // A what-is-playing probe may be inside a slow enumeration: the answer does not wait for it.
  c.old_probes->hand_off(std::move(c.playing_probe), std::move(c.playing_probe_done));

  // The half loops take the mixer lock for every packet, so it is let go before their join.
  if (auto mixer = c.track->lock()) (*mixer)->mark_track_end();
  // The last look at the halves reads their failure reports, so they go only after it: a half
  // that died since the watchdog's last pass is still counted, worded and given its down span.
  if (c.halves) join_half(*c.halves);
  check_stall(c);
  c.halves.reset();
  close_clocks(c, c.time->instant());
  const double wall_clock_sec = elapsed_seconds(c);
  (void)describe_capture(c, true);
  close_stall(c, true);

  SpeechAndFloor mic_speech;
  bool sys_heard = false;
  TrackSummary track;
  {
    auto mixer = c.track->lock();
    if (!mixer) return fail(kMixerPoisoned);
    MixerTrack& t = **mixer;
    mic_speech = speech_and_floor_db(t.halves[0].level_histogram);
    sys_heard = t.halves[1].last_heard_end != 0;
    auto finished = t.finish_meeting_track();
    if (!finished) return fail(lost_writing_text(t, finished.error()));
    track = std::move(*finished);
  }

  RecordingSummary summary = build_summary(c, std::move(track), wall_clock_sec, mic_speech, sys_heard);
  summary.os = windows_version_text(registry_of(c.ports));
  summary.outputs = describe_outputs(c.ports.audio, *c.time);
  return summary;
}

}  // namespace

Result<RecordingSummary> stop_capture(shell::App& app) {
  std::optional<RunningCapture> taken;
  {
    auto running = app.state<CaptureState>().running.lock();
    if (!running) return fail(kStatePoisoned);
    if (!(*running)->has_value()) return fail(kNothingRecording);
    taken = take_running(**running);
  }
  return finish_stop(taken);
}

Result<std::optional<RecordingSummary>> stop_capture_if(shell::App& app, uint64_t serial) {
  std::optional<RunningCapture> taken;
  {
    // The serial is compared and the capture taken in one hold, so a recording started in
    // between is never the one stopped.
    auto running = app.state<CaptureState>().running.lock();
    if (!running) return fail(kStatePoisoned);
    if (!(*running)->has_value() || (**running)->serial != serial) return std::optional<RecordingSummary>();
    taken = take_running(**running);
  }
  auto summary = finish_stop(taken);
  if (!summary) return std::move(summary).take_error();
  return std::optional<RecordingSummary>(std::move(*summary));
}

}  // namespace vesk::capture
