// Goal: the half loops (draining the devices, making each packet mono, bringing the
// microphone from 44.1 kHz to 48 kHz, one mixer lock per packet) add at most 10 % to the
// bare mixer.
//
// One run records the same hour twice: through start_halves' two half threads (a 44.1 kHz
// stereo microphone and a 48 kHz stereo process loopback of the simulated core audio) into
// one MixerTrack, and as 48 kHz mono packets pushed straight into a MixerTrack by one thread.
// Time moves on a clock of the bench's own that it steps one second at a time, and each side is
// measured in the process's CPU time, so waiting for the simulated devices costs nothing.
// The one-minute case is for counting instructions under callgrind (--separate-threads=yes:
// the half threads' counts against the main thread's bare mixer), which a loaded machine
// does not disturb.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>
#include <vector>

#include "capture/half_threads.h"
#include "capture/shared_mixer.h"
#include "platform/audio/sim_audio.h"
#include "platform/system/sim_registry.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;

constexpr double kMicHz = 1000, kSoundHz = 440;
constexpr float kLevel = 0.1f;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

size_t half_threads_running() {
  size_t n = 0;
  for (const auto& name : running_thread_names()) n += name == "vesk-mic" || name == "vesk-system";
  return n;
}

// A clock the bench moves, whose waits sleep until they are told something changed (the
// simulated events are nudged after every step), so waiting costs no CPU time; FakeClock's
// waits look again every few real milliseconds, which would be counted against the loops.
class BenchClock final : public Clock {
 public:
  Nanos instant() const override { return Nanos(now_.load(std::memory_order_seq_cst)); }
  Nanos unbiased() const override { return instant(); }
  int64_t perf_counter_100ns() const override { return instant().count() / 100; }
  int64_t wall_unix_ms() const override {
    return 1'800'000'000'000 + std::chrono::duration_cast<std::chrono::milliseconds>(instant()).count();
  }
  void sleep_for(Nanos d) override {
    std::unique_lock<std::mutex> l(mutex_);
    const Nanos end = instant() + d;
    auto at = deadlines_.insert(end);
    changed_.notify_all();
    changed_.wait(l, [&] { return instant() >= end; });
    deadlines_.erase(at);
    changed_.notify_all();
  }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                  const std::function<bool()>& done) override {
    std::multiset<Nanos>::iterator at;
    {
      std::lock_guard<std::mutex> l(mutex_);
      at = deadlines_.insert(deadline);
      changed_.notify_all();
    }
    bool result = false;
    for (;;) {
      if (done()) {
        result = true;
        break;
      }
      if (instant() >= deadline) break;
      cv.wait_for(lock, 50ms);  // a nudge or a message wakes it; the time-out only backs that up
    }
    std::lock_guard<std::mutex> l(mutex_);
    deadlines_.erase(at);
    changed_.notify_all();
    return result;
  }

  void advance(Nanos d) {
    std::lock_guard<std::mutex> l(mutex_);
    now_.fetch_add(d.count(), std::memory_order_seq_cst);
    changed_.notify_all();
  }
  // Blocks until exactly `n` threads wait on the clock, each for an instant still ahead.
  void wait_settled(size_t n) {
    std::unique_lock<std::mutex> l(mutex_);
    changed_.wait(l, [&] { return deadlines_.size() == n && *deadlines_.begin() > instant(); });
  }

 private:
  std::atomic<int64_t> now_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multiset<Nanos> deadlines_;
};

