#include "capture/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "common/diag.h"

namespace vesk::capture {
namespace {

// A device that captures at `factor` × its nominal rate, measured by the machine's clock,
// and hands over each packet as its last frame is done, stamped with its first frame's time.
struct Device {
  Device(uint32_t rate, double factor = 1.0, Nanos up_for = std::chrono::hours(1))
      : rate(rate), factor(factor), clock(up_for), half(rate, clock) {
    start = clock.instant();
    start_stamp = static_cast<uint64_t>(clock.perf_counter_100ns());
  }

  double seconds_at(uint64_t frame) const { return static_cast<double>(frame) / (rate * factor); }

  Resampled push(const std::vector<float>& samples, bool valid = true) {
    double first = seconds_at(captured);
    double end = seconds_at(captured + samples.size());
    Nanos due = start + Nanos(static_cast<int64_t>(std::llround(end * 1e9)));
    if (due > clock.instant()) clock.advance(due - clock.instant());
    uint64_t stamp = start_stamp + static_cast<uint64_t>(std::llround((first + stamp_lead) * 1e7));
    auto r = resample_push(half, position, samples, valid, stamp, 0.0);
    captured += samples.size();
    position += samples.size() + skip;
    return r;
  }

  // The machine's time, in seconds of the perf counter.
  double now() const { return static_cast<double>(clock.perf_counter_100ns()) / 1e7; }
  double stamp_of_next() const {
    return static_cast<double>(start_stamp) / 1e7 + seconds_at(captured) + stamp_lead;
  }

  uint32_t rate;
  double factor;
  double stamp_lead = 0;  // how far the stamps are off the machine's clock, seconds
  uint64_t skip = 0;      // extra frames the position moves after each packet
  FakeClock clock;
  HalfClock half;
  Nanos start;
  uint64_t start_stamp;
  uint64_t captured = 0;  // frames the device has really captured
  uint64_t position = 0;  // the position it reports
};

std::vector<float> tone(size_t n, size_t from) {
  std::vector<float> out(n);
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(from + k)) * 0.7);
  return out;
}

TEST(Resampler, A48kDeviceOnTheMachinesClockPassesThroughBitForBit) {
  // 500 days of uptime: stamp × 48000 no longer fits 64 bits.
  for (auto up_for : {Nanos(std::chrono::hours(1)), Nanos(std::chrono::hours(24 * 500))}) {
    SCOPED_TRACE(std::to_string(up_for.count()) + " ns of uptime");
    Device dev(48000, 1.0, up_for);
    double first_time = 0;
    for (size_t p = 0; p < 200; ++p) {
      auto in = tone(480, p * 480);
      double stamp = dev.stamp_of_next();
      auto r = dev.push(in);
      ASSERT_EQ(r.samples.size(), in.size());
      EXPECT_EQ(std::memcmp(r.samples.data(), in.data(), in.size() * sizeof(float)), 0) << "packet " << p;
      EXPECT_NEAR(r.time, stamp, 1.0 / 48000) << "packet " << p;
      if (p == 0) first_time = r.time;
      EXPECT_NEAR(r.time, first_time + static_cast<double>(p) * 0.01, 1e-9);
    }
    EXPECT_FALSE(dev.half.estimate);
    EXPECT_FALSE(dev.half.arrival_mode);
  }
}

