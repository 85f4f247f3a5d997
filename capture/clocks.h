// The three clocks of a recording: recorded time (running spans), paused time (pause spans)
// and slept time (stretches in which the machine was asleep while it recorded). Instants keep
// counting while the machine sleeps; the unbiased clock stops, and the difference is the
// sleep. Every operation runs under the capture-state lock, or on a record a stop has taken
// out of it.
#pragma once

#include "capture/state.h"
#include "common/clock.h"

namespace vesk::capture {

// Seconds from `from` to `to` (negative when `to` is earlier).
double seconds_between(Nanos from, Nanos to);

// Closes the running span (when open), counts a pause and opens the pause span at `now`.
void open_pause_span(RunningCapture& capture, Nanos now);
// Closes the pause span (when open) and opens the running span at `now`.
void close_pause_span(RunningCapture& capture, Nanos now);

// Recorded seconds now: the running spans without the slept time, never below 0.
double elapsed_seconds(const RunningCapture& capture);

// A fresh stamp at `instant`, with no slept time yet.
WallClockStamp wall_clock_stamp(const Clock& clock, Nanos instant);

// Counts the sleep since the last stamp, when it fell inside running spans and lasted at
// least 30 s, and moves the progress instants past it so that it does not read as a stall.
void note_sleep(RunningCapture& capture);

// Brings every clock to rest at `now`: the last sleep, the running and pause spans, and each
// half's open down span ("never back before the stop"). A second call changes nothing.
void close_clocks(RunningCapture& capture, Nanos now);

}  // namespace vesk::capture