// CPU seconds for `seconds` of audio through the two half threads, or a negative number when
// the halves did not open.
double through_halves(int64_t seconds, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  BenchClock clock;
  auto audio = std::make_shared<platform::SimAudio>(clock);
  audio->add_endpoint(platform::Flow::capture, "mic", "Microphone");
  audio->set_default(platform::Flow::capture, platform::Role::console, "mic");
  audio->set_mix_format("mic", platform::float_format(2, 44100));
  audio->set_sound("mic", platform::SimSound::tone({platform::SimTone{kMicHz, kLevel}}));
  platform::SimLoopback loopback;
  loopback.sound = {{0s, platform::SimSound::tone({platform::SimTone{kSoundHz, kLevel}})}};
  audio->set_process_loopback(loopback);
  auto track = new_meeting_track(file);
  if (!track) return -1;
  (*track)->clock = &clock;
  SharedMixer mixer = share_mixer(std::move(*track));
  const CapturePorts ports{audio, std::make_shared<platform::SimRegistry>(), &clock, "vesk"};

  auto started = start_halves(ports, std::nullopt, mixer, {std::nullopt, true, true, {}, {}, nullptr});
  if (!started || !started->mic_up || !started->system_up) return -1;
  // Both loops wait for their next packet: what was given so far has been drained.
  clock.wait_settled(2);

  const double from = cpu_seconds();
  for (int64_t s = 0; s < seconds; ++s) {
    clock.advance(1s);
    audio->nudge_waiters();
    clock.wait_settled(2);
  }
  started->halves.stop->store(true, std::memory_order_seq_cst);
  clock.advance(1s);
  audio->nudge_waiters();
  while (half_threads_running() > 0) std::this_thread::sleep_for(1ms);
  join_half(started->halves);
  Result<TrackSummary> summary = fail("mixer lock was poisoned");
  if (auto m = mixer->lock()) summary = (*m)->finish_meeting_track();
  const double took = cpu_seconds() - from;
  benchmark::DoNotOptimize(summary);
  std::filesystem::remove(file);
  return took;
}

// The same tones as the halves hand them over: the microphone's two channels added, the
// meeting sound's averaged, one second at 48 kHz.
struct Mono {
  std::vector<float> mic = std::vector<float>(48000), sound = std::vector<float>(48000);
  Mono() {
    for (size_t i = 0; i < 48000; ++i) {
      const double t = double(i) / 48000;
      mic[i] = float(2 * kLevel * std::sin(2 * std::numbers::pi * kMicHz * t));
      sound[i] = float(kLevel * std::sin(2 * std::numbers::pi * kSoundHz * t));
    }
  }
};

double through_bare_mixer(int64_t seconds, const std::filesystem::path& file) {
  std::filesystem::remove(file);
  const Mono mono;
  FakeClock clock;
  auto track = new_meeting_track(file);
  if (!track) return -1;
  (*track)->clock = &clock;
  const double from = cpu_seconds();
  for (int64_t s = 0; s < seconds; ++s) {
    for (size_t p = 0; p < 100; ++p) {
      const double at = double(s) + double(p) / 100;
      (*track)->push_half(0, at, std::span<const float>(mono.mic).subspan(p * 480, 480));
      (*track)->push_half(1, at, std::span<const float>(mono.sound).subspan(p * 480, 480));
    }
    clock.advance(1s);
  }
  auto summary = (*track)->finish_meeting_track();
  const double took = cpu_seconds() - from;
  benchmark::DoNotOptimize(summary);
  std::filesystem::remove(file);
  return took;
}

void BM_HalfLoopsAgainstBareMixer(benchmark::State& state) {
  const int64_t seconds = state.range(0);
  const auto dir = std::filesystem::temp_directory_path();
  const auto pid = std::to_string(::getpid());
  double halves_total = 0, bare_total = 0;
  for (auto _ : state) {
    const double halves = through_halves(seconds, dir / ("vesk-halves-bench-" + pid + ".ogg"));
    const double bare = through_bare_mixer(seconds, dir / ("vesk-bare-bench-" + pid + ".ogg"));
    if (halves < 0 || bare < 0) {
      state.SkipWithError("the track or the halves would not open");
      return;
    }
    halves_total += halves;
    bare_total += bare;
    state.SetIterationTime(halves);
  }
  const double runs = double(state.iterations());
  const double ratio = halves_total / bare_total;
  state.counters["halves_rtf"] = double(seconds) * runs / halves_total;
  state.counters["bare_mixer_rtf"] = double(seconds) * runs / bare_total;
  state.counters["halves_over_mixer"] = ratio;
  state.SetLabel(ratio <= 1.10 ? "goal met: the half loops add <= 10% to the mixer"
                               : "GOAL MISSED: the half loops add > 10% to the mixer");
}

BENCHMARK(BM_HalfLoopsAgainstBareMixer)->Arg(60)->Arg(3600)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace vesk::capture

BENCHMARK_MAIN();
