#include "platform/shell/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "platform/shell/transport.h"

namespace vesk::shell {

namespace {

// The shell's own event commands, which every window's page may be granted.
const PluginPermissions& event_permissions() {
  static const PluginPermissions p{"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}, {}};
  return p;
}

}  // namespace

// ---- responder ----

struct Responder::Shared {
  std::function<void(Answer)> send;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(Answer)> send) : shared_(std::make_shared<Shared>()) {
  shared_->send = std::move(send);
}

void Responder::operator()(Answer a) const {
  if (shared_->answered.exchange(true, std::memory_order_seq_cst)) return;
  if (shared_->send) shared_->send(std::move(a));
}

bool Responder::answered() const { return shared_->answered.load(std::memory_order_seq_cst); }

std::string shown_name(std::string_view name) {
  // The longest real name is 23 bytes; a name longer than this is not one of ours.
  constexpr size_t kShown = 64;
  std::string valid = valid_utf8(name.substr(0, std::min(name.size(), kShown + 4)));
  std::string out;
  size_t kept = 0, i = 0;
  while (i < valid.size() && kept < kShown) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.append(valid, i, len);
    }
    i += len;
    kept += len;
  }
  if (i < valid.size() || name.size() > kShown + 4) out += "\u2026";
  return out;
}

std::string unknown_command_text(const std::string& name) { return "command " + shown_name(name) + " not found"; }

std::string bad_argument_text(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + shown_name(command) + "`: " + reason;
}

std::string not_allowed_text(const std::string& command, const std::string& window) {
  return shown_name(command) + " not allowed on window \"" + window + "\"";
}

// ---- app ----

App::~App() { delayed_.stop(); }

Status App::run_after(std::string thread_name, Clock& clock, Nanos delay, std::function<void()> job) {
  return delayed_.after(std::move(thread_name), clock, delay, std::move(job));
}

void App::missing_state(const std::string& name) {
  std::fprintf(stderr, "vesk: no managed state %s was registered\n", name.c_str());
  std::abort();
}

void App::record(std::string what) {
  std::lock_guard<std::mutex> l(mutex_);
  registrations_.push_back(std::move(what));
}

std::vector<std::string> App::registrations() const {
  std::lock_guard<std::mutex> l(mutex_);
  return registrations_;
}

std::shared_ptr<Window> App::window(const std::string& label) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard<std::mutex> l(mutex_);
  return window_order_;
}

Result<std::shared_ptr<Window>> App::create_window(const WindowConfig& config) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (windows_.count(config.label)) return fail("a window labelled " + config.label + " already exists");
  }
  WindowConfig placed = config;
  for (auto& p : plugins_)
    if (p.before_window) p.before_window(*this, placed);
  auto w = backend_->create_window(*this, placed);
  if (!w) return w;
  {
    std::lock_guard<std::mutex> l(mutex_);
    windows_[config.label] = *w;
    window_order_.push_back(config.label);
  }
  for (auto& p : plugins_)
    if (p.after_window) p.after_window(*this, **w);
  return w;
}

Status App::emit(const std::string& event, const std::string& payload_json, EventTarget target) {
  return emit_from(event, payload_json, std::move(target), "");
}

Status App::emit_from(const std::string& event, const std::string& payload_json, EventTarget target,
                      const std::string& from) {
  // The payload reaches the pages byte for byte as it was emitted, so it must be JSON as it
  // stands (no number out of range, nothing that is not UTF-8).
  if (!json::accept(payload_json))
    return fail("the payload of event " + shown_name(event) + " is not JSON");
  std::vector<std::shared_ptr<Listener>> back;
  std::vector<std::pair<std::string, std::string>> deliveries;
  std::function<void(const Emitted&)> observer;
  Emitted record{event, payload_json, target, from};
  const std::string event_text = json(event).dump(-1, ' ', false, json::error_handler_t::replace);
  {
    std::lock_guard<std::mutex> l(mutex_);
    emitted_.push_back(record);
    if (emitted_.size() > kEmittedKept) emitted_.pop_front();
    observer = observer_;
    for (auto& b : listeners_)
      if (b.event == event) back.push_back(b.fn);
    for (auto& p : page_listeners_) {
      if (p.event != event) continue;
      // The page listened for a target of its own choosing; both must agree.
      if (!target.reaches(p.window) || !p.target.reaches(p.window)) continue;
      deliveries.emplace_back(p.window, "{\"callback\":" + std::to_string(p.callback) + ",\"payload\":{\"event\":" +
                                            event_text + ",\"id\":" + std::to_string(p.id) +
                                            ",\"payload\":" + payload_json + "}}");
    }
  }
  // Listeners run outside the lock: they may emit or listen themselves.
  if (observer) observer(record);
  for (auto& fn : back) (*fn)(payload_json);
  for (auto& [label, message] : deliveries) backend_->deliver(label, message);
  return {};
}

