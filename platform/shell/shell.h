// The web-view application shell as the back end sees it: labelled windows and their events,
// a command bridge, events with targets, per-window permission sets, page scripts injected
// before the pages' own, managed state, a tray with a menu, work posted to the main thread,
// and the shell's own plugins.
//
// One core (App) holds everything that is the same on every host; a Backend supplies the
// windows and the main loop: the headless one for tests and machines without a display, the
// WebKitGTK one for a person at this machine.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "common/threads.h"
#include "platform/shell/permissions.h"

namespace vesk::shell {

class App;

// ---- windows ----

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded asset table, "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool center = false;
};

struct Position {
  int32_t x = 0, y = 0;
  bool operator==(const Position&) const = default;
};
struct Size {
  uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// One labelled window. Every call may fail (the window may be gone); failures are the host's texts.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<Position> outer_position() const = 0;
  virtual Result<Size> outer_size() const = 0;
  virtual Status set_position(Position p) = 0;
  virtual Status set_size(Size s) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Status maximize() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  // Asks the window to close: a close-requested event goes out first and may prevent it.
  virtual Status close() = 0;
  // Closes without asking.
  virtual Status destroy() = 0;
};

enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, Focused, Blurred };

struct WindowEvent {
  WindowEventKind kind;
  Position position;  // Moved
  Size size;          // Resized
};

// Passed to the window-event handler; a close request can be prevented through it.
class WindowEventContext {
 public:
  WindowEventContext(App& app, std::shared_ptr<Window> window, WindowEvent event)
      : app_(app), window_(std::move(window)), event_(event) {}
  App& app() const { return app_; }
  Window& window() const { return *window_; }
  std::shared_ptr<Window> window_ptr() const { return window_; }
  const WindowEvent& event() const { return event_; }
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  App& app_;
  std::shared_ptr<Window> window_;
  WindowEvent event_;
  bool prevented_ = false;
};

// ---- events ----

struct EventTarget {
  enum class Kind { Any, Label, Window };
  Kind kind = Kind::Any;
  std::string label;
  static EventTarget any() { return {}; }
  // Every window and web view that carries this label.
  static EventTarget labelled(std::string l) { return {Kind::Label, std::move(l)}; }
  // The one window with this label.
  static EventTarget window(std::string l) { return {Kind::Window, std::move(l)}; }
  bool reaches(const std::string& window_label) const { return kind == Kind::Any || label == window_label; }
};

struct Emitted {
  std::string event;
  std::string payload;  // JSON text
  EventTarget target;
  std::string from;  // the window that emitted it, "" for the back end
};

using ListenerId = uint64_t;
using Listener = std::function<void(const std::string& payload)>;

// ---- commands ----

struct Answer {
  enum class Kind { Json, Error, Bytes };
  Kind kind = Kind::Json;
  std::string text;  // JSON text or the failure text
  std::vector<uint8_t> bytes;
  static Answer json(std::string t) { return {Kind::Json, std::move(t), {}}; }
  static Answer error(std::string t) { return {Kind::Error, std::move(t), {}}; }
  static Answer raw(std::vector<uint8_t> b) { return {Kind::Bytes, {}, std::move(b)}; }
};

// Sends the one answer of a call; later calls are ignored.
class Responder {
 public:
  explicit Responder(std::function<void(Answer)> send);
  void operator()(Answer a) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A name as the shell's texts show it: at most 64 bytes, control characters escaped.
std::string shown_name(std::string_view name);
// The shell's own texts for calls it cannot route.
std::string unknown_command_text(const std::string& name);
std::string bad_argument_text(const std::string& command, const std::string& key, const std::string& reason);
std::string not_allowed_text(const std::string& command, const std::string& window);

// Answers whether it took the command; when it did, the responder is (or will be) called.
using CommandHandler = std::function<bool(App& app, const std::string& name, const std::string& args_json,
                                          const std::string& window, Responder respond)>;

// ---- plugins ----

struct Plugin {
  std::string name;
  std::string page_script;  // injected into every page before its own scripts; "" for none
  // The commands its permissions name, the default set first.
  PluginPermissions permissions;
  std::function<Status(App&)> setup;  // at build, in registration order
  // Around the creation of every window: the first may change its configuration (a saved
  // placement), the second acts on the new window (comes back maximized).
  std::function<void(App&, WindowConfig&)> before_window;
  std::function<void(App&, Window&)> after_window;
  // The plugin's commands, reached as "plugin:<name>|<command>".
  std::function<bool(App&, const std::string& command, const std::string& args_json, const std::string& window,
                     Responder)>
      commands;
};

// ---- web-view permission requests ----

enum class PermissionKind { Microphone, Camera, Geolocation, Notifications, ClipboardRead, Other };
enum class PermissionState { Default, Allow, Deny };
// Decides a page's permission request; Default leaves it to the web view's own handling.
using PermissionHandler = std::function<PermissionState(PermissionKind kind, const std::string& uri)>;

// ---- tray ----

struct MenuItem {
  std::string id;
  std::string label;
  bool separator_before = false;
};

enum class TrayEventKind { LeftDown, LeftUp, RightDown, RightUp, DoubleClick, Enter, Leave };

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<uint8_t> icon;  // the window icon's bytes
  std::vector<MenuItem> menu;
  bool menu_on_left_click = true;
  std::function<void(App&, const std::string& menu_id)> on_menu;
  std::function<void(App&, TrayEventKind)> on_tray;
};

