// The web-view application shell as the back end sees it. One core (App) holds everything that
// is the same on every host; a Backend supplies the windows and the main loop. Each piece has a
// unit of its own: windows (window.h), events and listeners (events.h), the command bridge
// (commands.h), permissions (permissions.h), plugins (plugin.h), the tray (tray.h), managed
// state (managed_state.h) and the host (backend.h).
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "common/threads.h"
#include "platform/shell/backend.h"
#include "platform/shell/commands.h"
#include "platform/shell/events.h"
#include "platform/shell/managed_state.h"
#include "platform/shell/monitors.h"
#include "platform/shell/permissions.h"
#include "platform/shell/plugin.h"
#include "platform/shell/tray.h"
#include "platform/shell/window.h"

namespace vesk::shell {

class Builder;

class App {
 public:
  ~App();

  // Windows.
  std::shared_ptr<Window> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config);
  // The pointer and the monitors, in physical pixels, asked of the host from any thread.
  MaybePosition cursor_position() const;
  MaybeMonitor monitor_from_point(Position point) const;
  MaybeMonitor primary_monitor() const;

  // Events. Emits reach back-end listeners of the name and pages whose listeners the target reaches.
  // Fails, and reaches nobody, when the payload is not JSON as it stands.
  Status emit(const std::string& event, const std::string& payload_json, EventTarget target = EventTarget::any());
  ListenerId listen(const std::string& event, Listener listener);
  void unlisten(ListenerId id);
  // The most recent emits of the run (at most kEmittedKept), in order.
  std::vector<Emitted> emitted() const;
  static constexpr size_t kEmittedKept = 4096;
  // Sees every emit as it happens (the headless program's event log).
  void observe_emits(std::function<void(const Emitted&)> observer);

  // Commands, as a page calls them.
  void invoke(const std::string& window, const std::string& command, const std::string& args_json, Responder respond);

  // Permission sets (built in, plus added at run time), decided by the one grant table.
  Status add_permission_set(const PermissionSet& set);
  // Whether a set that admits the window names the permission ("updater:default").
  bool permitted(const std::string& window, const std::string& permission) const;
  bool command_permitted(const std::string& window, const std::string& plugin, const std::string& command) const;
  // For the opener's commands: the command is permitted to the window and `url` matches an
  // allow list that a set granting it to the window carries.
  bool url_permitted(const std::string& window, const std::string& plugin, const std::string& command,
                     const std::string& url) const;
  // The command keys the window may call, in order.
  std::vector<std::string> permitted_commands(const std::string& window) const;

  // A window's handler of its pages' permission requests (one per window).
  void set_permission_handler(const std::string& window, PermissionHandler handler);
  // Routed here by the host when a page in `window` asks for a permission.
  PermissionState permission_request(const std::string& window, PermissionKind kind, const std::string& uri);
  std::string page_origin() const { return backend_->page_origin(); }

  // Page scripts, in plugin order.
  std::vector<std::string> page_scripts() const;

