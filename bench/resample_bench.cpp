// Goal: one hour of 44.1 kHz stereo resampled to 48 kHz at 2000× real time or better on one
// core (under 1.8 s). The conversion is a linear interpolator over packets already in
// memory, so it should run close to memory speed.
//
// Packets are 10 ms, folded to mono as the meeting-sound half does (the mean of the
// channels) and stamped on the machine's clock. "drifting" is a device 0.5 % fast, so that
// after ten seconds the rate estimate is engaged and every sample takes that road.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "capture/resample.h"

namespace {

using vesk::FakeClock;
using vesk::Nanos;
using vesk::capture::HalfClock;
using vesk::capture::resample_push;

constexpr uint32_t kRate = 44100;
constexpr size_t kPacket = kRate / 100;
constexpr double kSecondsOfAudio = 3600;
constexpr size_t kPackets = static_cast<size_t>(kSecondsOfAudio * 100);
// Ten seconds of interleaved stereo, cycled: an hour of it would not fit in memory well.
constexpr size_t kLoopPackets = 1000;

void BM_ResampleOneHour44kStereo(benchmark::State& state) {
  const double factor = state.range(0) ? 1.005 : 1.0;
  std::vector<float> stereo(kLoopPackets * kPacket * 2);
  for (size_t k = 0; k < stereo.size(); ++k)
    stereo[k] = static_cast<float>(0.5 * std::sin(0.0137 * static_cast<double>(k / 2)) + 0.01 * (k % 2));

  size_t produced = 0;
  for (auto _ : state) {
    FakeClock clock;
    HalfClock half(kRate, clock);
    const auto start = clock.perf_counter_100ns();
    std::vector<float> mono(kPacket);
    double checksum = 0;
    uint64_t position = 0;
    for (size_t p = 0; p < kPackets; ++p) {
      const float* frames = stereo.data() + (p % kLoopPackets) * kPacket * 2;
      for (size_t k = 0; k < kPacket; ++k) mono[k] = 0.5f * (frames[2 * k] + frames[2 * k + 1]);
      const double first = static_cast<double>(position) / (kRate * factor);
      clock.advance(Nanos(static_cast<int64_t>(kPacket / (kRate * factor) * 1e9)));
      auto out = resample_push(half, position, mono, true, start + static_cast<uint64_t>(first * 1e7), 0.0);
      position += kPacket;
      produced += out.samples.size();
      checksum += out.samples.empty() ? 0.0 : out.samples.back();
    }
    benchmark::DoNotOptimize(checksum);
  }
  // Seconds of audio per second of work: the real-time factor.
  state.counters["realtime_x"] =
      benchmark::Counter(kSecondsOfAudio * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["out_samples_per_hour"] = static_cast<double>(produced) / static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) ? "drifting, goal 2000x" : "on the clock, goal 2000x");
}
BENCHMARK(BM_ResampleOneHour44kStereo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