// ---- the host ----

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
  virtual Status set_menu_label(const std::string& menu_id, const std::string& label) = 0;
  virtual bool on_main_thread() const = 0;
  // The origin the embedded pages are served from, without a scheme ("vesk.localhost").
  virtual std::string page_origin() const { return "vesk.localhost"; }
};

struct BuildContext {
  std::vector<WindowConfig> windows;
  std::vector<PermissionSet> permission_sets;
  std::vector<std::string> args;  // this copy's command line, program path first
  std::string cwd;
  std::filesystem::path executable;
  std::string executable_error;  // the system's text when the path could not be read
};

class Builder;

class App {
 public:
  ~App();

  // Windows.
  std::shared_ptr<Window> window(const std::string& label) const;
  std::vector<std::string> window_labels() const;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config);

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
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) missing_state(state_name<T>());
    return *std::any_cast<std::shared_ptr<T>>(it->second);
  }
  template <class T>
  bool has_state() const {
    return states_.count(std::type_index(typeid(T))) != 0;
  }
  // Registered before the loop runs; read without a lock from then on.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    states_.emplace(std::type_index(typeid(T)), std::move(value));
    record("state " + state_name<T>());
  }

  // Tray.
  // Shows the tray; it is recorded (and relabelled, and heard) only when it is up.
  Status build_tray(TrayConfig tray);
  bool has_tray(const std::string& id) const;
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

  // Runs the loop: creates the configured windows, then the setup step; answers the exit code.
  int run();

  // What was registered, in order ("plugin single-instance", "state Early", …).
  std::vector<std::string> registrations() const;
  Backend& backend() { return *backend_; }

  // Extensions the shell's own plugins keep (opener, window state, …), by type.
  template <class T>
  T* extension() const {
    auto it = extensions_.find(std::type_index(typeid(T)));
    return it == extensions_.end() ? nullptr : std::any_cast<std::shared_ptr<T>>(it->second).get();
  }
  template <class T>
  void add_extension(std::shared_ptr<T> value) {
    extensions_.emplace(std::type_index(typeid(T)), std::move(value));
  }

  // A record of names for the start's order, readable by tests.
  template <class T>
  static std::string state_name();

 private:
  friend class Builder;
  App() = default;
  void record(std::string what);
  Status emit_from(const std::string& event, const std::string& payload_json, EventTarget target,
                   const std::string& from);
  void event_command(const std::string& window, const std::string& command, const std::string& name,
                     const std::string& args_json, Responder& respond);
  [[noreturn]] static void missing_state(const std::string& name);
  bool handle_shell_command(const std::string& window, const std::string& command, const std::string& args_json,
                            Responder& respond);

  std::unique_ptr<Backend> backend_;
  BuildContext context_;
  // Stopped first thing in the destructor: its jobs reach the state and the backend.
  DelayedRuns delayed_;
  std::vector<Plugin> plugins_;
  CommandHandler command_handler_;
  std::function<Status(App&)> setup_;
  std::function<void(WindowEventContext&)> window_handler_;

  std::map<std::type_index, std::any> states_;
  std::map<std::type_index, std::any> extensions_;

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

// Type names for the registration record: a managed type names itself with a static member
// `static constexpr const char* kStateName`.
template <class T>
std::string App::state_name() {
  if constexpr (requires { T::kStateName; })
    return T::kStateName;
  else
    return typeid(T).name();
}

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
