/*
 * Turns the commands each plugin names into permission definitions, resolves permission sets
 * against them, and answers whether a window label may call a command or open an address.
 * permission_definitions builds the definitions a GrantTable is constructed with. GrantTable::add
 * then walks a set's identifiers through collect and files the result by command key (grants and
 * denials) and by identifier (named). Queries read those maps and match the label against each
 * entry's window patterns. GrantTable has no lock, so the App methods at the end hold mutex_
 * around every use of the App's table.
 */
#include "platform/shell/permissions.h"

#include <algorithm>

#include "platform/shell/shell.h"

namespace vesk::shell {

// Greedy matching with one point of return: `star` is the last "*" seen, `mark` how far into the
// label it has swallowed. With "a*c" and "abcc", the "*" first takes nothing, then "b", then "bc",
// and the final "c" matches.
bool label_matches(const std::string& pattern, const std::string& label) {
  // Glob with '*' only, matched over the whole label.
  size_t p = 0, l = 0, star = std::string::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so a "*" in a pattern is a wildcard even where the
    // label has a "*" itself.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string::npos) {
      // On a mismatch the last "*" takes one more character and the rest of the pattern is tried
      // again. Earlier stars need no retry, and `mark` only grows, so the loop ends.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so "card-*" admits "card-" too; an empty pattern matches only
  // an empty label.
  return p == pattern.size();
}

std::string command_key(const std::string& plugin, const std::string& command) {
  return "plugin:" + plugin + "|" + command;
}

// Built once, at the first call, and valid until the program ends. The map's key is the plugin
// name as command keys carry it ("window"), while the prefix inside starts the permission
// identifiers ("core:window").
const std::map<std::string, PluginPermissions>& core_permissions() {
  static const std::map<std::string, PluginPermissions> all = {
      {"app",
       {"core:app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "shell_version", "version"},
        {"app_show", "app_hide", "default_window_icon", "set_app_theme"},
        {}}},
      {"image", {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}, {}}},
      {"menu",
       {"core:menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
         "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
         "text"},
        {},
        {}}},
      {"path",
       {"core:path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
        {},
        {}}},
      {"resources", {"core:resources", {"close"}, {}, {}}},
      {"tray",
       {"core:tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        {},
        {}}},
      {"webview",
       {"core:webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
        {"create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
         "set_webview_focus"},
        {}}},
      {"window",
       {"core:window",
        {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
         "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
         "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
         "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme", "title"},
        {"start_dragging", "request_user_attention", "create", "show", "hide", "close", "destroy", "set_focus",
         "minimize", "unminimize", "maximize", "unmaximize", "toggle_maximize", "set_position", "set_size",
         "set_min_size", "set_max_size", "set_always_on_top", "set_decorations", "set_resizable", "set_title",
         "set_fullscreen", "center"},
        {}}},
  };
  return all;
}

namespace {

// For identifiers only: "inner_size" is named "allow-inner-size", but its command key keeps the
// underscore.
std::string dashed(std::string name) {
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}

// An empty pattern list admits no window.
bool any_window(const std::vector<std::string>& patterns, const std::string& window) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return label_matches(p, window); });
}

}  // namespace

// Gives one default definition and two for each command, so "resources" with its single "close"
// gives three. For plugin "window" with prefix "core:window", "title" becomes
// "core:window:allow-title" and "core:window:deny-title", both holding the key
// "plugin:window|title".
std::vector<PermissionDefinition> permission_definitions(const std::string& plugin, const PluginPermissions& p) {
  const std::string prefix = p.prefix.empty() ? plugin : p.prefix;
  std::vector<PermissionDefinition> out;
  // The default holds no command keys itself; it reaches them through the allow permissions it
  // includes. The plugin's addresses hang on it alone, so naming a single allow permission brings
  // none of them.
  PermissionDefinition all{prefix + ":default", {}, {}, p.default_urls, false};
  for (const auto& c : p.defaults) all.includes.push_back(prefix + ":allow-" + dashed(c));
  out.push_back(std::move(all));
  auto one = [&](const std::string& c) {
    out.push_back({prefix + ":allow-" + dashed(c), {command_key(plugin, c)}, {}, {}, false});
    out.push_back({prefix + ":deny-" + dashed(c), {command_key(plugin, c)}, {}, {}, true});
  };
  for (const auto& c : p.defaults) one(c);
  for (const auto& c : p.others) one(c);
  return out;
}

