// A scene for the capture halves: simulated core audio and registry on a fake clock, a real
// meeting track in a temporary folder behind the shared mixer, and a driver that runs half
// routines on threads of their own while it moves the clock from one event wake to the next.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/capture_error.h"
#include "capture/half_inputs.h"
#include "capture/mixer.h"
#include "capture/shared_mixer.h"
#include "common/threads.h"
#include "platform/audio/sim_audio.h"
#include "platform/system/sim_registry.h"
#include "tests/capture/track_files.h"

namespace vesk::capture::testing {

inline const std::string kMicConsent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

struct HalfScene {
  FakeClock clock;
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  std::shared_ptr<platform::SimRegistry> registry = std::make_shared<platform::SimRegistry>();
  TempFolder dir;
  SharedMixer mixer;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

  HalfScene() {
    using platform::Flow;
    using platform::Role;
    audio->add_endpoint(Flow::capture, "mic", "Microphone");
    audio->set_default(Flow::capture, Role::console, "mic");
    audio->add_endpoint(Flow::render, "spk", "Speakers");
    audio->set_default(Flow::render, Role::console, "spk");
    auto track = new_meeting_track(dir / "meeting.ogg");
    EXPECT_TRUE(track.ok());
    (*track)->clock = &clock;
    mixer = share_mixer(std::move(*track));
  }

  HalfInputs inputs() { return {CapturePorts{audio, registry, &clock, "vesk"}, "C:\\Vesk\\vesk.exe", mixer, stop}; }
  // A fresh stop flag for the next open on the same mixer.
  void restart() { stop = std::make_shared<std::atomic<bool>>(false); }
};

struct Driven {
  std::optional<HalfError> result;
  Nanos elapsed{0};  // from the start of the drive to the routine's return, on the fake clock
};

// Runs each routine on a thread of its own. Whenever every running routine waits on an event,
// the clock moves to the earliest wake; `at(elapsed)` runs before each move. Past `limit` the
// stop flag is set and the routines are driven until they return.
inline std::vector<Driven> drive(HalfScene& s, std::vector<std::function<std::optional<HalfError>()>> routines,
                                 Nanos limit, std::function<void(Nanos)> at = {}) {
  const Nanos start = s.clock.instant();
  std::vector<Driven> out(routines.size());
  std::atomic<size_t> running{routines.size()};
  std::vector<NamedThread> threads;
  for (size_t i = 0; i < routines.size(); ++i) {
    auto t = spawn_named("half-routine", [&, i] {
      out[i].result = routines[i]();
      out[i].elapsed = s.clock.instant() - start;
      running.fetch_sub(1, std::memory_order_seq_cst);
    });
    EXPECT_TRUE(t);
    threads.push_back(std::move(*t));
  }
  const auto real_limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (running.load(std::memory_order_seq_cst) > 0 && std::chrono::steady_clock::now() < real_limit) {
    const auto waits = s.audio->waiting();
    const Nanos now = s.clock.instant();
    const bool all_waiting = !waits.empty() && waits.size() == running.load(std::memory_order_seq_cst) &&
                             std::all_of(waits.begin(), waits.end(), [&](const auto& w) { return w.wakes_at > now; });
    if (!all_waiting) {
      std::this_thread::yield();
      continue;
    }
    if (now - start >= limit) s.stop->store(true, std::memory_order_seq_cst);
    if (at) at(now - start);
    Nanos next = waits[0].wakes_at;
    for (const auto& w : waits) next = std::min(next, w.wakes_at);
    s.clock.advance(next - now);
    s.audio->nudge_waiters();
  }
  EXPECT_EQ(running.load(), 0u) << "a half routine did not return";
  for (auto& t : threads) t.join();
  return out;
}

inline Driven drive(HalfScene& s, std::function<std::optional<HalfError>()> routine, Nanos limit,
                    std::function<void(Nanos)> at = {}) {
  return drive(s, std::vector<std::function<std::optional<HalfError>()>>{std::move(routine)}, limit, std::move(at))[0];
}

}  // namespace vesk::capture::testing
