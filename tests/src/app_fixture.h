// A headless application put together as the start does it, with a fake clock, fake named
// objects and a private data folder, for tests of the shell's own units.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "capture/ports.h"
#include "capture/state.h"
#include "common/clock.h"
#include "platform/audio/sim_audio.h"
#include "platform/shell/headless.h"
#include "platform/shell/plugins.h"
#include "platform/system/sim_registry.h"
#include "src/app/context.h"
#include "src/app/early.h"
#include "src/app/install_handshake.h"
#include "src/app/quit.h"
#include "src/app/main_window.h"
#include "src/app/services.h"
#include "src/app/setup.h"
#include "src/app/shell_commands.h"
#include "src/dictate/state.h"

namespace vesk::app::testing {

// Assembles an application over a headless backend with simulated time, named objects, audio and
// registry, and points VESK_DATA_DIR at a folder of its own until destruction. The constructor
// only builds the app and registers its shared state, so a test can still adjust the fakes before
// start() creates the windows and runs the setup step. The clock is declared first because later
// members take it in their initializers, and the app's services keep its address.
struct AppFixture {
  FakeClock clock;
  std::shared_ptr<platform::FakeNamedObjects> objects = std::make_shared<platform::FakeNamedObjects>(clock);
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  std::shared_ptr<platform::SimRegistry> registry = std::make_shared<platform::SimRegistry>();
  std::filesystem::path data;
  shell::HeadlessBackend* host = nullptr;
  std::unique_ptr<shell::App> app;
  std::string saved_data_env;

  AppFixture() {
    // The process id separates test processes running side by side, and the object's address
    // separates fixtures alive at once in one process.
    data = std::filesystem::temp_directory_path() /
           ("vesk-app-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(data);
    // An unset variable and an empty one both leave this string empty, and the destructor then
    // removes the variable.
    if (const char* d = std::getenv("VESK_DATA_DIR")) saved_data_env = d;
    setenv("VESK_DATA_DIR", data.c_str(), 1);
    // The single-instance window is this process's own unless a test says otherwise.
    objects->window_appears_at = clock.instant();
    objects->window_owner = objects->self;

    auto backend = std::make_unique<shell::HeadlessBackend>();
    // The pointer has to be taken before the move empties `backend`. It doesn't own the object,
    // which stays at the same heap address.
    host = backend.get();
    shell::Builder b(std::move(backend));
    b.plugin(shell::updater_plugin());
    b.plugin(shell::window_state_plugin(kPlacementFlags, [](const std::string& l) { return l == "main"; },
                                        data / ".window-state.json"));
    b.manage(std::make_shared<Early>()).manage(std::make_shared<dictate::Dictate>());
    b.on_window_event(on_main_window_event);
    auto context = app_context().value();
    shell::BuildContext build;
    build.windows = context.windows;
    // The pill goes into the build's copy of the window list only, so the AppContext managed below
    // keeps the list without it.
    build.windows.push_back({.label = "pill", .url = "pill.html"});
    app = std::move(b.build(build).value());
    app->manage(std::make_shared<AppContext>(context));
    app->manage(std::make_shared<AppServices>(AppServices{&clock, objects}));
    app->manage(std::make_shared<QuitPolicy>());
    app->manage(std::make_shared<InstallHandshake>());
    app->manage(std::make_shared<capture::CaptureState>());
    app->manage(std::make_shared<PillListeners>());
    app->manage(std::make_shared<capture::CapturePorts>(capture::CapturePorts{audio, registry, &clock, "vesk"}));
    app->manage(std::make_shared<SystemRegistry>(SystemRegistry{registry}));
  }

  // What the loop does when it turns: the windows, then the setup step.
  void start() {
    host->start([this] {
      for (auto& w : app->context().windows) (void)app->create_window(w);
    });
    host->pump();
    // An exit requested while the windows were being created ends the start here, so setup_app
    // never runs.
    if (auto code = app->exit_requested()) return;
    host->start([this] {
      auto s = setup_app(*app);
      if (!s) app->request_exit(101);
    });
    host->pump();
  }

  ~AppFixture() {
    if (saved_data_env.empty())
      unsetenv("VESK_DATA_DIR");
    else
      setenv("VESK_DATA_DIR", saved_data_env.c_str(), 1);
    std::filesystem::remove_all(data);
  }

  std::vector<std::string> events_named(const std::string& name) const {
    std::vector<std::string> out;
    for (auto& e : app->emitted())
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
};

}  // namespace vesk::app::testing