ListenerId App::listen(const std::string& event, Listener listener) {
  std::lock_guard<std::mutex> l(mutex_);
  ListenerId id = next_id_++;
  listeners_.push_back({id, event, std::make_shared<Listener>(std::move(listener))});
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard<std::mutex> l(mutex_);
  std::erase_if(listeners_, [&](const BackListener& b) { return b.id == id; });
}

void App::observe_emits(std::function<void(const Emitted&)> observer) {
  std::lock_guard<std::mutex> l(mutex_);
  observer_ = std::move(observer);
}

std::vector<Emitted> App::emitted() const {
  std::lock_guard<std::mutex> l(mutex_);
  return {emitted_.begin(), emitted_.end()};
}

Status App::add_permission_set(const PermissionSet& set) {
  std::lock_guard<std::mutex> l(mutex_);
  return grants_.add(set);
}

bool App::permitted(const std::string& window, const std::string& permission) const {
  std::lock_guard<std::mutex> l(mutex_);
  return grants_.names(window, permission);
}

bool App::command_permitted(const std::string& window, const std::string& plugin, const std::string& command) const {
  std::lock_guard<std::mutex> l(mutex_);
  return grants_.allows(window, command_key(plugin, command));
}

bool App::url_permitted(const std::string& window, const std::string& plugin, const std::string& command,
                        const std::string& url) const {
  std::lock_guard<std::mutex> l(mutex_);
  return grants_.opener_allows(window, command_key(plugin, command), url);
}

std::vector<std::string> App::permitted_commands(const std::string& window) const {
  std::lock_guard<std::mutex> l(mutex_);
  return grants_.keys_allowed(window);
}

void App::set_permission_handler(const std::string& window, PermissionHandler handler) {
  std::lock_guard<std::mutex> l(mutex_);
  permission_handlers_[window] = std::move(handler);
}

PermissionState App::permission_request(const std::string& window, PermissionKind kind, const std::string& uri) {
  PermissionHandler handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = permission_handlers_.find(window);
    if (it == permission_handlers_.end()) return PermissionState::Default;
    handler = it->second;
  }
  return handler(kind, uri);
}

std::vector<std::string> App::page_scripts() const {
  std::vector<std::string> out;
  for (auto& p : plugins_)
    if (!p.page_script.empty()) out.push_back(p.page_script);
  return out;
}

void App::invoke(const std::string& window, const std::string& command, const std::string& args_json,
                 Responder respond) {
  if (command.rfind("plugin:", 0) == 0) {
    if (!handle_shell_command(window, command, args_json, respond)) respond(Answer::error(unknown_command_text(command)));
    return;
  }
  // The application's own commands are open to every window.
  if (!command_handler_ || !command_handler_(*this, command, args_json, window, respond))
    respond(Answer::error(unknown_command_text(command)));
}

bool App::handle_shell_command(const std::string& window, const std::string& command, const std::string& args_json,
                               Responder& respond) {
  auto bar = command.find('|');
  if (bar == std::string::npos) return false;
  std::string plugin = command.substr(7, bar - 7);
  std::string name = command.substr(bar + 1);
  if (!command_permitted(window, plugin, name)) {
    respond(Answer::error(not_allowed_text(plugin + "." + name, window)));
    return true;
  }
  if (plugin == "event") {
    event_command(window, command, name, args_json, respond);
    return true;
  }
  for (auto& p : plugins_)
    if (p.name == plugin && p.commands) return p.commands(*this, name, args_json, window, respond);
  return false;
}

