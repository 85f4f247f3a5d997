// A headless application with the capture plugin, as the later capture tests use it: the run
// time, the capture ports over simulated core audio and registry on one fake clock, and a
// private data folder. A recording still running at the end is halted with time moving, so
// that its halves are joined before the application goes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "capture/recording_checks.h"
#include "capture/plugin.h"
#include "capture/ports.h"
#include "capture/state.h"
#include "common/clock.h"
#include "common/data_dir.h"
#include "common/runtime.h"
#include "platform/audio/sim_audio.h"
#include "platform/system/child_process.h"
#include "platform/shell/headless.h"
#include "platform/system/sim_registry.h"
#include "tests/capture/capture_run.h"
#include "tests/capture/track_files.h"

namespace vesk::capture::testing {

struct CaptureApp {
  FakeClock clock;
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  std::shared_ptr<platform::SimRegistry> registry = std::make_shared<platform::SimRegistry>();
  TempFolder data;
  std::optional<std::string> saved_data;
  std::unique_ptr<shell::App> app;

  explicit CaptureApp(std::string identifier = "vesk") {
    if (const char* v = std::getenv(kDataDirVariable)) saved_data = v;
    platform::set_environment_variable(kDataDirVariable, path_text(data.path()));
    shell::Builder b(std::make_unique<shell::HeadlessBackend>());
    b.plugin(capture_plugin())
        .manage(std::make_shared<Runtime>(2, 2))
        .manage(std::make_shared<CapturePorts>(CapturePorts{audio, registry, &clock, std::move(identifier), {}, false}));
    auto built = b.build(shell::BuildContext{});
    EXPECT_TRUE(built.ok());
    app = std::move(*built);
  }

  ~CaptureApp() {
    {
      TimeMover mover(clock, *audio);
      halt_capture_for_stop(*app);
      app->state<CaptureState>().running.lock_ignoring_poison()->reset();
    }
    app->state<Runtime>().shutdown();
    app.reset();
    platform::set_environment_variable(kDataDirVariable, saved_data ? *saved_data : "");
  }

  // A microphone and speakers, the defaults, each with a tone, and the meeting's sound by
  // process loopback with a tone of its own.
  void add_devices() {
    using platform::Flow;
    using platform::Role;
    using platform::SimSound;
    audio->add_endpoint(Flow::capture, "mic", "Microphone");
    audio->set_default(Flow::capture, Role::console, "mic");
    audio->set_sound("mic", SimSound::tone({{1000, 0.3f}}));
    audio->add_endpoint(Flow::render, "spk", "Speakers");
    audio->set_default(Flow::render, Role::console, "spk");
    audio->set_process_loopback({.sound = {{Nanos(0), SimSound::tone({{440, 0.3f}})}}});
  }

  std::filesystem::path recordings() const { return data.path() / "recordings"; }

  // Runs `look` on the running capture under the state lock; fails the test when none runs.
  void with_running(const std::function<void(RunningCapture&)>& look) {
    auto running = app->state<CaptureState>().running.lock();
    ASSERT_TRUE(running.has_value()) << "the state lock is poisoned";
    ASSERT_TRUE((*running)->has_value()) << "no capture runs";
    look(***running);
  }

  // Poisons the state lock as a holder that fails midway would.
  void poison_state() {
    try {
      auto running = app->state<CaptureState>().running.lock();
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
  }

  void halt() { halt_with_time_moving(*app, clock, *audio); }
};

}  // namespace vesk::capture::testing
