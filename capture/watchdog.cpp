/*
 * Keeps a recording going when its halves fail, stall or must move to other devices. The thread
 * parks for a tick, then makes one pass under the capture-state lock: it describes the capture,
 * collects a probe's verdict and decides whether to rebuild. A rebuild takes the halves down and
 * copies what it needs into a plan, releases the lock to open new halves, then locks again to
 * settle them on the capture with the same serial. Probes and playing questions run on threads of
 * their own, so a slow answer does not hold up a pass. Those threads are joined before the
 * watchdog's own thread returns.
 */
#include "capture/watchdog.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "capture/clocks.h"
#include "capture/path_text.h"
#include "capture/playing.h"
#include "capture/status.h"
#include "capture/watchdog_cell.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

constexpr Nanos kTick = std::chrono::milliseconds(500);
// The shorter tick applies up to and including 5 seconds after a machine event: at 5.0 s the
// thread parks for 100 ms, at 5.1 s for 500 ms again.
constexpr Nanos kTickNearEvent = std::chrono::milliseconds(100);
constexpr double kEventNearSec = 5.0;

std::optional<std::string> program_path(const shell::App& app) {
  std::string path = path_text(app.executable());
  if (path.empty()) return std::nullopt;
  return path;
}

const char* missing_text(HalfErrorKind kind) {
  switch (kind) {
    case HalfErrorKind::no_device:
      return "Some(NoDevice)";
    case HalfErrorKind::denied:
      return "Some(Denied)";
    case HalfErrorKind::failed:
      return "Some(Failed)";
    case HalfErrorKind::none:
      break;
  }
  return "None";
}

const char* yes_no(bool v) { return v ? "true" : "false"; }

uint64_t machine_event_stamp(const RunningCapture& c) {
  return c.machine_events ? c.machine_events->last_event_ms.load(std::memory_order_acquire) : 0;
}

// How long the thread parks before its next pass; none when the state lock is poisoned.
std::optional<Nanos> watchdog_tick(shell::App& app) {
  // The lock ends with this function, so the thread parks without holding the capture state. With
  // no capture running, the ordinary tick is used.
  auto running = app.state<CaptureState>().running.lock();
  if (!running) return std::nullopt;
  if (!(*running)->has_value()) return kTick;
  const RunningCapture& c = ***running;
  const auto since = seconds_since_machine_event(machine_event_stamp(c), *c.time);
  return since && *since <= kEventNearSec ? kTickNearEvent : kTick;
}

// "vesk-capture-playing" threads that have returned are joined; the others stay listed.
void join_finished_playing(WatchdogState& w) {
  // The acquire load pairs with the release store at the end of the thread's body, so the join has
  // only the thread's last steps to wait for. A question still being answered stays in the list
  // and is looked at again on the next pass.
  std::erase_if(w.playing, [](PlayingAsk& ask) {
    if (!ask.done->load(std::memory_order_acquire)) return false;
    ask.thread.join();
    return true;
  });
}

void spawn_playing_ask(shell::App& app, WatchdogState& w, uint64_t serial, size_t mark) {
  // Shared by the thread and the list entry, so the flag outlives whichever of the two goes first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto spawned = spawn_named("vesk-capture-playing", [&app, serial, mark, done] {
    ask_what_was_playing(app, serial, mark);
    done->store(true, std::memory_order_release);
  });
  if (!spawned) {
    diag("nobody could be sent to ask what was playing");
    return;
  }
  w.playing.push_back(PlayingAsk{std::move(*spawned), std::move(done)});
}

