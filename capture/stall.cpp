/*
 * Turns the failure reports of the two halves into deaths, down spans and retry decisions for one
 * running capture. stall_verdict books the copied reports into each half's health, and
 * halves_due_for_probe reads that health, waiting longer for a half that keeps dying soon after a
 * rebuild. A span opens at a death, collects its take-down and rebuild times, and ends in
 * close_back_spans, which also lets the half be declared dead again.
 */
#include "capture/stall.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "capture/base_instant.h"
#include "capture/clocks.h"

namespace vesk::capture {
namespace {

// Compared with seconds cut to whole ones, so a death 59.9 s after a probe's rebuild counts as
// quick and one at 60.0 s does not.
constexpr int64_t kReDeathWindowSec = 59;

HalfHealth& health(RunningCapture& c, size_t half) { return half == 0 ? c.mic_health : c.sys_health; }
const HalfHealth& health(const RunningCapture& c, size_t half) { return half == 0 ? c.mic_health : c.sys_health; }
std::optional<DownSpan>& open_span(RunningCapture& c, size_t half) { return half == 0 ? c.mic_down : c.sys_down; }

int64_t whole_seconds(Nanos d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); }

bool came_up(const std::optional<HalfFailure>& f) { return f && f->was_up; }

}  // namespace

FailureSlots read_half_failures(HalfFailures& failures) {
  auto slots = failures.lock();
  if (!slots) return {};
  return **slots;
}

void check_stall(RunningCapture& c) {
  FailureSlots slots;
  if (c.halves && c.halves->failures) slots = read_half_failures(*c.halves->failures);
  stall_verdict(c, std::move(slots));
}

void stall_verdict(RunningCapture& c, FailureSlots slots) {
  const Nanos now = c.time->instant();
  std::array<bool, 2> died{false, false};
  for (size_t half = 0; half < 2; ++half) {
    if (!slots[half]) continue;
    HalfHealth& h = health(c, half);
    // Reports stay in their slots after being copied, so a later check can meet the same one;
    // without this skip down_at would move and the death be counted again.
    if (h.down) continue;  // already down: this report adds nothing
    h.down = true;
    h.down_at = now;
    died[half] = slots[half]->was_up;
    h.failure = std::move(slots[half]);
  }
  const uint32_t deaths = uint32_t(died[0]) + uint32_t(died[1]);
  // A half that never came up is now down and can be probed, but it adds no death, span or error
  // text.
  if (deaths == 0) return;

  const auto [mic_since, sys_since] = seconds_since_halves_grew(c);
  const double silent[2] = {mic_since, sys_since};
  const double t = elapsed_seconds(c);
  c.halves_died += deaths;
  for (size_t half = 0; half < 2; ++half) {
    if (!died[half]) continue;
    if (!c.clocks_closed) {
      DownSpan span;
      span.length_sec = t;
      span.silent_sec = silent[half];
      open_span(c, half) = span;
    }
    HalfHealth& h = health(c, half);
    const bool quick = h.probe_rebuild_at && whole_seconds(now - *h.probe_rebuild_at) <= kReDeathWindowSec;
    // Two quick deaths in a row give 2 and so a 20 s probe wait; a slower one starts again at 0,
    // which is 5 s.
    h.re_deaths = quick ? h.re_deaths + 1 : 0;
  }
  // At least one stored failure has was_up set here, so this never clears the text; the other
  // half's stored failure may join it.
  c.last_restart_error = describe_stall(c.mic_health.failure, c.sys_health.failure);
}

std::optional<std::string> describe_stall(const std::optional<HalfFailure>& mic, const std::optional<HalfFailure>& sys) {
  if (came_up(mic) && came_up(sys))
    return fmt::format(
        "both halves stopped delivering mid-meeting: the microphone \u2014 {}; the meeting's sound \u2014 {}", mic->text,
        sys->text);
  if (came_up(mic)) return "the microphone stopped delivering mid-meeting: " + mic->text;
  if (came_up(sys)) return "the meeting's sound stopped delivering mid-meeting: " + sys->text;
  return std::nullopt;
}

std::optional<HalfPair> halves_due_for_probe(const RunningCapture& c, bool mic_live, bool sys_live) {
  if (c.rebuilding || !c.running_since || c.pending_stop) return std::nullopt;
  const Nanos now = c.time->instant();
  const bool live[2] = {mic_live, sys_live};
  const bool wanted[2] = {c.request.microphone, c.request.system};
  const Nanos grew[2] = {c.mic_advanced_at, c.sys_advanced_at};
  HalfPair due{false, false};
  for (size_t half = 0; half < 2; ++half) {
    const HalfHealth& h = health(c, half);
    // A live half still needs its position to have grown after down_at; growth from before the
    // death does not show that it is back.
    const bool delivering = live[half] && (!h.down || !h.down_at || grew[half] > *h.down_at);
    // Gives 5, 10, 20, 40 and at most 80 s for 0, 1, 2, 3 and 4 or more re-deaths, counted from
    // the capture's last rebuild.
    const int64_t backoff = 5 * (int64_t(1) << std::min<uint32_t>(h.re_deaths, 4));
    const bool waited = !c.last_rebuild_at || whole_seconds(now - *c.last_rebuild_at) >= backoff;
    due[half] = h.down && wanted[half] && !delivering && waited;
  }
  if (!due[0] && !due[1]) return std::nullopt;
  return due;
}