void App::event_command(const std::string& window, const std::string& command, const std::string& name,
                        const std::string& args_json, Responder& respond) {
  // Fields are found and their types checked one by one: a refusal names the key, never the
  // value, and no field of the wrong type can throw.
  auto refuse = [&](const char* key, const char* reason) {
    respond(Answer::error(bad_argument_text(command, key, reason)));
  };
  // Kept in the order the page wrote it, so an emitted payload's keys stay in that order.
  auto args = ordered_json::parse(repaired_json_text(args_json), nullptr, false);
  if (!args.is_object()) return refuse("event", "the arguments are not a JSON object");
  auto field = [&](const char* key) -> const ordered_json* {
    auto it = args.find(key);
    return it == args.end() ? nullptr : &*it;
  };
  auto event = field("event");
  if (!event || !event->is_string()) return refuse("event", "a text is required");
  // A target names every window (absent, or kind "Any"), a label, or one window.
  auto target_of = [&](EventTarget& out) -> bool {
    auto t = field("target");
    if (!t || t->is_null()) {
      out = EventTarget::any();
      return true;
    }
    if (!t->is_object()) return false;
    auto kind = t->find("kind");
    auto label = t->find("label");
    if (kind != t->end() && !kind->is_string()) return false;
    if (label != t->end() && !label->is_string()) return false;
    std::string k = kind == t->end() ? "Any" : kind->get<std::string>();
    std::string l = label == t->end() ? "" : label->get<std::string>();
    if (k == "AnyLabel" || k == "Label")
      out = EventTarget::labelled(l);
    else if (k == "Window" || k == "Webview" || k == "WebviewWindow")
      out = EventTarget::window(l);
    else
      out = EventTarget::any();
    return true;
  };
  if (name == "listen") {
    auto handler = field("handler");
    if (!handler || !handler->is_number_unsigned()) return refuse("handler", "a callback id is required");
    EventTarget target;
    if (!target_of(target)) return refuse("target", "expected an object with a text kind and label");
    uint64_t id;
    {
      std::lock_guard<std::mutex> l(mutex_);
      id = next_id_++;
      page_listeners_.push_back({id, window, event->get<std::string>(), target, handler->get<uint64_t>()});
    }
    respond(Answer::json(std::to_string(id)));
    return;
  }
  if (name == "unlisten") {
    auto listener = field("eventId");
    if (!listener || !listener->is_number_unsigned()) return refuse("eventId", "a listener id is required");
    const uint64_t id = listener->get<uint64_t>();
    {
      std::lock_guard<std::mutex> l(mutex_);
      std::erase_if(page_listeners_, [&](const PageListener& p) { return p.id == id && p.window == window; });
    }
    respond(Answer::json("null"));
    return;
  }
  if (name == "emit" || name == "emit_to") {
    std::string payload = "null";
    if (auto p = field("payload")) payload = p->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    EventTarget target = EventTarget::any();
    if (name == "emit_to" && !target_of(target)) return refuse("target", "expected an object with a text kind and label");
    auto sent = emit_from(event->get<std::string>(), payload, target, window);
    respond(sent ? Answer::json("null") : Answer::error(sent.error()));
    return;
  }
  respond(Answer::error(unknown_command_text(command)));
}

Status App::build_tray(TrayConfig tray) {
  auto up = backend_->show_tray(tray);
  if (!up) return std::move(up).take_error();
  if (!*up) {
    record("tray not up");
    return {};
  }
  std::lock_guard<std::mutex> l(mutex_);
  tray_ = std::move(tray);
  return {};
}

bool App::has_tray(const std::string& id) const {
  std::lock_guard<std::mutex> l(mutex_);
  return tray_ && tray_->id == id;
}

Status App::set_menu_label(const std::string& menu_id, const std::string& label) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!tray_) return fail("the tray is not up");
    bool found = false;
    for (auto& item : tray_->menu)
      if (item.id == menu_id) {
        item.label = label;
        found = true;
      }
    if (!found) return fail("the tray menu has no item " + menu_id);
  }
  return backend_->set_menu_label(menu_id, label);
}

