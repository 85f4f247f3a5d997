#include "src/app/start.h"

#include <vector>

#include "capture/day_scan.h"
#include "capture/plugin.h"
#include "capture/ports.h"
#include "capture/state.h"
#include "capture/stop.h"
#include "common/data_dir.h"
#include "common/environment.h"
#include "common/diag.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "platform/audio/sim_audio.h"
#include "platform/audio/sim_scene.h"
#include "platform/audio/system_audio.h"
#include "platform/automation/ports.h"
#include "platform/clipboard/system_clipboard.h"
#include "platform/shell/plugins.h"
#include "platform/shell/restart.h"
#include "platform/shell/sim_installer.h"
#include "platform/system/processes.h"
#include "platform/system/registry.h"
#include "src/app/early.h"
#include "src/app/page_plugins.h"
#include "src/app/commands.h"
#include "src/app/data_folder.h"
#include "src/app/main_window.h"
#include "src/app/install_handshake.h"
#include "src/app/quit.h"
#include "src/app/services.h"
#include "src/app/setup.h"
#include "src/dictate/devices.h"
#include "src/dictate/hooks.h"
#include "src/app/shell_commands.h"
#include "src/dictate/state.h"
#include "src/dictation/history.h"
#include "src/dictation/deliver.h"
#include "src/windows/pill_actions.h"
#include "transfer/transfers.h"
#include "src/windows/call_card.h"
#include "src/windows/pill.h"