bool stall_rebuild_due(bool stalled, bool rebuilding, uint32_t n, std::optional<double> since_last_sec) {
  if (!stalled || rebuilding) return false;
  if (!since_last_sec) return true;
  // Zero is handled apart because n - 1 would wrap and give 16 s; n = 1 gives 1 s, n = 3 gives 4
  // s.
  const double wait = n == 0 ? 0.0 : double(uint32_t(1) << std::min<uint32_t>(n - 1, 4));
  return *since_last_sec >= wait;
}

bool device_choice_pending(const RunningCapture& c) {
  const bool mic = c.mic_on && (c.request.mic_uid != c.open_mic_uid || (c.devices.mic_fell_back && c.switch_mic));
  const bool output =
      c.sys_on && (c.request.output_uid != c.open_output_uid || (c.devices.output_fell_back && c.switch_output));
  return mic || output;
}

void note_denied_microphone(RunningCapture& c) {
  const auto& f = c.mic_health.failure;
  // Clearing mic_on below makes later calls return here, and keeps device_choice_pending from
  // asking for a microphone switch.
  if (!f || f->kind != HalfErrorKind::denied || !c.mic_health.down || !c.mic_on) return;
  c.devices.mic_missing = HalfErrorKind::denied;
  c.devices.mic_error = f->text;
  c.mic_on = false;
}

bool same_device(const DeviceFallback& a, const DeviceFallback& b) {
  const bool a_missing = a.mic_missing != HalfErrorKind::none;
  const bool b_missing = b.mic_missing != HalfErrorKind::none;
  if (a_missing != b_missing) return false;
  // One id set and the other empty means different devices; names decide only when both ids are
  // empty.
  if (!a.mic_uid.empty() || !b.mic_uid.empty()) return a.mic_uid == b.mic_uid;
  return a.mic == b.mic;
}

std::optional<double> seconds_since_machine_event(uint64_t stamp_ms, const Clock& clock) {
  if (stamp_ms == 0) return std::nullopt;
  const uint64_t now = ms_since_base(clock);
  return double(now > stamp_ms ? now - stamp_ms : 0) / 1000.0;
}

std::pair<double, double> seconds_since_halves_grew(const RunningCapture& c) {
  const Nanos now = c.time->instant();
  return {seconds_between(c.mic_advanced_at, now), seconds_between(c.sys_advanced_at, now)};
}

void mark_spans_taken_down(RunningCapture& c, double t) {
  for (size_t half = 0; half < 2; ++half) {
    auto& span = open_span(c, half);
    if (!span || span->went != DownSpan::Went::never) continue;
    span->went = DownSpan::Went::after;
    // While the span is open, length_sec is its opening second: opened at 120 and taken down at
    // 123 gives 3.
    span->went_after_sec = std::max(t - span->length_sec, 0.0);
  }
}

// A span opened at 130 with t = 125 has its opening moved back to 125; an earlier opening stays.
// Either way the half then counts as taken down at once.
void open_late_down_spans(RunningCapture& c, double t, HalfPair which, std::array<double, 2> silent_before) {
  for (size_t half = 0; half < 2; ++half) {
    auto& span = open_span(c, half);
    if (!which[half] || !span) continue;
    // std::min keeps the span's own value when the comparison is undefined.
    if (t < span->length_sec) span->length_sec = t;
    span->silent_sec = silent_before[half];
    span->went = DownSpan::Went::after;
    span->went_after_sec = 0;
  }
}

void add_rebuild_seconds(RunningCapture& c, HalfPair which, double seconds) {
  for (size_t half = 0; half < 2; ++half)
    if (which[half] && open_span(c, half)) open_span(c, half)->reopen_sec += seconds;
}

void close_back_spans(RunningCapture& c, bool mic_up, bool sys_up) {
  const bool up[2] = {mic_up, sys_up};
  const double recorded = elapsed_seconds(c);
  for (size_t half = 0; half < 2; ++half) {
    HalfHealth& h = health(c, half);
    if (!up[half] || !h.down) continue;
    h.down = false;
    auto& span = open_span(c, half);
    if (span) {
      DownSpan closed = *span;
      // Opened at 120 and back at 200 recorded seconds gives 80; the maximum rules out a negative
      // length.
      closed.length_sec = std::max(recorded - span->length_sec, 0.0);
      closed.ending = DownSpan::Ending::none;  // came back
      auto& longest = half == 0 ? c.mic_down_longest : c.sys_down_longest;
      if (!longest || closed.length_sec > longest->length_sec) longest = closed;
      (half == 0 ? c.mic_down_last : c.sys_down_last) = closed;
      span.reset();
    }
    c.halves_back += 1;
  }
}

// Copies only the named halves, so reopening one leaves the other's fallback and error as they
// were.
void apply_device_report(RunningCapture& c, const DeviceFallback& r, HalfPair which) {
  if (which[0]) {
    c.devices.mic = r.mic;
    c.devices.mic_uid = r.mic_uid;
    c.devices.mic_fell_back = r.mic_fell_back;
    c.devices.mic_missing = r.mic_missing;
    c.devices.mic_error = r.mic_error;
  }
  if (which[1]) {
    c.devices.output = r.output;
    c.devices.output_uid = r.output_uid;
    c.devices.output_fell_back = r.output_fell_back;
    c.devices.output_missing = r.output_missing;
    c.devices.output_error = r.output_error;
  }
}

}  // namespace vesk::capture
