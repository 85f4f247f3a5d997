// The capture watchdog: one thread, "vesk-capture-watchdog", that looks at the running capture
// every half second (at once when a device is chosen, a half reports a failure or a probe
// finds a down half able to open) and rebuilds both halves when the user chose another
// device, when a down half can open again, or when the recording stopped growing. The track,
// the mixer and the clocks carry on across a rebuild; the halves are opened again without the
// capture-state lock, so the outcome is checked against the capture's serial and pending stop
// when the lock is taken again.
//
// Lock order: `CaptureState`, then the halves' failure slots, then the mixer. The mixer is
// never held across a join of the halves, and nothing that wakes the watchdog holds the
// capture-state lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/device_fallback.h"
#include "capture/half_probe.h"
#include "capture/half_threads.h"
#include "capture/machine_events.h"
#include "capture/ports.h"
#include "capture/shared_mixer.h"
#include "capture/stall.h"
#include "capture/state.h"
#include "common/result.h"
#include "common/threads.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// Starts "vesk-capture-watchdog" for the application's capture; the application owns it and
// stops and joins it when it goes. A thread that cannot start is said, and the program then
// records without a watchdog.
void start_capture_watchdog(shell::App& app);

// The owner of the watchdog's thread, kept by the application.
class CaptureWatchdog {
 public:
  // The thread parks on `clock`, the capture ports' clock.
  explicit CaptureWatchdog(Clock& clock);
  CaptureWatchdog(const CaptureWatchdog&) = delete;
  CaptureWatchdog& operator=(const CaptureWatchdog&) = delete;
  ~CaptureWatchdog() { stop(); }

  // Ends the thread after its current pass and joins it, with the threads it started.
  void stop();

 private:
  friend void start_capture_watchdog(shell::App& app);
  std::shared_ptr<std::atomic<bool>> stopping_;
  std::shared_ptr<Parker> parker_;
  NamedThread thread_;
};

// A "vesk-capture-playing" thread and whether its body has returned.
struct PlayingAsk {
  NamedThread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// What the watchdog's thread keeps between passes. The probe threads share the flag and the
// slot; the threads themselves are joined by the watchdog.
struct WatchdogState {
  std::shared_ptr<std::atomic<bool>> probe_in_flight = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ProbeSlot> probe_slot = std::make_shared<ProbeSlot>();
  NamedThread probe;
  std::vector<PlayingAsk> playing;
};

enum class RebuildKind { device_choice, probe_ready, stalled };

// A rebuild from its start to its settling.
struct RebuildPlan {
  uint64_t serial = 0;
  RebuildKind kind = RebuildKind::stalled;
  bool stalled = false;
  double taken_down_sec = 0;  // recorded seconds at the take-down
  std::array<double, 2> silent_sec{};  // since each half last grew, before the take-down
  CaptureRequest request;
  DeviceFallback old_devices;
  std::optional<double> machine_event_sec;  // at the take-down
};

struct TakeDown {
  std::optional<Halves> halves;
  FailureSlots failures;
  double stop_sec = 0;
  std::optional<double> machine_event_sec;
};

struct Reopen {
  std::optional<double> machine_event_sec;
  double stop_sec = 0;
  double start_sec = 0;
  Result<HalvesStart, CaptureError> started = CaptureError::failed("not started");
  FailureSlots old_failures;
};

// The thread's body; it returns when the owner stops it or the capture-state lock is poisoned.
void capture_watchdog_thread(shell::App& app, std::shared_ptr<Parker> parker,
                             std::shared_ptr<std::atomic<bool>> stopping);
// One pass; false when the capture-state lock is poisoned.
bool capture_watchdog_loop(shell::App& app, WatchdogState& state);

// Under the capture-state lock: the halves stopped, joined and moved out, with their reports.
TakeDown take_capture_down(RunningCapture& capture);
// Without the capture-state lock: the old halves dropped, the mixer told of the rebuild, and
// new halves started as the request asks.
Reopen reopen_capture(const CapturePorts& ports, const std::optional<std::string>& program_path, SharedMixer mixer,
                      const CaptureRequest& request, std::optional<Halves> old_halves,
                      std::shared_ptr<MachineEvents> machine_events, double stop_sec,
                      std::optional<double> machine_event_sec);
// Under the capture-state lock again: books the rebuild on the capture it was made for, or
// drops what it opened when that capture is gone, replaced or stopping.
void settle_rebuild(std::optional<RunningCapture>& running, const RebuildPlan& plan, Reopen reopen);

void spawn_capture_probe(WatchdogState& state, const CapturePorts& ports,
                         const std::optional<std::string>& program_path, uint64_t serial, bool microphone,
                         bool meeting_sound, bool wake);
// The probe slot's verdict, leaving it empty; a verdict that nothing can open reads as none.
std::optional<ProbeVerdict> take_probe_result(WatchdogState& state);

// The body of "vesk-capture-playing": what plays now goes into stall `mark`'s entry, when the
// capture is still the one with `serial`.
void ask_what_was_playing(shell::App& app, uint64_t serial, size_t mark);

// An optional identifier as the watchdog's lines show it: None, or Some("…") with `"` and `\`
// escaped.
std::string optional_id_text(const std::optional<std::string>& id);

}  // namespace vesk::capture