// Steps 11.1 to 11.3 of a pass: the marks, the counts and the line of the rebuild's kind.
void book_rebuild_start(shell::App& app, WatchdogState& w, RunningCapture& c, const CaptureStory& snapshot,
                        RebuildKind kind, const std::optional<HalfPair>& due) {
  // Stays set while the lock is released for the reopen; settle_rebuild clears it if the same
  // capture is still there.
  c.rebuilding = true;
  c.switch_mic = false;
  c.switch_output = false;
  // Kept from the first stalled rebuild of the capture; later ones leave it alone.
  if (snapshot.stalled && !c.first_stall_rebuild_sec) c.first_stall_rebuild_sec = elapsed_seconds(c);
  const Nanos now = c.time->instant();
  switch (kind) {
    case RebuildKind::device_choice:
      c.switches += 1;
      if (!c.stall_noted && !snapshot.stalled) c.switch_generation = snapshot.rebuilds;
      diag(fmt::format(
          "a device was chosen while the meeting was running \u2014 rebuilding onto it                  (mic {}, "
          "output {})",
          optional_id_text(c.request.mic_uid), optional_id_text(c.request.output_uid)));
      break;
    case RebuildKind::probe_ready:
      // Only a half that was due is stamped, so the other half's record of its last probe rebuild
      // is unchanged.
      if (due && (*due)[0]) c.mic_health.probe_rebuild_at = now;
      if (due && (*due)[1]) c.sys_health.probe_rebuild_at = now;
      diag(fmt::format(
          "a half that is down can open now \u2014 rebuilding to pick it up (mic down={} missing={}, output down={} "
          "missing={})",
          yes_no(c.mic_health.down), missing_text(c.devices.mic_missing), yes_no(c.sys_health.down),
          missing_text(c.devices.output_missing)));
      break;
    case RebuildKind::stalled:
      c.restarts += 1;
      if (c.pending_stall_mark) {
        const size_t mark = *c.pending_stall_mark;
        c.pending_stall_mark.reset();  // not put back when nobody can be sent
        spawn_playing_ask(app, w, c.serial, mark);
      }
      // This count and the time below are what the stall rule reads to decide when the next
      // attempt is due. The attempt number in the line below is the capture's total of stall
      // rebuilds instead.
      c.consecutive_stall_rebuilds += 1;
      c.last_rebuild_at = now;
      diag(fmt::format("capture has delivered nothing for {:.1f}s \u2014 rebuilding it (attempt {})",
                       snapshot.since_progress_sec, c.restarts));
      break;
  }
}

}  // namespace

// Quotes and backslashes get a backslash in front: the identifier a"b is shown as Some("a\"b"),
// and an absent one as None without quotes.
std::string optional_id_text(const std::optional<std::string>& id) {
  if (!id) return "None";
  std::string out = "Some(\"";
  for (char ch : *id) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\")";
}

CaptureWatchdog::CaptureWatchdog(Clock& clock)
    : stopping_(std::make_shared<std::atomic<bool>>(false)), parker_(std::make_shared<Parker>(clock)) {}

// The flag is set before the unpark, so the thread finds it set when it wakes and skips the pass.
// After the join the thread is no longer joinable, so the destructor can call this again after an
// explicit stop.
void CaptureWatchdog::stop() {
  stopping_->store(true, std::memory_order_seq_cst);
  parker_->unpark();
  if (thread_.joinable()) thread_.join();
}

void start_capture_watchdog(shell::App& app) {
  if (app.extension<CaptureWatchdog>()) return;  // one watchdog per application
  auto owner = std::make_shared<CaptureWatchdog>(*app.state<CapturePorts>().clock);
  // The thread shares the parker and the flag rather than pointing at the owner, so it may start
  // running before thread_ is assigned below.
  auto spawned = spawn_named("vesk-capture-watchdog", [&app, parker = owner->parker_, stopping = owner->stopping_] {
    capture_watchdog_thread(app, parker, stopping);
  });
  if (!spawned) {
    diag("the capture watchdog would not start: " + spawned.error());
    return;
  }
  owner->thread_ = std::move(*spawned);
  app.add_extension(std::move(owner));
}

void capture_watchdog_thread(shell::App& app, std::shared_ptr<Parker> parker,
                             std::shared_ptr<std::atomic<bool>> stopping) {
  WatchdogState state;
  // This application's wakes reach this thread; the first watchdog of the process also keeps
  // the program's cell.
  if (const auto& wake = app.state<CapturePorts>().wake) wake->set(parker);
  (void)watchdog_thread_cell().set(parker);
  // The flag is read on both sides of the park: a stop that arrives while the thread is parked
  // ends it without another pass, and one that arrives during a pass ends it before the next park.
  while (!stopping->load(std::memory_order_seq_cst)) {
    const std::optional<Nanos> tick = watchdog_tick(app);
    if (!tick) break;
    parker->park_for(*tick);
    if (stopping->load(std::memory_order_seq_cst)) break;
    if (!capture_watchdog_loop(app, state)) break;
  }
  // The threads it started end on their own; they are waited for without the state lock,
  // which the playing ones take.
  for (PlayingAsk& ask : state.playing) ask.thread.join();
  if (state.probe.joinable()) state.probe.join();
}

