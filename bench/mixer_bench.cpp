// Goal: the mixer's own work (placing, lanes and levels, frame building, the track writer
// and its file) adds at most 10 % to what libopus alone spends encoding the same audio.
//
// One run encodes the same hour of stereo audio twice: through bare opus_encode_float, and
// through MixerTrack as the two halves hand it 10 ms packets. It reports both real-time
// factors (audio seconds per second of work) and the mixer's overhead over libopus.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "capture/mixer.h"

namespace vesk::capture {
namespace {

using Seconds = std::chrono::duration<double>;

// One second of each half: a voice-like tone with noise on the microphone, music-like
// chords on the meeting sound. Both loop for the length of the run.
struct Audio {
  std::vector<float> mic, sys;
  Audio() : mic(48000), sys(48000) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < 48000; ++i) {
      const double t = double(i) / 48000;
      mic[i] = float(0.2 * std::sin(2 * std::numbers::pi * 220 * t) * (0.6 + 0.4 * std::sin(2 * std::numbers::pi * 3 * t))) +
               noise(rng);
      sys[i] = float(0.15 * (std::sin(2 * std::numbers::pi * 440 * t) + std::sin(2 * std::numbers::pi * 554 * t) +
                             std::sin(2 * std::numbers::pi * 659 * t)));
    }
  }
};

double bare_opus(const Audio& audio, int64_t seconds) {
  auto enc = new_meeting_encoder();
  if (!enc) return 0;
  std::vector<float> stereo(96000);
  for (size_t i = 0; i < 48000; ++i) {
    stereo[2 * i] = audio.mic[i];
    stereo[2 * i + 1] = audio.sys[i];
  }
  std::vector<uint8_t> packet(4000);
  const auto start = std::chrono::steady_clock::now();
  for (int64_t s = 0; s < seconds; ++s) {
    for (size_t f = 0; f < 50; ++f) {
      int n = opus_encode_float(enc->get(), stereo.data() + f * 1920, 960, packet.data(), 4000);
      benchmark::DoNotOptimize(n);
    }
  }
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

double through_mixer(const Audio& audio, int64_t seconds, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  auto track = new_meeting_track(file);
  if (!track) return 0;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t s = 0; s < seconds; ++s) {
    for (size_t p = 0; p < 100; ++p) {
      const double at = double(s) + double(p) / 100;
      (*track)->push_half(0, at, std::span<const float>(audio.mic).subspan(p * 480, 480));
      (*track)->push_half(1, at, std::span<const float>(audio.sys).subspan(p * 480, 480));
    }
  }
  auto summary = (*track)->finish_meeting_track();
  const double took = Seconds(std::chrono::steady_clock::now() - start).count();
  benchmark::DoNotOptimize(summary);
  std::filesystem::remove(file);
  return took;
}

void BM_MixerAgainstBareOpus(benchmark::State& state) {
  const int64_t seconds = state.range(0);
  const Audio audio;
  const auto file = std::filesystem::temp_directory_path() / ("vesk-mixer-bench-" + std::to_string(::getpid()) + ".ogg");
  double opus_total = 0, mixer_total = 0;
  for (auto _ : state) {
    const double opus = bare_opus(audio, seconds);
    const double mixer = through_mixer(audio, seconds, file);
    opus_total += opus;
    mixer_total += mixer;
    state.SetIterationTime(mixer);
  }
  const double runs = double(state.iterations());
  const double overhead = mixer_total / opus_total - 1;
  state.counters["opus_rtf"] = double(seconds) * runs / opus_total;
  state.counters["mixer_rtf"] = double(seconds) * runs / mixer_total;
  state.counters["mixer_over_opus"] = mixer_total / opus_total;
  state.SetLabel(overhead <= 0.10 ? "goal met: mixer adds <= 10% to libopus" : "GOAL MISSED: mixer adds > 10% to libopus");
}

BENCHMARK(BM_MixerAgainstBareOpus)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vesk::capture

BENCHMARK_MAIN();
