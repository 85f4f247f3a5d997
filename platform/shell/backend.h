// The host under the shell core: it makes the windows and turns the main loop (the headless
// host for tests and machines without a display, the WebKitGTK host for a person at this
// machine); and what a build of the core is given.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/shell/monitors.h"
#include "platform/shell/permissions.h"
#include "platform/shell/tray.h"
#include "platform/shell/window.h"

namespace vesk::shell {

class App;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) = 0;
  // Thread-safe: queues a job for the main thread.
  virtual void post_main(std::function<void()> job) = 0;
  // Runs the main loop until quit; `ready` runs on the main thread once it turns.
  virtual int run_loop(std::function<void()> ready) = 0;
  virtual void quit_loop(int code) = 0;
  // Hands a callback message to the page in window `label`.
  virtual void deliver(const std::string& label, const std::string& message) = 0;
  // Answers whether the icon is up: false when the desktop has no place for it (no
  // status-notifier host, no indicator library), which is not a failure of the start.
  virtual Result<bool> show_tray(const TrayConfig& tray) = 0;
  // Whether the desktop has a place for a tray icon at this moment (a status-notifier host that
  // may have come or gone since the start). Main thread.
  virtual bool tray_host_present() = 0;
  virtual Status set_menu_label(const std::string& menu_id, const std::string& label) = 0;
  virtual bool on_main_thread() const = 0;
  // The origin the embedded pages are served from, without a scheme ("vesk.localhost").
  virtual std::string page_origin() const { return "vesk.localhost"; }
  // The pointer and the monitors, in physical pixels; thread-safe (monitors.h).
  virtual MaybePosition cursor_position() = 0;
  virtual MaybeMonitor monitor_from_point(Position point) = 0;
  virtual MaybeMonitor primary_monitor() = 0;
};

struct BuildContext {
  std::vector<WindowConfig> windows;
  std::vector<PermissionSet> permission_sets;
  std::vector<std::string> args;  // this copy's command line, program path first
  std::string cwd;
  std::filesystem::path executable;
  std::string executable_error;  // the system's text when the path could not be read
  // What the application-information commands answer (`plugin:app|version`, …).
  std::string app_name;
  std::string app_version;
  std::string app_identifier;
};

}  // namespace vesk::shell