TEST(Resampler, A44kRampStaysLinearAcrossPacketJoins) {
  Device dev(44100);
  constexpr double kSlope = 1e-5;  // per input frame
  std::vector<float> all;
  size_t first_packet = 0;
  for (size_t p = 0; p < 101; ++p) {
    std::vector<float> in(441);
    for (size_t k = 0; k < in.size(); ++k) in[k] = static_cast<float>(static_cast<double>(p * 441 + k) * kSlope);
    auto r = dev.push(in);
    if (p == 0) first_packet = r.samples.size();
    EXPECT_DOUBLE_EQ(r.time * 48000, std::round(r.time * 48000)) << "packets start on whole samples";
    all.insert(all.end(), r.samples.begin(), r.samples.end());
  }
  // The first packet's last frame has no successor yet, so it gives 479, not 480.
  EXPECT_EQ(first_packet, 479u);
  // The next 44,100 frames give exactly one second at 48 kHz.
  EXPECT_EQ(all.size() - first_packet, 48000u);
  // Output j sits at input position j × 44100 / 48000 on the ramp, joins included.
  for (size_t j = 0; j < all.size(); ++j)
    ASSERT_NEAR(all[j], static_cast<double>(j) * 44100.0 / 48000.0 * kSlope, 2e-7) << "output " << j;
  EXPECT_FALSE(dev.half.estimate);
}

TEST(Resampler, DevicePositionsThatCannotBeRightSwitchToCountingFrames) {
  struct Step {
    uint64_t position;
    double at;  // stamp, seconds after the first packet
    uint64_t index;
  };
  struct Row {
    const char* what;
    bool stamped;
    std::vector<Step> steps;
    std::vector<std::string> said;
  };
  const std::string kCounting = "[vesk] the device position moved ";
  const Row rows[] = {
      {"steady", true, {{0, 0, 0}, {480, .01, 480}, {960, .02, 960}}, {}},
      {"a jump forward is lost frames", true, {{0, 0, 0}, {480, .01, 480}, {1440, .03, 1440}}, {}},
      {"backwards",
       true,
       {{0, 0, 0}, {480, .01, 480}, {400, .02, 960}, {880, .03, 1440}, {1360, .04, 1920}},
       {kCounting + "-80 frames over a packet of 480; counting frames instead"}},
      {"overlapping", true, {{0, 0, 0}, {480, .01, 480}, {800, .02, 960}},
       {kCounting + "320 frames over a packet of 480; counting frames instead"}},
      {"ahead of the clock by more than 2 % and 100 ms",
       true,
       {{0, 0, 0}, {480, .01, 480}, {48960, .02, 960}},
       {kCounting + "48480 frames over a packet of 480; counting frames instead"}},
      {"counting that falls 50 ms behind the clock jumps to it",
       true,
       {{0, 0, 0}, {480, .01, 480}, {400, .02, 960}, {880, .2, 9600}, {1360, .21, 10080}},
       {kCounting + "-80 frames over a packet of 480; counting frames instead"}},
      {"without stamps only the overlap test applies",
       false,
       {{0, 0, 0}, {480, .01, 480}, {48960, .02, 48960}},
       {}},
  };
  for (const auto& r : rows) {
    FakeClock clock;
    HalfClock half(48000, clock);
    DiagCapture diag;
    const uint64_t base = 36'000'000'000;
    for (const auto& s : r.steps) {
      uint64_t stamp = base + static_cast<uint64_t>(std::llround(s.at * 1e7));
      EXPECT_EQ(track_device_position(half, s.position, 480, r.stamped, stamp), s.index)
          << r.what << " at position " << s.position;
    }
    EXPECT_EQ(diag.lines(), r.said) << r.what;
    EXPECT_EQ(half.counting_frames, !r.said.empty()) << r.what;
  }
}