bool capture_watchdog_loop(shell::App& app, WatchdogState& w) {
  join_finished_playing(w);
  auto locked = app.state<CaptureState>().running.lock();
  if (!locked) return false;
  std::optional<RunningCapture>& running = **locked;
  if (!running) return true;
  RunningCapture& c = *running;

  // 2–8: what the capture looks like now, and what the probe found.
  const CaptureStory snapshot = describe_capture(c, true);
  const bool chosen = device_choice_pending(c);
  // Reading the slot empties it. A verdict this pass cannot use is dropped, and the half has to be
  // probed again.
  const std::optional<ProbeVerdict> probe = take_probe_result(w);
  check_stall(c);
  note_denied_microphone(c);
  const std::optional<HalfPair> due = halves_due_for_probe(c, snapshot.sources.mic_live, snapshot.sources.sys_live);
  // The serial rejects a verdict made for an earlier capture. A chosen device goes first, since
  // its rebuild opens both halves anyway, and a stalled capture follows the stall rule instead.
  const bool probe_ready = probe && due && !chosen && !snapshot.stalled && probe->serial == c.serial;

  // 9: whether to rebuild.
  bool rebuild = false;
  if (chosen || probe_ready) {
    // A device choice or a ready half does not wait for the stall rule's spacing between attempts,
    // but it needs a capture that has started running and has no stop pending. If it is refused
    // here, the stall rule is not asked in this pass either.
    rebuild = !c.rebuilding && c.running_since.has_value() && !c.pending_stop;
  } else {
    std::optional<double> since_last;
    if (c.last_rebuild_at) since_last = seconds_between(*c.last_rebuild_at, c.time->instant());
    rebuild = stall_rebuild_due(snapshot.stalled, c.rebuilding, c.consecutive_stall_rebuilds, since_last);
  }

  // 10: no rebuild; a down half due for a probe gets one.
  if (!rebuild) {
    // The last argument is the probe's wake request, which is false while a choice is pending or
    // the capture is stalled.
    if (due) spawn_capture_probe(w, c.ports, program_path(app), c.serial, (*due)[0], (*due)[1], !(chosen || snapshot.stalled));
    return true;
  }

  // 11: the rebuild.
  const RebuildKind kind = chosen ? RebuildKind::device_choice
                                  : (probe_ready ? RebuildKind::probe_ready : RebuildKind::stalled);
  book_rebuild_start(app, w, c, snapshot, kind, due);
  // The joins happen under the capture-state lock, so nobody else can see the capture with its
  // halves partly stopped.
  TakeDown down = take_capture_down(c);
  stall_verdict(c, down.failures);
  const double t = elapsed_seconds(c);
  mark_spans_taken_down(c, t);
  // The plan holds copies, because the capture may end or be replaced once the lock is released.
  // The later comparison of devices also needs the old set as it was before the reopen.
  RebuildPlan plan;
  plan.serial = c.serial;
  plan.kind = kind;
  plan.stalled = snapshot.stalled;
  plan.taken_down_sec = t;
  const auto [mic_since, sys_since] = seconds_since_halves_grew(c);
  plan.silent_sec = {mic_since, sys_since};
  plan.request = c.request;
  plan.old_devices = c.devices;
  plan.machine_event_sec = down.machine_event_sec;
  SharedMixer mixer = c.track;
  std::shared_ptr<MachineEvents> events = c.machine_events;
  const CapturePorts ports = c.ports;
  // From here on, running and c must not be used: another thread may change or clear the capture
  // they refer to.
  locked.reset();

  // Opening devices can take seconds: nobody else waits on the capture meanwhile.
  Reopen reopen = reopen_capture(ports, program_path(app), std::move(mixer), plan.request, std::move(down.halves),
                                 std::move(events), down.stop_sec, down.machine_event_sec);

  auto again = app.state<CaptureState>().running.lock();
  if (!again) return false;  // what the reopen made goes with this scope
  settle_rebuild(**again, plan, std::move(reopen));
  return true;
}

