/*
 * Answers the page calls of the app and window groups and turns away those of five further groups.
 * core_command_plugins makes a Plugin for each group, whose commands function receives the calls.
 * For the window group, window_command parses the arguments and window_answer tests the name:
 * questions about the screen come first, then target_window settles which window is meant, then
 * come the queries and requests on it. Each call is answered before its function returns true, and
 * an unknown name gets the not-available text.
 */
#include "platform/shell/core_commands.h"

#include <set>

#include "common/json.h"
#include "platform/shell/shell.h"

namespace vesk::shell {
namespace {

using Args = json;

ordered_json size_json(Size s) { return ordered_json{{"width", s.width}, {"height", s.height}}; }
ordered_json position_json(Position p) { return ordered_json{{"x", p.x}, {"y", p.y}}; }

ordered_json monitor_json(const std::optional<Monitor>& m) {
  if (!m) return nullptr;
  ordered_json out = ordered_json::object();
  out["name"] = m->name;
  out["size"] = size_json(m->size);
  out["position"] = position_json(m->position);
  out["workArea"] = ordered_json{{"position", position_json(m->work_position)}, {"size", size_json(m->work_size)}};
  out["scaleFactor"] = m->scale_factor;
  return out;
}

// Replaces bytes that are not valid UTF-8, since a strict dump would throw on them before respond
// is reached.
Answer answer_of(const ordered_json& value) {
  return Answer::json(value.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

template <class T>
Answer answer_of(const Result<T>& r) {
  if (!r) return Answer::error(r.error());
  return answer_of(ordered_json(*r));
}

// ---- plugin:app ----

bool app_command(App& app, const std::string& name, const std::string&, const std::string&, Responder respond) {
  const BuildContext& c = app.context();
  if (name == "version") respond(answer_of(ordered_json(c.app_version)));
  else if (name == "name") respond(answer_of(ordered_json(c.app_name)));
  else if (name == "identifier") respond(answer_of(ordered_json(c.app_identifier)));
  // An installer-made program, not one of the bundle kinds (deb, rpm, app image, …).
  else if (name == "bundle_type") respond(answer_of(ordered_json(nullptr)));
  else if (name == "supports_multiple_windows") respond(answer_of(ordered_json(true)));
  else respond(Answer::error(not_available_text(command_key("app", name))));
  return true;
}

// ---- plugin:window ----

// Commands that act on a window, not only look at it: a page asks them for its own window only.
const std::set<std::string> kActing = {"request_user_attention", "start_dragging", "internal_toggle_maximize"};

// The window the call names by `label`, the caller's own when none is named.
Result<std::shared_ptr<Window>> target_window(App& app, const Args& args, const std::string& key,
                                              const std::string& caller, bool acting) {
  std::string label = caller;
  if (args.is_object()) {
    if (auto it = args.find("label"); it != args.end() && !it->is_null()) {
      // A null label counts as none, but one of another type is refused; falling back to the
      // caller could answer for the wrong window.
      if (!it->is_string()) return fail(bad_argument_text(key, "label", "a text is required"));
      label = it->get<std::string>();
    }
  }
  // Compared before the lookup, so naming another window gets this refusal whether or not it
  // exists; a page may still name itself.
  if (acting && label != caller) return fail(bad_argument_text(key, "label", "a window may ask this only for itself"));
  auto w = app.window(label);
  if (!w) return fail(bad_argument_text(key, "label", "no window has this label"));
  return w;
}

// The point a monitor is asked for: {x, y} whole numbers.
std::optional<Position> point_arg(const Args& args) {
  if (!args.is_object()) return std::nullopt;
  auto x = args.find("x"), y = args.find("y");
  // A number written with a fraction part fails here, 10.0 as much as 10.5.
  if (x == args.end() || y == args.end() || !x->is_number_integer() || !y->is_number_integer()) return std::nullopt;
  // Read as 64 bits first, so 2147483648 is refused by the range test below, where a direct 32-bit
  // read would wrap it to a negative coordinate.
  const int64_t px = x->get<int64_t>(), py = y->get<int64_t>();
  if (px < INT32_MIN || px > INT32_MAX || py < INT32_MIN || py > INT32_MAX) return std::nullopt;
  return Position{static_cast<int32_t>(px), static_cast<int32_t>(py)};
}

Answer window_answer(App& app, const std::string& name, const Args& args, const std::string& caller) {
  const std::string key = command_key("window", name);
  // Questions about the screen, not about one window.
  if (name == "get_all_windows") return answer_of(ordered_json(app.window_labels()));
  if (name == "cursor_position") {
    auto p = app.cursor_position();
    if (!p) return Answer::error(p.error());
    if (!*p) return Answer::error("the pointer's position is not known");
    return answer_of(position_json(**p));
  }
  if (name == "primary_monitor") {
    auto m = app.primary_monitor();
    return m ? answer_of(monitor_json(*m)) : Answer::error(m.error());
  }
  if (name == "monitor_from_point") {
    auto p = point_arg(args);
    if (!p) return Answer::error(bad_argument_text(key, "x", "whole numbers x and y are required"));
    auto m = app.monitor_from_point(*p);
    return m ? answer_of(monitor_json(*m)) : Answer::error(m.error());
  }

  auto found = target_window(app, args, key, caller, kActing.count(name) > 0);
  if (!found) return Answer::error(found.error());
  // found holds a shared_ptr until the function ends, which keeps the window behind w alive.
  Window& w = **found;
  const WindowConfig& c = w.config();
  // A Status carries no value, so success is sent as JSON null.
  auto done = [](const Status& s) { return s ? Answer::json("null") : Answer::error(s.error()); };
  if (name == "inner_size") {
    auto s = w.inner_size();
    return s ? answer_of(size_json(*s)) : Answer::error(s.error());
  }
  if (name == "outer_size") {
    auto s = w.outer_size();
    return s ? answer_of(size_json(*s)) : Answer::error(s.error());
  }
  if (name == "inner_position") {
    auto p = w.inner_position();
    return p ? answer_of(position_json(*p)) : Answer::error(p.error());
  }
  if (name == "outer_position") {
    auto p = w.outer_position();
    return p ? answer_of(position_json(*p)) : Answer::error(p.error());
  }
  // A window belongs to the monitor under its centre. At x 1800 with width 400 the point asked
  // about is x 2000, past the edge of a 1920-wide screen that starts at 0, although the window's
  // left edge is still on it.
  if (name == "current_monitor") {
    auto p = w.outer_position();
    auto s = w.outer_size();
    if (!p) return Answer::error(p.error());
    if (!s) return Answer::error(s.error());
    // The sums are made in 64 bits, which keeps the sign of a position left of the origin: x -300
    // and width 200 give -200.
    const Position centre{static_cast<int32_t>(p->x + static_cast<int64_t>(s->width) / 2),
                          static_cast<int32_t>(p->y + static_cast<int64_t>(s->height) / 2)};
    auto m = app.monitor_from_point(centre);
    return m ? answer_of(monitor_json(*m)) : Answer::error(m.error());
  }
  if (name == "scale_factor") return answer_of(w.scale_factor());
  if (name == "title") return answer_of(w.title());
  if (name == "is_visible") return answer_of(w.is_visible());
  if (name == "is_focused") return answer_of(w.is_focused());
  if (name == "is_minimized") return answer_of(w.is_minimized());
  if (name == "is_maximized") return answer_of(w.is_maximized());
  if (name == "is_fullscreen") return answer_of(w.is_fullscreen());
  // The rest of a window's facts are those it was made with; nothing here changes them.
  if (name == "is_decorated") return answer_of(ordered_json(c.decorations));
  if (name == "is_resizable" || name == "is_maximizable") return answer_of(ordered_json(c.resizable));
  if (name == "is_always_on_top") return answer_of(ordered_json(c.always_on_top));
  if (name == "is_closable" || name == "is_minimizable" || name == "is_enabled") return answer_of(ordered_json(true));
  if (name == "request_user_attention") {
    std::optional<int> kind;
    auto it = args.find("value");
    if (it != args.end() && !it->is_null()) {
      // An absent or null value never gets here and leaves kind empty. The type is tested before
      // get, because get throws on a text.
      if (!it->is_number_integer() || (it->get<int64_t>() != 1 && it->get<int64_t>() != 2))
        return Answer::error(bad_argument_text(key, "value", "1 (critical), 2 (informational) or null is required"));
      kind = static_cast<int>(it->get<int64_t>());
    }
    return done(w.request_user_attention(kind));
  }
  if (name == "start_dragging") return done(w.start_dragging());
  if (name == "internal_toggle_maximize") return done(w.toggle_maximize());
  return Answer::error(not_available_text(key));
}

bool window_command(App& app, const std::string& name, const std::string& args_json, const std::string& window,
                    Responder respond) {
  // Parsing does not throw: broken text gives a discarded value, which the next line turns into an
  // empty object. A title call with broken arguments is thus answered for the caller's own window.
  auto args = json::parse(args_json, nullptr, false);
  if (!args.is_object()) args = json::object();
  respond(window_answer(app, name, args, window));
  return true;
}

// A group whose granted commands this shell does not serve.
Plugin unavailable_group(const std::string& group) {
  Plugin p;
  p.name = group;
  p.permissions = core_permissions().at(group);
  p.commands = [group](App&, const std::string& name, const std::string&, const std::string&, Responder respond) {
    respond(Answer::error(not_available_text(command_key(group, name))));
    return true;
  };
  return p;
}

}  // namespace

// One listener on the document also covers elements added later, and closest makes a press on a
// child of the region count. The bridge is tested before preventDefault, so without it a press
// keeps its normal effect. Neither call names a label, so target_window takes the calling window,
// the only one these commands accept. A double click sends start_dragging for its first press and
// the toggle for its second, where detail is 2. The attribute name must stay equal to
// kDragRegionAttribute.
const char* const kDragRegionScript = R"JS((function () {
  document.addEventListener('mousedown', function (e) {
    if (e.button !== 0 || !e.target || !e.target.closest) return;
    if (!e.target.closest('[data-vesk-drag-region]')) return;
    var shell = window.__VESK_INTERNALS__;
    if (!shell || !shell.invoke) return;
    e.preventDefault();
    if (e.detail === 2) shell.invoke('plugin:window|internal_toggle_maximize', {});
    else shell.invoke('plugin:window|start_dragging', {});
  });
})();)JS";

std::string not_available_text(const std::string& key) { return "not available in this shell: " + shown_name(key); }

std::vector<Plugin> core_command_plugins() {
  std::vector<Plugin> out;
  Plugin app;
  app.name = "app";
  app.permissions = core_permissions().at("app");
  app.commands = app_command;
  out.push_back(std::move(app));
  Plugin window;
  window.name = "window";
  window.permissions = core_permissions().at("window");
  // The script calls start_dragging and internal_toggle_maximize of this same group, so renaming
  // either means changing the script, window_answer and kActing together.
  window.page_script = kDragRegionScript;
  window.commands = window_command;
  out.push_back(std::move(window));
  for (const char* group : {"image", "menu", "path", "tray", "webview"}) out.push_back(unavailable_group(group));
  return out;
}

}  // namespace vesk::shell
