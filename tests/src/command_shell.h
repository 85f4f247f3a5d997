// A headless application with the command dispatcher installed, as the start assembles it for
// commands: the run time, the opener plugin over a recording opener, a registry the test
// fills, simulated core audio on the fake clock, and the early events. Tests call commands through it as a page would.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture/plugin.h"
#include "capture/ports.h"
#include "capture/state.h"
#include "common/runtime.h"
#include "platform/shell/headless.h"
#include "platform/audio/sim_audio.h"
#include "platform/shell/plugins.h"
#include "platform/system/sim_registry.h"
#include "src/app/commands.h"
#include "src/app/context.h"
#include "src/app/early.h"
#include "src/app/install_handshake.h"
#include "src/app/quit.h"
#include "src/app/services.h"
#include "src/app/shell_commands.h"
#include "src/dictate/state.h"
#include "src/dictation/deliver.h"
#include "src/dictation/history.h"
#include "platform/clipboard/sim_clipboard.h"
#include "platform/input/sim_input.h"
#include "transfer/transfers.h"
#include "platform/automation/sim_desktop.h"
#include "src/windows/call_card.h"
#include "src/windows/pill.h"

namespace vesk::app::testing {

struct CommandShell {
  struct Options {
    std::filesystem::path executable;
    size_t workers = 2;  // 0: tasks wait until the test turns the run time itself
    std::shared_ptr<shell::OpenPanel> open_panel;  // with one, the file-dialog plugin shows it
    // With one (a benchmark's real clock), the application and the audio simulation run on it
    // rather than on `clock`.
    Clock* clock = nullptr;
    std::shared_ptr<shell::SavePanel> save_panel;  // likewise for the save panel
  };

  std::shared_ptr<platform::SimRegistry> registry = std::make_shared<platform::SimRegistry>();
  std::shared_ptr<platform::SimOpener> opener = std::make_shared<platform::SimOpener>();
  FakeClock clock;
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  std::shared_ptr<platform::SimDesktop> desktop = std::make_shared<platform::SimDesktop>();
  // What a delivery pastes through.
  std::shared_ptr<platform::SimClipboard> clipboard = std::make_shared<platform::SimClipboard>(clock);
  std::shared_ptr<platform::SimInput> keyboard = std::make_shared<platform::SimInput>(clock);
  shell::HeadlessBackend* host = nullptr;
  std::unique_ptr<shell::App> app;

  CommandShell() : CommandShell(Options{}) {}
  explicit CommandShell(Options options) {
    Clock* time = options.clock ? options.clock : &clock;
    if (options.clock) audio = std::make_shared<platform::SimAudio>(*options.clock);
    auto backend = std::make_unique<shell::HeadlessBackend>();
    host = backend.get();
    shell::Builder builder(std::move(backend));
    builder.plugin(shell::opener_plugin(opener)).plugin(capture::capture_plugin());
    if (options.open_panel || options.save_panel)
      builder.plugin(shell::file_dialog_plugin(options.open_panel, options.save_panel));
    builder
        .manage(std::make_shared<Early>())
        .manage(std::make_shared<Runtime>(options.workers, 2))
        .manage(std::make_shared<SystemRegistry>(SystemRegistry{registry}))
        .manage(std::make_shared<capture::CapturePorts>(capture::CapturePorts{audio, registry, time, "vesk", {}, false}))
        .manage(std::make_shared<dictate::Dictate>())
        .manage(std::make_shared<AppContext>(app_context().value()))
        .manage(std::make_shared<QuitPolicy>())
        .manage(std::make_shared<InstallHandshake>())
        .manage(std::make_shared<capture::CaptureState>())
        .manage(std::make_shared<AppServices>(AppServices{time, nullptr}))
        .manage(std::make_shared<dictation::History>())
        .manage(std::make_shared<transfer::Transfers>())
        .manage(std::make_shared<platform::DesktopPorts>(platform::SimDesktop::ports(desktop)))
        .manage(std::make_shared<windows::Pill>())
        .manage(std::make_shared<dictation::PasteDevices>(dictation::PasteDevices{clipboard, keyboard}))
        .manage(std::make_shared<dictation::DeliveryJobs>())
        .manage(std::make_shared<windows::CallCards>())
        .on_command(dispatch_command);
    shell::BuildContext context;
    context.executable = options.executable;
    app = std::move(builder.build(std::move(context))).value();
  }
  ~CommandShell() {
    app->state<windows::Pill>().stop_pointers();
    app->state<transfer::Transfers>().stop();
    runtime().shutdown();
    app->state<dictation::DeliveryJobs>().stop();
  }

  Runtime& runtime() { return app->state<Runtime>(); }

  // The answer of one call from the main window's page; none when it did not come in time.
  std::optional<shell::Answer> call(const std::string& command, const std::string& args_json = "{}",
                                    std::chrono::milliseconds limit = std::chrono::minutes(1)) {
    return shell::call(*app, *host, "main", command, args_json, limit);
  }
};

// "value <json>" or "error <text>": one line a table row can hold.
inline std::string said(const std::optional<shell::Answer>& a) {
  if (!a) return "no answer";
  switch (a->kind) {
    case shell::Answer::Kind::Json: return "value " + a->text;
    case shell::Answer::Kind::Error: return "error " + a->text;
    case shell::Answer::Kind::Bytes: return "bytes";
  }
  return "?";
}

}  // namespace vesk::app::testing