TEST(Resampler, StampsFarFromTheMachinesClockPlaceTheStreamByArrival) {
  struct Row {
    const char* what;
    double lead;       // stamps off the machine's clock, seconds
    bool stamped;
    uint64_t skip;     // the position runs this far ahead after the first packet
    std::string said;  // "" when the clock is kept
  };
  const std::string kTail = "s from the machine's clock; placing this stream by arrival from here";
  const Row rows[] = {
      {"700 s in the past", -700, true, 0, "[vesk] a packet was placed -700.0" + kTail},
      {"20 s in the future", 20, true, 0, "[vesk] a packet was placed 20.0" + kTail},
      {"599 s in the past is believed", -599, true, 0, ""},
      {"9.9 s in the future is believed", 9.9, true, 0, ""},
      {"unstamped packets whose positions run 20 s ahead", 0, false, 20 * 48000,
       "[vesk] a packet was placed 20.0" + kTail},
  };
  for (const auto& r : rows) {
    Device dev(48000);
    dev.stamp_lead = r.lead;
    dev.skip = r.skip;
    DiagCapture diag;
    double end_of_last = 0;
    for (size_t p = 0; p < 50; ++p) {
      auto r2 = dev.push(tone(480, p * 480), r.stamped);
      dev.skip = 0;
      if (r.said.empty()) {
        EXPECT_NEAR(r2.time, dev.now() - 0.01 + r.lead, 1e-4) << r.what << " packet " << p;
        continue;
      }
      if (dev.half.arrival_mode && end_of_last > 0) {
        // Once placed by arrival, packets follow one another without gaps or overlaps.
        EXPECT_NEAR(r2.time, end_of_last, 1e-9) << r.what << " packet " << p;
      }
      if (p > 0 || r.stamped) end_of_last = r2.time + r2.samples.size() / 48000.0;
      if (p == (r.stamped ? 0u : 1u)) {
        EXPECT_NEAR(r2.time, dev.now(), 1e-4) << r.what << ": placed on arrival";
      }
    }
    EXPECT_EQ(diag.lines(), r.said.empty() ? std::vector<std::string>{} : std::vector<std::string>{r.said})
        << r.what;
    EXPECT_EQ(dev.half.arrival_mode, !r.said.empty()) << r.what;
    EXPECT_EQ(dev.half.refusals, r.said.empty() ? 0u : 1u) << r.what;
  }
}

TEST(Resampler, ADriftingDeviceIsBentBackWithinOnePercent) {
  struct Row {
    uint32_t rate;
    double factor;
  };
  const Row rows[] = {{48000, 1.005}, {48000, 0.995}, {44100, 1.005}, {44100, 0.995}, {48000, 1.015}};
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.rate) + " Hz at " + std::to_string(r.factor));
    Device dev(r.rate, r.factor);
    const size_t frames = r.rate / 100;
    std::optional<double> first_bent;
    double drift = 0;
    for (size_t p = 0; p < 4000; ++p) {  // 40 s
      double stamp = dev.stamp_of_next();
      auto out = dev.push(tone(frames, p * frames));
      drift = stamp - out.time;
      if (const auto& e = dev.half.estimate) {
        double bent = e->h * 48000;
        ASSERT_GE(bent, 0.99 * r.rate - 1e-6);
        ASSERT_LE(bent, 1.01 * r.rate + 1e-6);
        if (!first_bent) {
          first_bent = bent;
          // Nothing bends before 0.05 s of drift: 10 s at 0.5 %, 3.3 s at 1.5 %.
          EXPECT_GE(dev.now() - static_cast<double>(dev.start_stamp) / 1e7, r.factor == 1.015 ? 3.3 : 9.9);
        }
      }
      if (r.factor != 1.015 && dev.now() - static_cast<double>(dev.start_stamp) / 1e7 > 12) {
        ASSERT_LT(std::fabs(drift), 0.05) << "packet " << p;
      }
    }
    ASSERT_TRUE(first_bent);
    // The estimate moved from the nominal rate toward the device's real one.
    EXPECT_EQ(*first_bent > r.rate, r.factor > 1);
    if (r.factor == 1.015) {
      EXPECT_NEAR(dev.half.estimate->h * 48000, 1.01 * r.rate, 1e-6) << "held at the clamp";
    } else {
      EXPECT_LT(std::fabs(drift), 0.02);
      EXPECT_NEAR(dev.half.estimate->h * 48000, r.rate * r.factor, r.rate * 0.001);
    }
    EXPECT_FALSE(dev.half.arrival_mode);
  }
}

}  // namespace
}  // namespace vesk::capture
