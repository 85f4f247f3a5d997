// The program's entry and the start of the application.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/automation/ports.h"
#include "platform/clipboard/clipboard.h"
#include "platform/input/input.h"
#include "platform/shell/open_panel.h"
#include "platform/shell/save_panel.h"
#include "platform/shell/shell.h"
#include "platform/shell/updater.h"
#include "platform/system/named_objects.h"
#include "platform/system/opener.h"
#include "src/app/context.h"

namespace vesk::app {

// The names a running copy is known by.
struct CopyNames {
  std::string mutex;         // "Local\" + identifier + "-one-copy"
  std::string window_class;  // identifier + "-sic"
  std::string window_name;   // identifier + "-siw"
};
CopyNames copy_names(const std::string& identifier);

// Everything the start reaches outside itself, so tests can stand in for each.
struct StartDeps {
  std::vector<std::string> args;  // program path first
  std::string cwd;
  std::filesystem::path executable;
  std::string executable_error;  // the system's text when the path could not be read
  std::function<Result<AppContext>()> build_context = app_context;
  // Made once the context (and so the identifier) is known.
  std::function<std::unique_ptr<platform::NamedObjects>(const AppContext&)> named_objects;
  // The shell's host; null when none can be had (a desktop host that will not load), which
  // ends the start with kFatalExit once the maker has said why.
  std::function<std::unique_ptr<shell::Backend>()> backend;
  std::shared_ptr<platform::Opener> opener;
  // The desktop of the other programs (focus, windows, UI Automation); none: an empty one.
  std::shared_ptr<platform::DesktopPorts> desktop;
  // The clipboard and the keyboard of the other programs; none: this system's own (on a host
  // without them, simulated ones), the keyboard being the one the triggers' hooks watch.
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Input> keyboard;
  // The host's open panel, asked for once the backend is made; none: the headless one.
  std::function<std::shared_ptr<shell::OpenPanel>()> open_panel;
  // The host's save panel, likewise.
  std::function<std::shared_ptr<shell::SavePanel>()> save_panel;
  // The installer updates are handed to; none: the system's, else the simulation.
  std::shared_ptr<shell::Installer> installer;
  Clock* clock = &system_clock();
  // Called first thing in the application's start, before any thread of its own exists.
  std::function<void()> before_start;
  // Called with the built application before its loop runs (the program hooks signals here).
  std::function<void(shell::App&)> before_loop;
  // Starts the same program again after a granted restart (default: exec it in place).
  std::function<void(const std::filesystem::path& executable, const std::vector<std::string>& args)> restart;
  // Called with the application after its loop ends.
  std::function<void(shell::App&)> after_loop;
};

inline constexpr int kFatalExit = 101;

// The updater's settings from the configuration: the feed, the key, the running version, the
// folder packages are downloaded to, and the installer.
shell::UpdaterConfig updater_config(const AppContext& context, std::filesystem::path packages,
                                    std::shared_ptr<shell::Installer> installer);

// The whole start: scan worker or application. Answers the process's exit code.
int start_program(StartDeps deps);
// The application's start; answers the exit code when the run ends.
int run(StartDeps& deps);

}  // namespace vesk::app