namespace vesk::app {

namespace {

constexpr size_t kContextStack = 8'388'608;
constexpr auto kCopyWaitLimit = std::chrono::seconds(10);
constexpr auto kCopyPoll = std::chrono::milliseconds(50);

// Builds the context on a thread of its own with a large stack and waits for it.
Result<AppContext> context_on_its_thread(const std::function<Result<AppContext>()>& build) {
  std::optional<Result<AppContext>> built;
  auto t = spawn_named("vesk-context", [&] { built.emplace(build()); }, {.stack_bytes = kContextStack});
  if (!t) return fail("the application context thread could not start: " + t.error());
  t->join();
  return std::move(*built);
}

// A quit signal ends the run while a recording may still run: it is stopped as the pages'
// stop would, so its file is sealed; nobody waits for its summary. No command task runs any
// more, so no new recording can start behind it.
void close_recording_at_quit(shell::App& app) {
  if (!app.has_state<capture::CaptureState>()) return;
  auto stopped = capture::stop_capture(app);
  if (!stopped && stopped.error() != capture::kNothingRecording)
    diag_line("vesk: the recording could not be closed at quit: " + stopped.error());
}

// The installer the start was given, else the system's, else the simulation.
std::shared_ptr<shell::Installer> chosen_installer(const StartDeps& deps) {
  if (deps.installer) return deps.installer;
  if (auto system = shell::make_system_installer()) return system;
  return std::make_shared<shell::SimInstaller>();
}

}  // namespace

shell::UpdaterConfig updater_config(const AppContext& context, std::filesystem::path packages,
                                    std::shared_ptr<shell::Installer> installer) {
  shell::UpdaterConfig u;
  u.endpoint = context.config.updater.endpoints.empty() ? "" : context.config.updater.endpoints.front();
  u.public_key = context.config.updater.public_key;
  u.current_version = context.version;
  u.packages = std::move(packages);
  u.feed.loopback_http = u.package.loopback_http = context.config.updater.loopback_http;
  u.installer = std::move(installer);
  // The page installs only after one of the announcements, each of which claimed the gate.
  u.install_announced = [](shell::App& app) { return capture::is_installing_update(app); };
  return u;
}

CopyNames copy_names(const std::string& identifier) {
  return {"Local\\" + identifier + "-one-copy", identifier + "-sic", identifier + "-siw"};
}

int start_program(StartDeps deps) {
  if (capture::scan_child_main(deps.args)) return 0;
  return run(deps);
}

int run(StartDeps& deps) {
  if (deps.before_start) deps.before_start();
  auto context = context_on_its_thread(deps.build_context);
  if (!context) {
    diag_line("vesk: the application could not start: " + context.error());
    return kFatalExit;
  }
  const CopyNames names = copy_names(context->identifier);
  // VESK_SIM_AUDIO names a scene of simulated sound devices, which the run records from in
  // every build; without it, the system's own devices where the build has an adapter for them,
  // else none.
  auto audio = std::make_shared<platform::SimAudio>(*deps.clock);
  std::shared_ptr<platform::AudioSystem> recorded_from = audio;
  platform::SimSceneChanges scene_changes;
  if (const auto scene = environment_value(platform::kSimAudioVariable)) {
    if (auto loaded = platform::load_sim_scene_file(*audio, path_from_text(*scene), &scene_changes); !loaded) {
      diag_line("vesk: the sound scene " + *scene + " cannot be read: " + loaded.error());
      return kFatalExit;
    }
  } else if (auto system = platform::make_system_audio()) {
    recorded_from = std::move(system);
  }
  // The scene's timed changes (a device unplugged, a half gone quiet) play from now until the
  // run ends.
  platform::SimScenePlayer scene_player(audio, *deps.clock, std::move(scene_changes));
  // The data folder is made (private) before anything looks for it; one that cannot be used
  // is said once, and only what needs it is off.
  auto data = usable_data_dir(context->identifier);
  if (!data) diag_line(data_folder_off_line(data.error()));
  std::shared_ptr<platform::NamedObjects> objects = deps.named_objects(*context);

  // One running copy: a later copy waits for the first one's window, then hands over to it
  // during the build. The first look comes at once.
  auto mutex = objects->create_mutex(names.mutex);
  if (mutex.has_handle && mutex.already_existed) {
    Clock& clock = *deps.clock;
    const Nanos deadline = clock.instant() + kCopyWaitLimit;
    for (;;) {
      if (clock.instant() >= deadline) return 0;
      if (objects->find_window(names.window_class, names.window_name)) break;
      clock.sleep_for(kCopyPoll);
    }
  }

  std::filesystem::path state_file = data ? *data / ".window-state.json" : std::filesystem::path();

  auto backend = deps.backend();
  if (!backend) return kFatalExit;  // no host to run on; the reason was said
  shell::Builder builder(std::move(backend));
  builder.plugin(shell::single_instance_plugin(*objects, names.window_class, names.window_name, on_second_copy))
      .plugin(shell::opener_plugin(deps.opener))
      .plugin(init_device_plugin())
      .plugin(shell::updater_plugin(updater_config(*context, data ? *data / "updates" : std::filesystem::path(),
                                                   chosen_installer(deps))))
      .plugin(init_flavour_plugin())
      .plugin(capture::capture_plugin())
      .plugin(shell::file_dialog_plugin(deps.open_panel ? deps.open_panel() : nullptr,
                                        deps.save_panel ? deps.save_panel() : nullptr))
      .plugin(shell::window_state_plugin(
          kPlacementFlags, [](const std::string& label) { return label == "main"; }, state_file));
  builder.manage(std::make_shared<Early>()).manage(std::make_shared<dictate::Dictate>());
  auto runtime = std::make_shared<Runtime>();
  if (!runtime->start_error().empty()) {
    diag_line("vesk: the async run time could not start: " + runtime->start_error());
    return kFatalExit;
  }
  builder.manage(runtime);
  // The system's registry and process table (a host without them has empty ones); the shell
  // and the capture engine read the one registry.
  std::shared_ptr<const platform::Registry> registry = platform::make_system_registry();
  builder.manage(std::make_shared<capture::CapturePorts>(
      capture::CapturePorts{recorded_from, registry, deps.clock, context->identifier,
                            platform::make_system_process_table()}));
  builder.manage(std::make_shared<SystemRegistry>(SystemRegistry{registry}));
  builder.on_command(dispatch_command).setup(setup_app).on_window_event(on_main_window_event);

  shell::BuildContext build;
  build.windows = context->windows;
  build.permission_sets = context->permission_sets;
  build.args = deps.args;
  build.cwd = deps.cwd;
  build.executable = deps.executable;
  build.executable_error = deps.executable_error;
  build.app_name = context->config.package.name;
  build.app_version = context->version;
  build.app_identifier = context->identifier;
  auto app = builder.build(std::move(build));
  if (!app) {
    diag_line("vesk: the application could not be built: " + app.error());
    return kFatalExit;
  }
  // Without a data folder there is nowhere to keep the placement: every save says why.
  if (!data)
    if (auto* slot = (*app)->extension<shell::WindowStateSlot>()) slot->set_failure(data.error());
  (*app)->manage(std::make_shared<AppContext>(*context));
  (*app)->manage(std::make_shared<AppServices>(AppServices{deps.clock, objects}));
  (*app)->manage(std::make_shared<QuitPolicy>());
  (*app)->manage(std::make_shared<InstallHandshake>());
  (*app)->manage(std::make_shared<PillListeners>(PillListeners{windows::on_pill_copy, windows::on_pill_card_closed}));
  (*app)->manage(
      std::make_shared<dictate::DictationDevices>(dictate::devices_of_this_machine(audio, recorded_from, *deps.clock)));
  // One keyboard: the triggers' hooks watch it and the paste types on it.
  std::shared_ptr<platform::Input> keyboard = deps.keyboard ? deps.keyboard : dictate::input_of_this_machine(*deps.clock);
  (*app)->manage(std::make_shared<dictate::KeyInput>(dictate::KeyInput{keyboard}));
  (*app)->manage(std::make_shared<dictation::PasteDevices>(dictation::PasteDevices{
      deps.clipboard ? deps.clipboard : platform::make_system_clipboard(*deps.clock), keyboard}));
  (*app)->manage(std::make_shared<dictation::DeliveryJobs>());
  (*app)->manage(std::make_shared<dictation::History>());
  // The system's desktop; where no other program shows a window, an empty one on which nothing
  // has the focus.
  (*app)->manage(deps.desktop ? deps.desktop
                              : std::make_shared<platform::DesktopPorts>(platform::make_system_desktop_ports()));
  (*app)->manage(std::make_shared<transfer::Transfers>());
  (*app)->manage(std::make_shared<windows::Pill>());
  (*app)->manage(std::make_shared<windows::CallCards>());
  if (deps.before_loop) deps.before_loop(**app);
  int code = (*app)->run();
  // Command tasks reach the application; none may outlive it.
  (*app)->state<transfer::Transfers>().stop();
  (*app)->state<Runtime>().shutdown();
  (*app)->state<dictation::DeliveryJobs>().stop();
  (*app)->state<windows::Pill>().stop_pointers();
  close_recording_at_quit(**app);
  if (deps.after_loop) deps.after_loop(**app);
  const bool restart = (*app)->restart_requested();
  // No later copy's start reaches the application from here on; then it goes, and with it
  // what its state still holds (a recording's buffered tail reaches its file).
  objects->close_window();
  app->reset();
  if (restart) {
    objects->release_mutex();
    if (deps.restart)
      deps.restart(deps.executable, deps.args);
    else
      shell::restart_in_place(deps.executable, deps.args);
  }
  return code;
}

}  // namespace vesk::app
