// Brings one half's packets to the recording's 48 kHz timeline.
//
// Each device delivers at its own nominal rate and on its own crystal. The clock counts the
// device's frames by the position the audio client reports, anchors the output to the
// machine's performance counter, and when the output drifts from that clock bends its
// conversion ratio (within ±1 % of the nominal rate) until the drift is worked off. Stamps
// that are implausibly far from the machine's clock switch the stream to placement by
// arrival; device positions that cannot be right switch it to counting frames.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/clock.h"

namespace vesk::capture {

inline constexpr uint32_t kTrackRate = 48000;
// Performance-counter stamps are in 100 ns units: this many to the second.
inline constexpr uint64_t kStampsPerSecond = 10'000'000;

// The resampling clock of one half; a rebuilt half starts a fresh one.
struct HalfClock {
  // `device_rate` is the device's nominal rate (0 is taken as 1); `machine` gives the
  // performance counter the stamps are read against.
  explicit HalfClock(uint32_t device_rate, const Clock& machine = system_clock());

  // Device frame counter.
  struct Packet {
    uint64_t position;
    uint64_t index;
    uint64_t length;
  };
  struct Anchor {
    uint64_t position;
    uint64_t index;
    uint64_t stamp;
  };
  std::optional<Packet> previous;
  std::optional<Anchor> anchor;
  uint32_t rate;                 // nominal, at least 1
  bool counting_frames = false;  // device positions are no longer trusted

  // Interpolation.
  struct Continuity {
    uint64_t next_index;  // the frame index that would continue the last packet
    float last_sample;
  };
  // Output index j maps to input position (j - j0) * h + g.
  struct RateEstimate {
    uint64_t j0;
    double g;
    double h;  // input frames per output sample
  };
  std::optional<Continuity> continuity;
  std::optional<RateEstimate> estimate;
  uint64_t next_output = 0;

  // Output clock: output index `index` sits at `position` 48 kHz samples of machine time.
  struct TimeOrigin {
    uint64_t index;
    uint64_t position;
  };
  std::optional<TimeOrigin> origin;

  // Drift tracking.
  struct RateAnchor {
    uint64_t index;
    uint64_t time;
  };
  std::optional<RateAnchor> rate_anchor;
  double nominal_rate;
  uint64_t next_check = 0;
  bool tracking = false;  // once engaged, re-estimated every second

  // Arrival fallback.
  double next_expected = 0;  // seconds: the end of the last output
  uint32_t device_rate;      // as the device gave it
  uint32_t refusals = 0;     // clock refusals not yet taken by the half loop
  bool arrival_mode = false;

  const Clock* machine;
};

struct Resampled {
  double time = 0;  // of the first output sample, seconds of machine time
  std::vector<float> samples;
};

// One packet of mono samples at the device rate, whose first frame sits at `position` and
// whose performance-counter stamp is `stamp` when `stamp_valid`; `offset` is the half's
// placement offset in seconds.
Resampled resample_push(HalfClock& clock, uint64_t position, std::span<const float> samples, bool stamp_valid,
                        uint64_t stamp, double offset);

// The conversion itself, with the packet's arrival and the present moment (both 100 ns).
Resampled resample_to_48k(HalfClock& clock, uint64_t position, std::span<const float> samples, bool stamp_valid,
                          uint64_t stamp, double offset, uint64_t arrival, uint64_t now);

// The frame index of the packet's first frame.
uint64_t track_device_position(HalfClock& clock, uint64_t position, uint64_t frames, bool stamp_valid,
                               uint64_t stamp);

}  // namespace vesk::capture
