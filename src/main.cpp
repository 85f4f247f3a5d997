// vesk: meeting notes on a laptop.
#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/data_dir.h"
#include "common/environment.h"
#include "common/file.h"
#include "common/json.h"
#include "platform/shell/desktop.h"
#include "platform/shell/drive.h"
#include "platform/shell/headless.h"
#include "platform/shell/sim_installer.h"
#include "platform/system/child_process.h"
#include "src/app/data_folder.h"
#include "src/app/quit_signals.h"
#include "src/app/start.h"
#include "web/config/assets.h"
#include "web/config/config.h"

namespace {

// VESK_EVENT_LOG names a file that receives every event the back end emits and every call
// made on a window, one JSON line each: the headless program's window onto what a person
// and the pages would see.
void log_events(vesk::shell::App& app, vesk::shell::SimInstaller& installer) {
  const auto path = vesk::environment_value("VESK_EVENT_LOG");
  if (!path) return;
  struct Log {
    std::mutex mutex;
    std::ofstream out;
    void line(const vesk::ordered_json& j) {
      std::lock_guard<std::mutex> l(mutex);
      out << j.dump() << "\n";
      out.flush();
    }
  };
  // What the pages hear includes what was said: the log is made private before anything is in it.
  // (A log already there is kept as it is and added to.)
  (void)vesk::File::create(vesk::path_from_text(*path), vesk::CreateMode::exclusive);
  auto log = std::make_shared<Log>();
  log->out.open(vesk::path_from_text(*path), std::ios::app);
  app.observe_emits([log](const vesk::shell::Emitted& e) { log->line({{"event", e.event}, {"payload", e.payload}}); });
  installer.observe([log](const vesk::shell::InstallRequest& r) {
    log->line({{"install", vesk::path_text(r.package)}, {"args", r.args}, {"restartAfter", r.restart_after}});
  });
  if (auto* host = dynamic_cast<vesk::shell::HeadlessBackend*>(&app.backend()))
    host->observe_window_calls(
        [log](const std::string& label, const std::string& call) { log->line({{"window", label}, {"call", call}}); });
}

// VESK_DRIVE names the socket (on Windows the named pipe) on which a tool speaks as the main
// window's page (headless only). A path that cannot be used ends the start: the tool would wait for nothing.
bool open_drive(vesk::shell::App& app, std::unique_ptr<vesk::shell::DriveSocket>& drive) {
  const auto path = vesk::environment_value(vesk::shell::kDriveVariable);
  if (!path) return true;
  auto opened = vesk::shell::DriveSocket::open(app, vesk::path_from_text(*path));
  if (!opened) {
    std::fprintf(stderr, "vesk: the drive %s %s cannot be used: %s\n", vesk::shell::kDriveKind, path->c_str(),
                 opened.error().c_str());
    app.request_exit(vesk::app::kFatalExit);
    return false;
  }
  drive = std::move(*opened);
  return true;
}

bool has_flag(const std::vector<std::string>& args, const char* flag) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == flag) return true;
  return false;
}

// The desktop host when there is a display (and --headless was not asked for), else the
// headless one. A display the host cannot open falls back to headless with a line that says so;
// a desktop host that cannot be loaded ends the start (null), since the person asked for
// windows that will not come.
std::unique_ptr<vesk::shell::Backend> choose_backend(const std::vector<std::string>& args, vesk::shell::DesktopHost& desktop,
                                                     bool& headless) {
  headless = true;
  if (has_flag(args, "--headless") || !vesk::shell::desktop_available()) return std::make_unique<vesk::shell::HeadlessBackend>();
  const auto config = vesk::web::built_in_config();
  vesk::shell::DesktopOptions options;
  options.serve = [](const std::string& path) -> vesk::Result<vesk::shell::PageAsset> {
    auto asset = vesk::web::serve(vesk::web::embedded_assets(), path);
    if (!asset) return vesk::fail(asset.error());
    return vesk::shell::PageAsset{std::move(asset->bytes), std::move(asset->content_type)};
  };
  // The pages' storage lives in the data folder; without a usable one it lasts for this run.
  if (auto data = vesk::app::usable_data_dir(config.identifier)) options.data_dir = *data;
  options.automation = has_flag(args, "--automation");
  options.app_name = config.product_name;
  options.version[0] = config.version.major;
  options.version[1] = config.version.minor;
  options.version[2] = config.version.patch;
  options.window_icon = config.window_icon;
  auto opened = vesk::shell::open_desktop_host(std::move(options));
  if (opened) {
    headless = false;
    desktop = std::move(*opened);
    return std::move(desktop.backend);
  }
  const auto& refusal = opened.failure();
  if (refusal.kind == vesk::shell::DesktopRefusal::Kind::unusable) {
    std::fprintf(stderr, "vesk: %s; --headless starts without windows\n", refusal.text.c_str());
    return nullptr;
  }
  std::fprintf(stderr, "vesk: %s; running headless\n", refusal.text.c_str());
  return std::make_unique<vesk::shell::HeadlessBackend>();
}

}  // namespace

int main(int argc, char** argv) {
  vesk::app::StartDeps deps;
  deps.args = vesk::platform::program_arguments(argc, argv);
  deps.before_start = vesk::app::catch_quit_signals;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  deps.cwd = ec ? "" : vesk::path_text(cwd);
  deps.executable = vesk::platform::program_file();
  deps.named_objects = [](const vesk::app::AppContext& context) {
    auto data = vesk::local_data_dir(context.identifier);
    std::optional<std::filesystem::path> folder;
    if (data) folder = *data;
    return vesk::platform::make_system_named_objects(context.identifier, folder);
  };
  auto headless = std::make_shared<bool>(true);
  auto desktop = std::make_shared<vesk::shell::DesktopHost>();
  deps.backend = [args = deps.args, desktop, headless] { return choose_backend(args, *desktop, *headless); };
  deps.opener = vesk::platform::make_system_opener();
  // The desktop host's own panels; none on the headless host.
  deps.open_panel = [desktop] { return desktop->open_panel; };
  deps.save_panel = [desktop] { return desktop->save_panel; };
  // Where the system has no installer (this host), an update's install is recorded, and the
  // program ends as it would for the real one; elsewhere the start takes the system's.
  auto installer = std::make_shared<vesk::shell::SimInstaller>();
  if (!vesk::shell::make_system_installer()) deps.installer = installer;
  auto signals = std::make_shared<vesk::app::QuitSignals>();
  auto drive = std::make_shared<std::unique_ptr<vesk::shell::DriveSocket>>();
  deps.before_loop = [headless, signals, drive, installer](vesk::shell::App& app) {
    if (app.exit_requested()) return;  // a later copy that handed over
    log_events(app, *installer);
    if (*headless && !open_drive(app, *drive)) return;
    if (auto watched = signals->watch(app); !watched)
      std::fprintf(stderr, "vesk: %s; only the tray quits\n", watched.error().c_str());
    if (*headless)
      std::fprintf(stderr, "vesk: running headless; Ctrl+C or SIGTERM quits\n");
    else
      std::fprintf(stderr, "vesk: running on the desktop; Ctrl+C or SIGTERM quits\n");
  };
  deps.after_loop = [signals, drive](vesk::shell::App&) {
    signals->stop();
    if (*drive) (*drive)->stop();
  };
  return vesk::app::start_program(std::move(deps));
}