GrantTable::GrantTable(const std::vector<PermissionDefinition>& definitions) {
  // Of two definitions with the same identifier, the later one stays.
  for (const auto& d : definitions) definitions_[d.identifier] = d;
}

Status GrantTable::add(const PermissionSet& set) {
  if (std::find(sets_.begin(), sets_.end(), set.identifier) != sets_.end())
    return fail("a permission set named " + set.identifier + " already exists");
  // Everything is gathered here first, so an unknown identifier halfway through the set returns
  // before any member has changed.
  Pending pending;
  for (const auto& p : set.permissions) VESK_TRY(collect(set, p.identifier, p.urls, 0, pending));
  sets_.push_back(set.identifier);
  // Appends rather than replaces: one key can carry grants from several sets, each with its own
  // windows and addresses.
  auto merge = [](std::map<std::string, std::vector<Grant>>& from, std::map<std::string, std::vector<Grant>>& into) {
    for (auto& [key, grants] : from) into[key].insert(into[key].end(), grants.begin(), grants.end());
  };
  merge(pending.grants, grants_);
  merge(pending.denials, denials_);
  merge(pending.named, named_);
  return {};
}

// `urls` is passed by value because each level adds to its own copy and hands it down.
// "opener:default" adds its four patterns at depth 0, and they arrive in the grant that
// "opener:allow-open-url" makes at depth 1.
Status GrantTable::collect(const PermissionSet& set, const std::string& identifier, std::vector<std::string> urls,
                           int depth, Pending& into) const {
  // Ends a circle of includes; depths 0 to 8 are accepted, and a longer chain fails the same way.
  if (depth > 8) return fail("the permission " + identifier + " includes itself");
  auto it = definitions_.find(identifier);
  if (it == definitions_.end())
    return fail("the permission set " + set.identifier + " names " + identifier + ", which no plugin defines");
  const PermissionDefinition& def = it->second;
  // A set's own list comes on top of the definition's list, which reaches every command the
  // definition takes in.
  urls.insert(urls.end(), def.urls.begin(), def.urls.end());
  // Recorded at every level and for deny permissions too, which is what names() looks up. It keeps
  // no addresses, since names() reads only the windows.
  into.named[identifier].push_back({set.identifier, set.windows, {}});
  for (const auto& key : def.commands)
    (def.deny ? into.denials : into.grants)[key].push_back({set.identifier, set.windows, urls});
  for (const auto& inner : def.includes) VESK_TRY(collect(set, inner, urls, depth + 1, into));
  return {};
}

// Refuses unless granted. If one set grants "core:window:default" to "*" and another gives
// "core:window:deny-title" to "card-*", then "main" may call "plugin:window|title" and "card-1"
// may not, whichever set was added first.
bool GrantTable::allows(const std::string& window, const std::string& key) const {
  if (auto d = denials_.find(key); d != denials_.end())
    for (const auto& g : d->second)
      if (any_window(g.windows, window)) return false;
  auto it = grants_.find(key);
  if (it == grants_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return any_window(g.windows, window); });
}

// Addresses are compared as plain text with the same "*" matching as labels, over the whole
// address. A grant without addresses lets the window open nothing.
bool GrantTable::opener_allows(const std::string& window, const std::string& key, const std::string& url) const {
  if (!allows(window, key)) return false;
  // at() cannot throw here: allows() returned true, so the key has an entry.
  for (const auto& g : grants_.at(key)) {
    if (!any_window(g.windows, window)) continue;
    for (const auto& u : g.urls)
      if (label_matches(u, url)) return true;
  }
  return false;
}

// Does not look at denials, so it can be true for a permission whose command allows() refuses.
bool GrantTable::names(const std::string& window, const std::string& identifier) const {
  auto it = named_.find(identifier);
  if (it == named_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Grant& g) { return any_window(g.windows, window); });
}

std::vector<std::string> GrantTable::keys_allowed(const std::string& window) const {
  std::vector<std::string> out;
  // Walks the grants in key order and asks allows() for each, so denied keys drop out.
  for (const auto& [key, grants] : grants_)
    if (allows(window, key)) out.push_back(key);
  return out;
}

// ---- the App's grants and its pages' requests ----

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
  // The handler is copied under the lock and called after it is released, so it may call App
  // methods that take mutex_ without a deadlock.
  PermissionHandler handler;
  {
    std::lock_guard<std::mutex> l(mutex_);
    auto it = permission_handlers_.find(window);
    if (it == permission_handlers_.end()) return PermissionState::Default;
    handler = it->second;
  }
  return handler(kind, uri);
}

}  // namespace vesk::shell