TakeDown take_capture_down(RunningCapture& c) {
  TakeDown down;
  // Measured before the join, so the time spent stopping the halves is not added to the distance
  // from the machine event.
  down.machine_event_sec = seconds_since_machine_event(machine_event_stamp(c), *c.time);
  const Nanos began = c.time->instant();
  if (c.halves) {
    join_half(*c.halves);
    // Read after the join, so that what the threads reported while ending is included.
    if (c.halves->failures) down.failures = read_half_failures(*c.halves->failures);
    down.halves = std::move(c.halves);
    c.halves.reset();
  }
  down.stop_sec = seconds_between(began, c.time->instant());
  return down;
}

Reopen reopen_capture(const CapturePorts& ports, const std::optional<std::string>& program_path, SharedMixer mixer,
                      const CaptureRequest& request, std::optional<Halves> old_halves,
                      std::shared_ptr<MachineEvents> machine_events, double stop_sec,
                      std::optional<double> machine_event_sec) {
  Clock& clock = *ports.clock;
  Reopen r;
  r.machine_event_sec = machine_event_sec;
  const Nanos began = clock.instant();
  if (old_halves) {
    join_half(*old_halves);  // already joined: nothing is left to wait for
    if (old_halves->failures) r.old_failures = read_half_failures(*old_halves->failures);
    old_halves.reset();
  }
  // Adds the time spent dropping the old halves to the take-down's time: 0.8 s for the join and
  // 0.1 s here give 0.9 s.
  r.stop_sec = stop_sec + seconds_between(began, clock.instant());

  if (mixer) {
    // The mixer lock is held for these marks only and is released before the new halves start. If
    // it is poisoned, the marks are skipped and the start is still tried.
    if (auto locked = mixer->lock()) {
      MixerTrack& track = **locked;
      track.reset_pending = true;
      track.rebuilds += 1;
      HalfLane& mic = track.halves[0];
      // Parked before the lanes restart. If a reopen fails, settle_rebuild returns without
      // clearing the parked value, so the next rebuild keeps the value from before the first
      // attempt rather than parking a newer one.
      if (!mic.parked_first) mic.parked_first = mic.first;
      for (HalfLane& lane : track.halves) lane.restart_for_rebuild();
    }
  }

  const Nanos start_began = clock.instant();
  r.started = start_halves(ports, program_path, mixer,
                           HalvesRequest{request.source_id, request.microphone, request.system, request.mic_uid,
                                         request.output_uid, std::move(machine_events)});
  r.start_sec = seconds_between(start_began, clock.instant());
  return r;
}