std::optional<std::string> App::menu_label(const std::string& menu_id) const {
  std::lock_guard<std::mutex> l(mutex_);
  if (!tray_) return std::nullopt;
  for (auto& item : tray_->menu)
    if (item.id == menu_id) return item.label;
  return std::nullopt;
}

void App::tray_event(TrayEventKind kind) {
  std::function<void(App&, TrayEventKind)> fn;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (tray_) fn = tray_->on_tray;
  }
  if (fn) fn(*this, kind);
}

void App::menu_event(const std::string& id) {
  std::function<void(App&, const std::string&)> fn;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (tray_) fn = tray_->on_menu;
  }
  if (fn) fn(*this, id);
}

void App::run_on_main(std::function<void()> job) { backend_->post_main(std::move(job)); }
bool App::on_main_thread() const { return backend_->on_main_thread(); }

void App::request_exit(int code) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!exit_code_) exit_code_ = code;
  }
  backend_->quit_loop(code);
}

void App::request_restart() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    restart_ = true;
  }
  request_exit(0);
}

std::optional<int> App::exit_requested() const {
  std::lock_guard<std::mutex> l(mutex_);
  return exit_code_;
}

bool App::restart_requested() const {
  std::lock_guard<std::mutex> l(mutex_);
  return restart_;
}

void App::window_event(const std::string& label, WindowEvent event) {
  auto w = window(label);
  if (!w) return;
  WindowEventContext ctx(*this, w, event);
  if (window_handler_) window_handler_(ctx);
  if (event.kind == WindowEventKind::CloseRequested && !ctx.close_prevented()) (void)w->destroy();
  if (event.kind == WindowEventKind::Destroyed) {
    std::lock_guard<std::mutex> l(mutex_);
    windows_.erase(label);
    std::erase(window_order_, label);
    std::erase_if(page_listeners_, [&](const PageListener& p) { return p.window == label; });
  }
}

void App::page_loaded(const std::string& label) {
  std::lock_guard<std::mutex> l(mutex_);
  std::erase_if(page_listeners_, [&](const PageListener& p) { return p.window == label; });
}

int App::run() {
  if (auto code = exit_requested()) return *code;
  const int code = backend_->run_loop([this] {
    for (auto& config : context_.windows) {
      auto w = create_window(config);
      if (!w) {
        // The shell cannot go on without the windows its configuration names.
        request_exit(101);
        return;
      }
    }
    if (setup_) {
      auto s = setup_(*this);
      if (!s) {
        record("setup failed: " + s.error());
        request_exit(101);
      }
    }
  });
  // A delayed job would now post to a loop that no longer turns: none runs.
  delayed_.stop();
  return code;
}

// ---- builder ----

Builder::Builder(std::unique_ptr<Backend> backend) : app_(new App) { app_->backend_ = std::move(backend); }

Builder& Builder::plugin(Plugin p) {
  app_->record("plugin " + p.name);
  app_->plugins_.push_back(std::move(p));
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  app_->command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(std::function<Status(App&)> step) {
  app_->setup_ = std::move(step);
  return *this;
}

Builder& Builder::on_window_event(std::function<void(WindowEventContext&)> handler) {
  app_->window_handler_ = std::move(handler);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(BuildContext context) {
  app_->context_ = std::move(context);
  // Every command group the shell knows, each written once: the core's, its event commands,
  // and what each plugin names.
  std::vector<PermissionDefinition> definitions;
  auto take = [&](const std::string& plugin, const PluginPermissions& p) {
    auto more = permission_definitions(plugin, p);
    definitions.insert(definitions.end(), more.begin(), more.end());
  };
  for (const auto& [plugin, p] : core_permissions()) take(plugin, p);
  take("event", event_permissions());
  for (const auto& p : app_->plugins_) take(p.name, p.permissions);
  app_->grants_ = GrantTable(definitions);
  for (auto& set : app_->context_.permission_sets) VESK_TRY(app_->add_permission_set(set));
  for (auto& p : app_->plugins_) {
    if (p.setup) {
      auto s = p.setup(*app_);
      if (!s) return fail("plugin " + p.name + " failed to set up: " + s.error());
    }
    app_->record("setup " + p.name);
    if (app_->exit_requested()) break;  // a later copy handed over: nothing more to set up
  }
  return std::move(app_);
}

}  // namespace vesk::shell
