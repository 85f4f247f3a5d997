// The running pair of halves: each half on a thread of its own ("vesk-system" first, then
// "vesk-mic"), one bounded wait until each has opened its device, and the stop and join that
// never waits for a half still stuck inside Windows.
//
// Lock order: the halves' failure slots before the mixer. Nothing here takes the mixer; the
// pair is joined without it, since a running half takes it for every packet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_error.h"
#include "capture/device_fallback.h"
#include "capture/half_inputs.h"
#include "capture/half_report.h"
#include "capture/machine_events.h"
#include "common/result.h"
#include "common/threads.h"

namespace vesk::capture {

// The start waits at most this long for both halves together.
inline constexpr Nanos kHalvesOpenWait = std::chrono::seconds(2) + std::chrono::milliseconds(500);

struct HalfThread {
  NamedThread handle;
  std::shared_ptr<std::atomic<bool>> up;  // set once, when the half's device has started
};

// Dropping a pair stops and joins it, so a pair that is replaced or discarded always has its
// stop flag set.
class Halves {
 public:
  Halves();
  Halves(Halves&& other) noexcept;
  Halves& operator=(Halves&& other) noexcept;
  ~Halves();

  std::vector<HalfThread> threads;  // in start order: the meeting's sound, then the microphone
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<HalfFailures> failures;
};

// Sets the stop flag and joins every half that came up. A half that never came up may still
// be inside a device activation: it is let go, and ends at once if it opens later. A second
// call finds nothing left to join.
void join_half(Halves& halves);

// What the start wait learned of one half. Opened and assumed opening both count as up.
struct HalfOutcome {
  enum class State { not_started, opened, assumed_opening, failed };
  State state = State::not_started;
  std::optional<HalfError> failure;  // when failed

  bool up() const { return state == State::opened || state == State::assumed_opening; }
};

struct HalvesStart {
  Halves halves;
  bool mic_up = false;
  bool system_up = false;
  DeviceFallback devices;
};

// What the start asks of the halves. The chosen devices and the machine's events are taken
// for the callers' sake only: both halves always open the default devices.
struct HalvesRequest {
  std::optional<std::string> source_id;  // the program whose sound is wanted, as the page sent it
  bool microphone = false;
  bool system = false;
  std::optional<std::string> mic_uid;
  std::optional<std::string> output_uid;
  std::shared_ptr<MachineEvents> machine_events;
};

// The process id in a source text: an optional "+", then decimal digits only, at most
// 4294967295. Anything else (absent, empty, a sign, a blank, a letter, an overflow) names no
// program.
std::optional<uint32_t> source_process_id(const std::optional<std::string>& source_id);

// Starts the wanted halves on their threads and waits, until one deadline 2.5 s from now on
// the ports' clock, for each to open.
Result<HalvesStart, CaptureError> start_halves(const CapturePorts& ports, const std::optional<std::string>& program_path,
                                               SharedMixer mixer, const HalvesRequest& request);

// Waits on one half's opening channel until `deadline` (none: the half was not started).
HalfOutcome await_half(std::optional<OpeningReceiver>& receiver, std::string_view name, Nanos deadline);

// The start's answer from the two outcomes; when neither half is up, the pair is dropped.
Result<HalvesStart, CaptureError> settle_halves(const HalfOutcome& mic, const HalfOutcome& system, Halves halves);

// The bodies of "vesk-mic" and "vesk-system": open the half, run it until it is over, report
// a failure; the reporter goes with the body, which closes an unused opening channel.
void mic_half_thread(HalfInputs in, HalfReporter reporter);
void system_half_thread(HalfInputs in, HalfReporter reporter, std::optional<uint32_t> target);

}  // namespace vesk::capture