// The checks run in order: the capture must exist, must carry the plan's serial, must have got new
// halves and must not be stopping. Time and failures are booked before the last two, so a failed
// attempt still counts.
void settle_rebuild(std::optional<RunningCapture>& running, const RebuildPlan& plan, Reopen reopen) {
  // What the reopen made and nobody takes is dropped (its halves stopped and joined) at the end.
  if (!running) {
    diag("the recording ended while capture was being rebuilt");
    return;
  }
  RunningCapture& c = *running;
  if (c.serial != plan.serial) {
    diag("a replacement capture arrived after its meeting had ended");
    return;
  }

  c.rebuilding = false;
  // Remembered before the old failures are judged, so that only halves found down by that
  // judgement count as late. If the microphone was already down and the output's failure is new,
  // late is {false, true}, and its span opens at the take-down time, not now.
  const bool mic_was_down = c.mic_health.down, sys_was_down = c.sys_health.down;
  stall_verdict(c, std::move(reopen.old_failures));
  const HalfPair late{c.mic_health.down && !mic_was_down, c.sys_health.down && !sys_was_down};
  if (late[0] || late[1]) open_late_down_spans(c, plan.taken_down_sec, late, plan.silent_sec);
  add_rebuild_seconds(c, {true, true}, reopen.start_sec);
  if ((plan.stalled || plan.kind == RebuildKind::device_choice) && c.stall_noted) {
    c.stall_rebuilds.count += 1;
    c.stall_rebuilds.stop_sec += reopen.stop_sec;
    c.stall_rebuilds.start_sec += reopen.start_sec;
    // Only the first counted rebuild sets this; later ones add to the count and the seconds.
    if (c.stall_rebuilds.count == 1) c.stall_rebuilds.machine_event_sec = plan.machine_event_sec;
  }
  // Replaces the time set when the rebuild began, so a reopen that took long does not use up the
  // wait before the next stall attempt.
  c.last_rebuild_at = c.time->instant();
  // Taken from the plan, since the capture's own request may have changed while the lock was free.
  c.open_mic_uid = plan.request.mic_uid;
  c.open_output_uid = plan.request.output_uid;

  if (!reopen.started) {
    const std::string text = reopen.started.failure().display();
    c.last_restart_error = text;
    diag("capture would not rebuild: " + text);
    return;  // the capture runs on without halves; the stall rule tries again
  }
  HalvesStart& started = *reopen.started;
  if (c.pending_stop) {
    diag("a replacement capture arrived after Reze");
    return;
  }

  c.halves.emplace(std::move(started.halves));
  c.playing = std::make_shared<PlayingRecord>();
  const DeviceFallback& now = started.devices;
  // A move the user asked for was already counted as a switch when the rebuild was booked, so only
  // other moves count as device changes.
  if (plan.kind != RebuildKind::device_choice &&
      (now.mic != plan.old_devices.mic || now.output != plan.old_devices.output)) {
    c.device_changes += 1;
    diag(fmt::format("the devices moved: mic {} -> {}, output {} -> {}", plan.old_devices.mic, now.mic,
                     plan.old_devices.output, now.output));
  }
  if (c.track) {
    if (auto locked = c.track->lock()) {
      HalfLane& mic = (*locked)->halves[0];
      // On the same devices the microphone lane gets back its value from before the rebuild; on
      // different ones it keeps its new one. The parked value is cleared in both cases.
      if (same_device(plan.old_devices, now) && mic.parked_first) mic.first = mic.parked_first;
      mic.parked_first.reset();
    }
  }
  c.mic_on = started.mic_up;
  c.sys_on = started.system_up;
  close_back_spans(c, started.mic_up, started.system_up);
  if (!now.mic_error.empty()) c.last_restart_error = now.mic_error;
  // When both halves have an error, the output's text replaces the microphone's.
  if (!now.output_error.empty()) c.last_restart_error = now.output_error;
  apply_device_report(c, now, {true, true});
  diag(fmt::format("capture rebuilt: mic={}, system={}", yes_no(started.mic_up), yes_no(started.system_up)));
}

void spawn_capture_probe(WatchdogState& w, const CapturePorts& ports, const std::optional<std::string>& program_path,
                         uint64_t serial, bool microphone, bool meeting_sound, bool wake) {
  if (w.probe_in_flight->exchange(true, std::memory_order_seq_cst)) return;  // one probe at a time
  // The last probe cleared the flag as its last shared step, so its thread is at its end.
  if (w.probe.joinable()) w.probe.join();
  const ProbeRequest request{serial, microphone, meeting_sound, wake};
  auto spawned = spawn_named("vesk-capture-probe",
                             [ports, program_path, request, slot = w.probe_slot, flag = w.probe_in_flight] {
                               capture_probe_thread(ports, program_path, request, slot, flag);
                             });
  if (!spawned) {
    // Without this the flag would stay set and every later call would return at the top.
    w.probe_in_flight->store(false, std::memory_order_seq_cst);
    return;
  }
  w.probe = std::move(*spawned);
}

std::optional<ProbeVerdict> take_probe_result(WatchdogState& w) {
  auto slot = w.probe_slot->lock();
  if (!slot) return std::nullopt;
  std::optional<ProbeVerdict> verdict = std::exchange(**slot, std::nullopt);
  if (verdict && !verdict->ok) return std::nullopt;
  return verdict;
}

void ask_what_was_playing(shell::App& app, uint64_t serial, size_t mark) {
  // Asked before the lock is taken, so a slow answer does not hold up the capture. The serial is
  // compared afterwards because the mark has meaning only within the capture that made it.
  PlayingAnswer answer = what_is_playing(app.state<CapturePorts>());
  auto running = app.state<CaptureState>().running.lock();
  if (!running) return;
  std::optional<RunningCapture>& c = **running;
  if (c && c->serial == serial) store_playing(*c, mark, answer.playing);
}

}  // namespace vesk::capture