  // Managed state.
  // The managed state of type T; asking for a type that was never registered is a fault in
  // how the application was put together, and ends the program with a line naming the type.
  template <class T>
  T& state() const {
    T* value = states_.find<T>();
    if (!value) missing_state(state_name<T>());
    return *value;
  }
  template <class T>
  bool has_state() const {
    return states_.has<T>();
  }
  // Registered before the loop runs; read without a lock from then on.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_.put(std::move(value));
    record("state " + state_name<T>());
  }

  // Tray.
  // Shows the tray; it is recorded (and relabelled, and heard) only when it is up.
  Status build_tray(TrayConfig tray);
  bool has_tray(const std::string& id) const;
  // The tray `id` is up and the desktop still has a place to show it (asked of the host now).
  bool tray_showing(const std::string& id);
  Status set_menu_label(const std::string& menu_id, const std::string& label);
  std::optional<std::string> menu_label(const std::string& menu_id) const;
  // Routed here by the host (and by tests).
  void tray_event(TrayEventKind kind);
  void menu_event(const std::string& id);

  // The main thread.
  void run_on_main(std::function<void()> job);
  bool on_main_thread() const;

  // Runs `job` on a thread of its own once `delay` has passed on `clock`. The App owns the
  // thread: runs still waiting when the loop ends are cancelled, and the App is never
  // destroyed under a running one. Fails when the thread cannot start or the loop has ended.
  Status run_after(std::string thread_name, Clock& clock, Nanos delay, std::function<void()> job);

  // Ending the run.
  void request_exit(int code);
  void request_restart();
  std::optional<int> exit_requested() const;
  bool restart_requested() const;
  const std::filesystem::path& executable() const { return context_.executable; }
  const BuildContext& context() const { return context_; }

  // Routed here by the host.
  void window_event(const std::string& label, WindowEvent event);
  // A new page began in the window: the listeners the old page registered are gone with it.
  void page_loaded(const std::string& label);

  // The pages' side of the events, for the event plugin. An emit from the page in `from` ("" for the back end).
  Status emit_from(const std::string& event, const std::string& payload_json, EventTarget target,
                   const std::string& from);
  // A listener of the page in `window`: its deliveries go to callback `callback`. Answers its id.
  uint64_t listen_from_page(const std::string& window, const std::string& event, EventTarget target,
                            uint64_t callback);
  // Only the page's own window can remove its listener.
  void unlisten_from_page(const std::string& window, uint64_t id);

  // Runs the loop: creates the configured windows, then the setup step; answers the exit code.
  int run();

  // What was registered, in order ("plugin single-instance", "state Early", …).
  std::vector<std::string> registrations() const;
  Backend& backend() { return *backend_; }

  // Extensions the shell's own plugins keep (opener, window state, …), by type.
  template <class T>
  T* extension() const {
    return extensions_.find<T>();
  }
  template <class T>
  void add_extension(std::shared_ptr<T> value) {
    extensions_.put(std::move(value));
  }

  // A record of names for the start's order, readable by tests.
  template <class T>
  static std::string state_name() {
    return shell::state_name<T>();
  }

 private:
  friend class Builder;
  App() = default;
  void record(std::string what);
  [[noreturn]] static void missing_state(const std::string& name);
  bool handle_shell_command(const std::string& window, const std::string& command, const std::string& args_json,
                            Responder& respond);

  std::unique_ptr<Backend> backend_;
  BuildContext context_;
  // Stopped first thing in the destructor: its jobs reach the state and the backend.
  DelayedRuns delayed_;
  std::vector<Plugin> core_plugins_;  // the shell's own (events), before every registered one
  std::vector<Plugin> plugins_;
  CommandHandler command_handler_;
  std::function<Status(App&)> setup_;
  std::function<void(WindowEventContext&)> window_handler_;

  ManagedState states_;
  ManagedState extensions_;

  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::shared_ptr<Window>> windows_;
  std::vector<std::string> window_order_;
  struct BackListener {
    ListenerId id;
    std::string event;
    std::shared_ptr<Listener> fn;
  };
  std::vector<BackListener> listeners_;
  struct PageListener {
    uint64_t id;
    std::string window;
    std::string event;
    EventTarget target;
    uint64_t callback;
  };
  std::vector<PageListener> page_listeners_;
  uint64_t next_id_ = 1;
  std::deque<Emitted> emitted_;
  std::function<void(const Emitted&)> observer_;
  GrantTable grants_;
  std::map<std::string, PermissionHandler> permission_handlers_;
  std::optional<TrayConfig> tray_;
  std::optional<int> exit_code_;
  bool restart_ = false;
  std::vector<std::string> registrations_;
};

class Builder {
 public:
  explicit Builder(std::unique_ptr<Backend> backend);
  Builder& plugin(Plugin p);
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    app_->manage(std::move(value));
    return *this;
  }
  Builder& on_command(CommandHandler handler);
  Builder& setup(std::function<Status(App&)> step);
  Builder& on_window_event(std::function<void(WindowEventContext&)> handler);
  // Sets the plugins up in registration order. A plugin may end the run here (a later copy
  // handing over): the App then answers that exit code from run() at once.
  Result<std::unique_ptr<App>> build(BuildContext context);

 private:
  std::unique_ptr<App> app_;
};

}  // namespace vesk::shell
