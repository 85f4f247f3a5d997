#include "capture/resample.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/diag.h"

namespace vesk::capture {
namespace {

using u128 = unsigned __int128;
using i128 = __int128;

constexpr double kStampsPerSecondF = 1e7;
// Stamps further than this from the machine's clock are not believed.
constexpr double kEarliest = -600.0;
constexpr double kLatest = 10.0;
// Drift below this is left alone until tracking has engaged.
constexpr double kDriftWorthBending = 0.05;
// The drift is worked off over this many seconds.
constexpr double kWorkOffSeconds = 20.0;
// The rate is measured only over at least this many seconds.
constexpr double kMeasureSeconds = 10.0;

uint64_t saturate(u128 v) {
  return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(v);
}

uint64_t to_stamp(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

double estimated_position(const HalfClock::RateEstimate& e, uint64_t j) {
  return static_cast<double>(static_cast<int64_t>(j - e.j0)) * e.h + e.g;
}

// The smallest output index whose estimated input position is at least `i`.
uint64_t first_output_at(const HalfClock::RateEstimate& e, uint64_t i) {
  double guess = std::ceil((static_cast<double>(i) - e.g) / e.h) + static_cast<double>(e.j0);
  uint64_t j = guess > 0 ? static_cast<uint64_t>(guess) : 0;
  // The division rounds; settle the last step against the exact comparison.
  while (estimated_position(e, j) < static_cast<double>(i)) ++j;
  while (j > 0 && estimated_position(e, j - 1) >= static_cast<double>(i)) --j;
  return j;
}

void restart(HalfClock& c) {
  c.previous.reset();
  c.anchor.reset();
  c.rate = std::max<uint32_t>(c.device_rate, 1);
  c.counting_frames = false;
  c.continuity.reset();
  c.estimate.reset();
  c.next_output = 0;
  c.origin.reset();
  c.rate_anchor.reset();
  c.nominal_rate = c.rate;
  c.next_check = 0;
  c.tracking = false;
}

// Appends the output samples from index `u` on that fall inside the packet (frames
// i … i + n − 1, with `before` as frame i − 1).
void interpolate(const HalfClock& c, uint64_t u, uint64_t i, std::span<const float> in, float before,
                 std::vector<float>& out) {
  const int64_t n = static_cast<int64_t>(in.size());
  if (n == 0) return;
  auto at = [&](int64_t k) { return k < 0 ? before : in[static_cast<size_t>(k)]; };
  if (c.estimate) {
    const auto& e = *c.estimate;
    out.reserve(static_cast<size_t>(static_cast<double>(n) / e.h) + 2);
    const double base = static_cast<double>(i);
    for (uint64_t j = u;; ++j) {
      double p = estimated_position(e, j) - base;  // relative to the packet's first frame
      if (p >= static_cast<double>(n)) break;
      // floor without a library call (exact across the int64 range).
      int64_t k = static_cast<int64_t>(p);
      if (static_cast<double>(k) > p) --k;
      const double kf = static_cast<double>(k);
      float f = static_cast<float>(p - kf);
      float s = at(k);
      if (f != 0) {
        if (k == n - 1) break;
        s += f * (at(k + 1) - s);
      }
      out.push_back(s);
    }
    return;
  }
  // Without an estimate the position of output j is j × R / 48000 exactly: its integer part
  // and remainder advance by whole steps, so no sample needs a wide division.
  const uint64_t rate = c.rate;
  const u128 start = static_cast<u128>(u) * rate;
  const u128 first = start / kTrackRate;
  uint64_t rem = static_cast<uint64_t>(start % kTrackRate);
  if (first >= static_cast<u128>(i) + static_cast<u128>(n) + 1) return;
  int64_t k = static_cast<int64_t>(static_cast<i128>(first) - static_cast<i128>(i));
  const int64_t whole = rate / kTrackRate;
  const uint64_t part = rate % kTrackRate;
  out.reserve(static_cast<size_t>((static_cast<u128>(n) * kTrackRate) / rate + 2));
  constexpr float kPerRemainder = 1.0f / static_cast<float>(kTrackRate);
  for (;;) {
    if (k > n - 1) break;
    float s = at(k);
    if (rem != 0) {
      if (k == n - 1) break;
      float f = static_cast<float>(rem) * kPerRemainder;
      s += f * (at(k + 1) - s);
    }
    out.push_back(s);
    k += whole;
    rem += part;
    if (rem >= kTrackRate) {
      rem -= kTrackRate;
      ++k;
    }
  }
}

}  // namespace

HalfClock::HalfClock(uint32_t nominal, const Clock& clock)
    : rate(std::max<uint32_t>(nominal, 1)), nominal_rate(rate), device_rate(nominal), machine(&clock) {}

uint64_t track_device_position(HalfClock& c, uint64_t position, uint64_t frames, bool stamp_valid, uint64_t stamp) {
  const uint64_t rate = c.rate;
  // Frames the machine's clock says have passed since the anchor.
  std::optional<u128> expected;
  if (c.anchor && stamp_valid && stamp >= c.anchor->stamp)
    expected = static_cast<u128>(stamp - c.anchor->stamp) * rate / kStampsPerSecond;

  uint64_t index = position;
  if (c.previous) {
    const auto& prev = *c.previous;
    const int64_t delta = static_cast<int64_t>(position - prev.position);
    if (!c.counting_frames) {
      bool refused = static_cast<i128>(delta) < static_cast<i128>(prev.length);
      if (!refused && expected) {
        // 2 % more than the clock allows, plus 100 ms of slack.
        i128 moved = static_cast<i128>(position) - static_cast<i128>(c.anchor->position);
        i128 limit = static_cast<i128>(*expected + *expected / 50 + rate / 10);
        refused = moved > limit;
      }
      if (refused) {
        c.counting_frames = true;
        diag(fmt::format("the device position moved {} frames over a packet of {}; counting frames instead", delta,
                         prev.length));
      } else {
        index = prev.index + static_cast<uint64_t>(delta);  // a jump forward counts as lost frames
      }
    }
    if (c.counting_frames) {
      index = prev.index + prev.length;
      // Frames lost while counting would leave the stream behind the clock for good; past
      // 50 ms the clock's own count wins.
      if (expected) {
        u128 by_clock = static_cast<u128>(c.anchor->index) + *expected;
        if (by_clock > static_cast<u128>(index) + rate / 20) index = saturate(by_clock);
      }
    }
  }
  if (!c.anchor && stamp_valid) c.anchor = HalfClock::Anchor{position, index, stamp};
  c.previous = HalfClock::Packet{position, index, frames};
  return index;
}

Resampled resample_to_48k(HalfClock& c, uint64_t position, std::span<const float> samples, bool stamp_valid,
                          uint64_t stamp, double offset, uint64_t arrival, uint64_t now) {
  const uint64_t n = samples.size();
  const uint64_t i = track_device_position(c, position, n, stamp_valid, stamp);
  const uint64_t rate = c.rate;
  Resampled out;
  uint64_t u;
  float last = n ? samples.back() : 0.0f;
  if (rate == kTrackRate && !c.estimate) {
    out.samples.assign(samples.begin(), samples.end());
    u = i;
    c.next_output = i + n;
  } else {
    float before = 0.0f;
    if (c.continuity && c.continuity->next_index == i && i != 0) {
      u = c.next_output;
      before = c.continuity->last_sample;
      if (!n) last = before;
    } else if (c.estimate) {
      u = first_output_at(*c.estimate, i);
    } else {
      u = saturate((static_cast<u128>(i) * kTrackRate + rate - 1) / rate);
    }
    interpolate(c, u, i, samples, before, out.samples);
    c.next_output = u + out.samples.size();
  }
  c.continuity = HalfClock::Continuity{i + n, last};

  if (!c.origin) {
    const uint64_t t = stamp_valid ? stamp : arrival;
    c.origin = HalfClock::TimeOrigin{
        u, saturate((static_cast<u128>(t) * kTrackRate + kStampsPerSecond / 2) / kStampsPerSecond)};
  }
  out.time = (static_cast<double>(c.origin->position) + static_cast<double>(static_cast<int64_t>(u - c.origin->index))) /
             kTrackRate;

  if (stamp_valid || c.arrival_mode) {
    const uint64_t t = stamp_valid ? stamp : now;
    if (!c.rate_anchor) c.rate_anchor = HalfClock::RateAnchor{i, t};
    if (t >= c.next_check) {
      c.next_check = t + kStampsPerSecond;
      const double drift = static_cast<double>(t) / kStampsPerSecondF - (out.time + offset);
      if (!(std::fabs(drift) < kDriftWorthBending && !c.tracking)) {
        c.tracking = true;
        const auto& ra = *c.rate_anchor;
        const double seconds = (static_cast<double>(t) - static_cast<double>(ra.time)) / kStampsPerSecondF;
        const double measured =
            (i > ra.index && seconds >= kMeasureSeconds) ? static_cast<double>(i - ra.index) / seconds : c.nominal_rate;
        double bent = measured * kWorkOffSeconds / (kWorkOffSeconds + drift);
        bent = std::clamp(bent, 0.99 * c.nominal_rate, 1.01 * c.nominal_rate);
        if (std::isfinite(bent) && bent > 0) {
          const uint64_t j0 = c.next_output;
          const double g = c.estimate ? estimated_position(*c.estimate, j0)
                                      : static_cast<double>(j0) * static_cast<double>(rate) / kTrackRate;
          c.estimate = HalfClock::RateEstimate{j0, g, bent / kTrackRate};
        }
      }
    }
  }
  return out;
}

Resampled resample_push(HalfClock& c, uint64_t position, std::span<const float> samples, bool stamp_valid,
                        uint64_t stamp, double offset) {
  const uint64_t now = static_cast<uint64_t>(std::max<int64_t>(c.machine->perf_counter_100ns(), 0));
  if (c.arrival_mode) stamp_valid = false;
  const double now_s = static_cast<double>(now) / kStampsPerSecondF;
  const double lead = stamp_valid ? static_cast<double>(stamp) / kStampsPerSecondF - now_s : 0.0;
  double said = lead;
  if (lead >= kEarliest && lead <= kLatest) {
    Resampled r = resample_to_48k(c, position, samples, stamp_valid, stamp, offset, now, now);
    const double placed = r.time - now_s;
    if (placed >= kEarliest && placed <= kLatest) {
      c.next_expected = r.time + static_cast<double>(r.samples.size()) / kTrackRate;
      return r;
    }
    said = placed;
  }

  diag(fmt::format("a packet was placed {:.1f}s from the machine's clock; placing this stream by arrival from here",
                   said));
  restart(c);
  c.refusals += 1;
  c.tracking = false;
  c.arrival_mode = true;
  // Placed where it arrived (less the half's offset), but never over what was already placed.
  const double arrived = std::max(static_cast<double>(now) - std::max(offset, 0.0) * kStampsPerSecondF,
                                  std::ceil(c.next_expected * kStampsPerSecondF));
  c.next_expected = 0;
  Resampled r = resample_to_48k(c, position, samples, false, 0, offset, to_stamp(arrived), now);
  c.next_expected = r.time + static_cast<double>(r.samples.size()) / kTrackRate;
  return r;
}

}  // namespace vesk::capture
