// The desktop host of the shell on WebKitGTK 4.1: labelled GTK windows each holding one web
// view, every page served from the embedded pages under one origin (so browser storage is
// shared), the command bridge as the one injected transport `window.__VESK_IPC__`, the shell's
// page scripts before the pages' own, a tray through the app indicator library, and the
// automation hooks WebKitWebDriver drives the program through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell/desktop.h"
#include "platform/shell/shell.h"
#include "platform/shell/transport.h"

namespace vesk::shell {

// The host's options are the desktop port's.
using WebKitOptions = DesktopOptions;

// Pages are addressed as vesk://localhost/<page>; their documents' origin, as location.origin
// reads it, is vesk://localhost.
inline constexpr const char* kPageScheme = "vesk";
inline constexpr const char* kPageOrigin = "vesk://localhost";
std::string page_url(const std::string& page);

struct MonitorInfo {
  std::string name;
  Position position;
  Size size;
  Position work_position;  // the work area: the monitor without panels and docks
  Size work_size;
  double scale_factor = 1;
};

class WebKitBackend final : public Backend {
 public:
  // Fails when GTK finds no display.
  static Result<std::unique_ptr<WebKitBackend>> create(WebKitOptions options);
  ~WebKitBackend() override;

  Result<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) override;
  void post_main(std::function<void()> job) override;
  int run_loop(std::function<void()> ready) override;
  void quit_loop(int code) override;
  void deliver(const std::string& label, const std::string& message) override;
  Result<bool> show_tray(const TrayConfig& tray) override;
  bool tray_host_present() override;
  Status set_menu_label(const std::string& menu_id, const std::string& label) override;
  bool on_main_thread() const override;
  // Pages come from vesk://localhost/; permission requests reach the core in the http form
  // of that origin.
  std::string page_origin() const override { return "localhost"; }

  // The monitors as GTK sees them; call on the main thread.
  std::vector<MonitorInfo> monitors() const;
  // From GDK, in physical pixels (GDK's own units times the monitor's scale factor); asked
  // from another thread, they wait for the main loop.
  MaybePosition cursor_position() override;
  MaybeMonitor monitor_from_point(Position point) override;
  MaybeMonitor primary_monitor() override;

  struct State;

 private:
  explicit WebKitBackend(std::unique_ptr<State> state);
  std::unique_ptr<State> s_;
};

// The user agent the web views present: WebKit's own, with its platform part replaced by
// that of Windows on x86-64 ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/…").
std::string windows_user_agent(const std::string& engine);

}  // namespace vesk::shell
