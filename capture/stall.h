// The rules behind the watchdog and the end of a recording: when a half counts as dead, how
// its death is worded and booked, which down half is worth a probe and when, whether a device
// choice waits, whether two device reports name one microphone, and each half's time down
// across rebuilds. Every function here runs with the capture-state lock held.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "capture/half_report.h"
#include "capture/state.h"

namespace vesk::capture {

// Slot 0 the microphone, slot 1 the meeting's sound.
using FailureSlots = std::array<std::optional<HalfFailure>, 2>;
using HalfPair = std::array<bool, 2>;

// A copy of both slots; a poisoned lock reads as two empty slots.
FailureSlots read_half_failures(HalfFailures& failures);

// The verdict on the running halves' reports (none when no halves run).
void check_stall(RunningCapture& capture);
// Declares the reported halves down, counts deaths of halves that had come up, opens their
// down spans (unless the clocks are closed), updates the re-death counts and the last fault.
void stall_verdict(RunningCapture& capture, FailureSlots slots);
// The sentence for the stored failures of halves that had come up; none when neither had.
std::optional<std::string> describe_stall(const std::optional<HalfFailure>& mic, const std::optional<HalfFailure>& sys);

// Which down halves a probe should try now; none while rebuilding, paused or stopping, or
// when neither is due. `mic_live`/`sys_live` are the status story's.
std::optional<HalfPair> halves_due_for_probe(const RunningCapture& capture, bool mic_live, bool sys_live);
// A stalled capture is rebuilt at once the first time, then after 1, 2, 4, 8 and at most 16 s.
bool stall_rebuild_due(bool stalled, bool rebuilding, uint32_t consecutive, std::optional<double> since_last_sec);
// A half that is up wants another device: its choice differs from what it opened, or it fell
// back and the user chose again.
bool device_choice_pending(const RunningCapture& capture);
// A microphone refused while it was up: the device report says so and it is no longer up.
void note_denied_microphone(RunningCapture& capture);
// Whether two device reports name the same microphone.
bool same_device(const DeviceFallback& a, const DeviceFallback& b);
// Seconds since the machine's last device event; none while none was recorded (stamp 0).
std::optional<double> seconds_since_machine_event(uint64_t stamp_ms, const Clock& clock);
// Seconds since each half's written position last grew (microphone, meeting sound).
std::pair<double, double> seconds_since_halves_grew(const RunningCapture& capture);

// The down spans across a rebuild, for the halves named.
void mark_spans_taken_down(RunningCapture& capture, double t);
void open_late_down_spans(RunningCapture& capture, double t, HalfPair which, std::array<double, 2> silent_before);
void add_rebuild_seconds(RunningCapture& capture, HalfPair which, double seconds);
void close_back_spans(RunningCapture& capture, bool mic_up, bool sys_up);
void apply_device_report(RunningCapture& capture, const DeviceFallback& report, HalfPair which);

}  // namespace vesk::capture
