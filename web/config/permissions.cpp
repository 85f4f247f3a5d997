#include "web/config/permissions.h"

#include <algorithm>

namespace vesk::web {

namespace {

std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

std::string key_of(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command;
}

struct Group {
  const char* prefix;  // the permission identifiers' stem: "core:window", "capture"
  const char* plugin;  // the command keys' plugin name: "window", "capture"
  std::vector<std::string> defaults;
  std::vector<std::string> others;  // defined, but outside the default set
  std::vector<std::string> default_urls;
};

// Every plugin in use, with what its default set grants.
const std::vector<Group>& groups() {
  static const std::vector<Group> all = {
      {"core:app", "app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        "shell_version", "version"},
       {"app_show", "app_hide", "default_window_icon", "set_app_theme"},
       {}},
      {"core:event", "event", {"emit", "emit_to", "listen", "unlisten"}, {}, {}},
      {"core:image", "image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}, {}},
      {"core:menu", "menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"},
       {},
       {}},
      {"core:path", "path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
       {},
       {}},
      {"core:resources", "resources", {"close"}, {}, {}},
      {"core:tray", "tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {},
       {}},
      {"core:webview", "webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {"create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
        "set_webview_focus"},
       {}},
      {"core:window", "window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
       {"start_dragging", "request_user_attention", "create", "show", "hide", "close", "destroy", "set_focus",
        "minimize", "unminimize", "maximize", "unmaximize", "toggle_maximize", "set_position", "set_size",
        "set_min_size", "set_max_size", "set_always_on_top", "set_decorations", "set_resizable", "set_title",
        "set_fullscreen", "center"},
       {}},
      {"capture", "capture",
       {"start_capture", "stop_capture", "pause_capture", "resume_capture", "capture_status", "list_sources",
        "list_devices", "choose_device", "mic_levels", "orphan_recordings", "start_all_day", "stop_all_day",
        "all_day_live", "all_day_status", "all_day_ack"},
       {},
       {}},
      {"opener", "opener", {"open_url", "reveal_item_in_dir"}, {"open_path"},
       {"mailto:*", "tel:*", "http://*", "https://*"}},
      {"updater", "updater", {"check", "download", "install", "download_and_install"}, {}, {}},
      {"dialog", "dialog", {"open", "save", "message", "ask", "confirm"}, {}, {}},
      {"window-state", "window-state", {"save_window_state", "restore_state", "filename"}, {}, {}},
  };
  return all;
}

}  // namespace

const std::vector<PermissionDefinition>& plugin_permission_definitions() {
  static const std::vector<PermissionDefinition> all = [] {
    std::vector<PermissionDefinition> out;
    for (const auto& g : groups()) {
      PermissionDefinition def{std::string(g.prefix) + ":default", {}, {}, g.default_urls, false};
      for (const auto& c : g.defaults) def.includes.push_back(std::string(g.prefix) + ":allow-" + dashed(c));
      out.push_back(def);
      auto one = [&](const std::string& c) {
        out.push_back({std::string(g.prefix) + ":allow-" + dashed(c), {key_of(g.plugin, c)}, {}, {}, false});
        out.push_back({std::string(g.prefix) + ":deny-" + dashed(c), {key_of(g.plugin, c)}, {}, {}, true});
      };
      for (const auto& c : g.defaults) one(c);
      for (const auto& c : g.others) one(c);
    }
    return out;
  }();
  return all;
}

