/*
 * Keeps a recording's running, paused and slept time in its RunningCapture. Pausing and resuming
 * move the finished stretch into running_sec or paused_sec, while a stretch still running is added
 * on reading. Running time includes machine sleep, which note_sleep measures against the unbiased
 * clock and elapsed_seconds subtracts. At the end close_clocks settles all of them and the device
 * spans still open.
 */
#include "capture/clocks.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/diag.h"

namespace vesk::capture {
namespace {

constexpr double kGoodPairSec = 0.05;  // the two unbiased reads around one instant
constexpr int kPairTries = 3;
constexpr double kLeastSleepSec = 30;

double unbiased_seconds(Nanos unbiased) { return seconds_between(Nanos{0}, unbiased); }

// Unbiased time and an instant read together: the instant between two unbiased reads that lie
// close enough together, their midpoint its unbiased time.
struct PairedReading {
  bool valid = false;
  double unbiased_sec = 0;
  Nanos instant{0};
};

PairedReading paired_reading(const Clock& clock) {
  PairedReading r;
  for (int i = 0; i < kPairTries; ++i) {
    const double u1 = unbiased_seconds(clock.unbiased());
    r.instant = clock.instant();
    const double u2 = unbiased_seconds(clock.unbiased());
    if (u2 - u1 <= kGoodPairSec) {
      r.valid = true;
      r.unbiased_sec = (u1 + u2) / 2;
      return r;
    }
  }
  // No pair was close enough: the last instant is still usable, but valid stays false and the
  // unbiased time stays 0.
  return r;
}

double recorded_at(const RunningCapture& c, Nanos now) {
  return c.running_sec + (c.running_since ? seconds_between(*c.running_since, now) : 0.0);
}

// While a span is open its length_sec holds the recorded time at which it began: opened at 40 and
// closed at 100, it becomes 60 long.
void close_down_span(std::optional<DownSpan>& open, std::optional<DownSpan>& last, std::optional<DownSpan>& longest,
                     double recorded_sec) {
  if (!open) return;
  DownSpan span = *open;
  span.length_sec = std::max(recorded_sec - span.length_sec, 0.0);
  span.ending = DownSpan::Ending::never_back_before_stop;
  last = span;
  if (!longest || span.length_sec > longest->length_sec) longest = span;
  open.reset();
}

}  // namespace

double seconds_between(Nanos from, Nanos to) {
  const Nanos d = to - from;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
  return double(whole.count()) + double((d - whole).count()) / 1e9;
}

void open_pause_span(RunningCapture& c, Nanos now) {
  if (c.running_since) {
    c.running_sec += seconds_between(*c.running_since, now);
    c.running_since.reset();
  }
  c.pauses += 1;
  c.paused_since = now;
}

void close_pause_span(RunningCapture& c, Nanos now) {
  if (c.paused_since) {
    c.paused_sec += seconds_between(*c.paused_since, now);
    c.paused_since.reset();
  }
  c.running_since = now;
}

// Sleep that note_sleep has not yet booked still counts as recorded here.
double elapsed_seconds(const RunningCapture& c) {
  return std::max(recorded_at(c, c.time->instant()) - c.clock.slept_sec, 0.0);
}

WallClockStamp wall_clock_stamp(const Clock& clock, Nanos instant) {
  WallClockStamp s;
  s.valid = true;  // the unbiased clock here always answers
  s.unbiased_sec = unbiased_seconds(clock.unbiased());
  s.instant = instant;
  return s;
}

// Sleep is how far the instant outran the unbiased clock since the last stamp, capped by the
// recorded time passed. With 100 s against 40 s the candidate is 60 s; if only 25 s were recorded,
// 25 is below the least sleep and nothing is booked.
void note_sleep(RunningCapture& c) {
  const PairedReading now = paired_reading(*c.time);
  const double recorded = recorded_at(c, now.instant);
  const WallClockStamp before = c.clock;

  double candidate = 0;
  if (before.valid && now.valid)
    candidate = std::max(seconds_between(before.instant, now.instant) - (now.unbiased_sec - before.unbiased_sec), 0.0);

  // The stamp moves on even when nothing is booked, so short sleeps never add up across calls.
  c.clock.instant = now.instant;
  c.clock.valid = now.valid;
  c.clock.unbiased_sec = now.unbiased_sec;
  c.clock.recorded_at_stamp = recorded;

  // Only sleep inside running spans counts: a machine asleep while paused lost nothing.
  const double passed = std::max(recorded - before.recorded_at_stamp, 0.0);
  const double slept = std::min(candidate, passed);
  if (slept < kLeastSleepSec) return;

  c.clock.slept_sec += slept;
  c.clock.sleeps += 1;
  const auto slept_ns = std::chrono::duration_cast<Nanos>(std::chrono::duration<double>(slept));
  // Moved past the sleep so it does not look like a stall, but never beyond the present.
  for (Nanos* at : {&c.progress_at, &c.mic_advanced_at, &c.sys_advanced_at}) *at = std::min(*at + slept_ns, now.instant);
  diag(fmt::format("the machine was asleep for {:.0f}s; that is not lost audio", slept));
}

void close_clocks(RunningCapture& c, Nanos now) {
  // Must come before the totals: the last sleep has to be in slept_sec when the recorded time that
  // ends the down spans is computed.
  note_sleep(c);
  if (c.running_since) {
    c.running_sec += seconds_between(*c.running_since, now);
    c.running_since.reset();
  }
  if (c.paused_since) {
    c.paused_sec += seconds_between(*c.paused_since, now);
    c.paused_since.reset();
  }
  const double recorded = std::max(c.running_sec - c.clock.slept_sec, 0.0);
  close_down_span(c.mic_down, c.mic_down_last, c.mic_down_longest, recorded);
  close_down_span(c.sys_down, c.sys_down_last, c.sys_down_longest, recorded);
  c.clocks_closed = true;
}

}  // namespace vesk::capture
