// vesk: meeting notes on a laptop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/data_dir.h"
#include "common/json.h"
#include "common/threads.h"
#include "platform/shell/headless.h"
#include "src/app/data.h"
#include "src/app/start.h"
#include "web/config/assets.h"
#include "web/config/config.h"
#ifdef VESK_HAVE_WEBKITGTK
#include "platform/shell/webkitgtk/webkitgtk.h"
#endif

namespace {

// Ends the run on SIGINT, SIGTERM and SIGHUP. Libraries start threads of their own before
// main (the JavaScript engine's heap scavenger), so the signals cannot be kept to one thread
// by masks: a handler, run on whichever thread takes the signal, writes one byte to a pipe
// that the "vesk-signals" thread waits on.
int quit_pipe[2] = {-1, -1};

void on_quit_signal(int) {
  const char byte = 1;
  ssize_t ignored = ::write(quit_pipe[1], &byte, 1);
  (void)ignored;
}

void catch_quit_signals() {
  if (::pipe2(quit_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void watch_signals(vesk::shell::App& app) {
  auto t = vesk::spawn_named("vesk-signals", [&app] {
    char byte;
    for (;;) {
      ssize_t n = ::read(quit_pipe[0], &byte, 1);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    app.run_on_main([&app] { app.request_exit(0); });
  });
  if (t) t->detach();
}

// VESK_EVENT_LOG names a file that receives every event the back end emits and every call
// made on a window, one JSON line each: the headless program's window onto what a person
// and the pages would see.
void log_events(vesk::shell::App& app) {
  const char* path = std::getenv("VESK_EVENT_LOG");
  if (!path || !*path) return;
  struct Log {
    std::mutex mutex;
    std::ofstream out;
    void line(const vesk::ordered_json& j) {
      std::lock_guard<std::mutex> l(mutex);
      out << j.dump() << "\n";
      out.flush();
    }
  };
  auto log = std::make_shared<Log>();
  log->out.open(path, std::ios::app);
  app.observe_emits([log](const vesk::shell::Emitted& e) { log->line({{"event", e.event}, {"payload", e.payload}}); });
  if (auto* host = dynamic_cast<vesk::shell::HeadlessBackend*>(&app.backend()))
    host->observe_window_calls(
        [log](const std::string& label, const std::string& call) { log->line({{"window", label}, {"call", call}}); });
}

bool has_flag(const std::vector<std::string>& args, const char* flag) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == flag) return true;
  return false;
}

bool display_there() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = std::getenv(name);
    if (v && *v) return true;
  }
  return false;
}

// The desktop host when there is a display (and --headless was not asked for), else the
// headless one. A display that GTK cannot open falls back to headless with a line that says so.
std::unique_ptr<vesk::shell::Backend> choose_backend(const std::vector<std::string>& args, bool& headless) {
  headless = true;
  if (has_flag(args, "--headless") || !display_there()) return std::make_unique<vesk::shell::HeadlessBackend>();
#ifdef VESK_HAVE_WEBKITGTK
  const auto config = vesk::web::built_in_config();
  vesk::shell::WebKitOptions options;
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
  auto backend = vesk::shell::WebKitBackend::create(std::move(options));
  if (backend) {
    headless = false;
    return std::move(*backend);
  }
  std::fprintf(stderr, "vesk: %s; running headless\n", backend.error().c_str());
#else
  std::fprintf(stderr, "vesk: this build has no desktop shell (WebKitGTK); running headless\n");
#endif
  return std::make_unique<vesk::shell::HeadlessBackend>();
}

}  // namespace

int main(int argc, char** argv) {
  vesk::app::StartDeps deps;
  deps.args.assign(argv, argv + argc);
  deps.before_start = catch_quit_signals;
  char cwd[4096];
  deps.cwd = getcwd(cwd, sizeof cwd) ? cwd : "";
  std::error_code ec;
  deps.executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) deps.executable_error = ec.message();
  deps.named_objects = [](const vesk::app::AppContext& context) {
    auto data = vesk::local_data_dir(context.identifier);
    std::optional<std::filesystem::path> folder;
    if (data) folder = *data;
    return vesk::platform::make_linux_named_objects(vesk::platform::named_objects_scope(context.identifier, folder));
  };
  auto headless = std::make_shared<bool>(true);
  deps.backend = [args = deps.args, headless] { return choose_backend(args, *headless); };
  deps.opener = vesk::platform::make_system_opener();
  deps.before_loop = [headless](vesk::shell::App& app) {
    if (app.exit_requested()) return;  // a later copy that handed over
    log_events(app);
    watch_signals(app);
    if (*headless)
      std::fprintf(stderr, "vesk: running headless; Ctrl+C or SIGTERM quits\n");
    else
      std::fprintf(stderr, "vesk: running on the desktop; Ctrl+C or SIGTERM quits\n");
  };
  int code = vesk::app::start_program(std::move(deps));
  std::fflush(nullptr);
  // Threads of the capture engine live as long as the process: end it here.
  std::_Exit(code);
}