std::vector<CapabilitySet> built_in_capabilities() {
  CapabilitySet every;
  every.identifier = "every-window";
  every.windows = {"main", "pill", "card-*", "helper-*"};
  for (const char* g : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    every.permissions.push_back({std::string("core:") + g + ":default", {}});

  CapabilitySet main;
  main.identifier = "main-window";
  main.windows = {"main"};
  main.permissions = {
      {"capture:default", {}},
      {"core:event:default", {}},
      {"opener:default", {}},
      {"opener:allow-open-url", {kAssistantDeepLink}},
      {"core:window:allow-start-dragging", {}},
      {"core:window:allow-request-user-attention", {}},
  };
  return {every, main};
}

namespace {
constexpr const char* kDirectUpdater = "direct-updater";
}  // namespace

shell::PermissionSet direct_updater_permission_set() { return {kDirectUpdater, {"main"}, {"updater:default"}}; }

CapabilitySet direct_updater_capability() { return {kDirectUpdater, {"main"}, {{"updater:default", {}}}}; }

bool glob_matches(const std::string& pattern, const std::string& text) { return shell::label_matches(pattern, text); }

Result<GrantTable> GrantTable::resolve(const std::vector<CapabilitySet>& sets,
                                       const std::vector<PermissionDefinition>& definitions) {
  GrantTable table;
  for (const auto& d : definitions) table.definitions_[d.identifier] = d;
  for (const auto& s : sets) VESK_TRY(table.add(s));
  return table;
}

Status GrantTable::add(const CapabilitySet& set) {
  if (set_windows_.count(set.identifier)) return fail("a permission set named " + set.identifier + " already exists");
  set_order_.push_back(set.identifier);
  set_windows_[set.identifier] = set.windows;
  for (const auto& p : set.permissions) VESK_TRY(add_permission(set, p.identifier, p.urls, 0));
  return {};
}

Status GrantTable::add_permission(const CapabilitySet& set, const std::string& identifier,
                                  std::vector<std::string> urls, int depth) {
  if (depth > 8) return fail("the permission " + identifier + " includes itself");
  auto it = definitions_.find(identifier);
  if (it == definitions_.end())
    return fail("the permission set " + set.identifier + " names " + identifier + ", which no plugin defines");
  const PermissionDefinition& def = it->second;
  // A set's own list comes on top of the definition's list, which reaches every command the
  // definition takes in.
  urls.insert(urls.end(), def.urls.begin(), def.urls.end());
  for (const auto& key : def.commands) {
    auto& into = def.deny ? denials_[key] : grants_[key];
    into.push_back({set.identifier, set.windows, urls});
  }
  for (const auto& inner : def.includes) VESK_TRY(add_permission(set, inner, urls, depth + 1));
  return {};
}

namespace {

bool any_window(const std::vector<std::string>& patterns, const std::string& window) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return glob_matches(p, window); });
}

}  // namespace

bool GrantTable::allows(const std::string& window, const std::string& key) const {
  if (auto d = denials_.find(key); d != denials_.end())
    for (const auto& g : d->second)
      if (any_window(g.windows, window)) return false;
  auto it = grants_.find(key);
  if (it == grants_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return any_window(g.windows, window); });
}

bool GrantTable::opener_allows(const std::string& window, const std::string& key, const std::string& url) const {
  if (!allows(window, key)) return false;
  for (const auto& g : grants_.at(key)) {
    if (!any_window(g.windows, window)) continue;
    for (const auto& u : g.urls)
      if (glob_matches(u, url)) return true;
  }
  return false;
}

std::vector<std::string> GrantTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [key, grants] : grants_) out.push_back(key);
  return out;
}

std::vector<shell::PermissionSet> GrantTable::shell_sets() const {
  std::vector<shell::PermissionSet> out;
  for (const auto& id : set_order_) {
    shell::PermissionSet s{id, set_windows_.at(id), {}};
    for (const auto& [key, grants] : grants_) {
      if (std::none_of(grants.begin(), grants.end(), [&](const Grant& g) { return g.set == id; })) continue;
      // "plugin:window|inner_size" → "window:allow-inner-size"
      auto bar = key.find('|');
      std::string permission = key.substr(7, bar - 7) + ":allow-" + dashed(key.substr(bar + 1));
      if (std::find(s.permissions.begin(), s.permissions.end(), permission) == s.permissions.end())
        s.permissions.push_back(permission);
      // The opener's allow lists go with its grants.
      for (const auto& g : grants)
        if (g.set == id)
          for (const auto& u : g.urls) {
            auto& urls = s.urls[permission];
            if (std::find(urls.begin(), urls.end(), u) == urls.end()) urls.push_back(u);
          }
    }
    for (const auto& [key, denials] : denials_) {
      if (std::none_of(denials.begin(), denials.end(), [&](const Grant& g) { return g.set == id; })) continue;
      auto bar = key.find('|');
      s.denied.push_back(key.substr(7, bar - 7) + ":allow-" + dashed(key.substr(bar + 1)));
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vesk::web
