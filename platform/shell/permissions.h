// The one permission engine of the shell: which window may call which shell and plugin
// command, and which addresses the opener may open from it.
//
// Every plugin names its commands once (`PluginPermissions`); from them come its permissions
// "<prefix>:default", "<prefix>:allow-<command>" and "<prefix>:deny-<command>" (underscores
// written as hyphens). A permission set grants permissions to the windows its patterns admit;
// a denial wins over every grant. A command key is "plugin:" + plugin + "|" + command
// ("plugin:window|inner_size"). A window pattern is a label in which "*" stands for any run of
// characters ("card-*").
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace vesk::shell {

// Whether `label` matches `pattern` as a whole, where "*" stands for any run of characters.
bool label_matches(const std::string& pattern, const std::string& label);

// "plugin:" + plugin + "|" + command.
std::string command_key(const std::string& plugin, const std::string& command);

// The commands of one plugin as its permissions name them.
struct PluginPermissions {
  // The permission identifiers' stem when it is not the plugin's name ("core:window").
  std::string prefix;
  std::vector<std::string> defaults;  // what "<prefix>:default" grants
  std::vector<std::string> others;    // commands outside the default set
  // The opener's allow list that comes with the default set.
  std::vector<std::string> default_urls;
};

// The web view core's own command groups (app, image, menu, path, resources, tray, webview,
// window), which every shell has whatever plugins it registers.
const std::map<std::string, PluginPermissions>& core_permissions();

// One permission as its identifier names it ("core:window:default",
// "capture:allow-start-capture"): the command keys it grants (or denies), the permissions it
// takes in, and the URL allow list that comes with it.
struct PermissionDefinition {
  std::string identifier;
  std::vector<std::string> commands;
  std::vector<std::string> includes;
  std::vector<std::string> urls;
  bool deny = false;
};
// The definitions a plugin's commands give: its default set, then an allow and a deny per command.
std::vector<PermissionDefinition> permission_definitions(const std::string& plugin, const PluginPermissions& p);

// A permission as a set names it, with an allow list of its own for the opener.
struct PermissionRef {
  PermissionRef(std::string id, std::vector<std::string> u = {}) : identifier(std::move(id)), urls(std::move(u)) {}
  PermissionRef(const char* id) : identifier(id) {}
  std::string identifier;
  std::vector<std::string> urls;
};

struct PermissionSet {
  std::string identifier;
  std::vector<std::string> windows;  // label patterns
  std::vector<PermissionRef> permissions;
};

class GrantTable {
 public:
  GrantTable() = default;
  explicit GrantTable(const std::vector<PermissionDefinition>& definitions);
  // Adds a set whole, or not at all: fails with the first identifier that names no
  // definition, or when a set of that name is there already.
  Status add(const PermissionSet& set);

  bool allows(const std::string& window, const std::string& key) const;
  // For the opener's commands: the key is allowed for the window and the address matches an
  // allow list that one of the window's grants of that key carries.
  bool opener_allows(const std::string& window, const std::string& key, const std::string& url) const;
  // Whether a set that admits the window names the permission, or takes it in through another.
  bool names(const std::string& window, const std::string& identifier) const;
  // The command keys the window is allowed, in order.
  std::vector<std::string> keys_allowed(const std::string& window) const;

 private:
  struct Grant {
    std::string set;
    std::vector<std::string> windows;
    std::vector<std::string> urls;
  };
  struct Pending {
    std::map<std::string, std::vector<Grant>> grants, denials, named;
  };
  Status collect(const PermissionSet& set, const std::string& identifier, std::vector<std::string> urls, int depth,
                 Pending& into) const;

  std::map<std::string, PermissionDefinition> definitions_;
  std::vector<std::string> sets_;
  std::map<std::string, std::vector<Grant>> grants_;
  std::map<std::string, std::vector<Grant>> denials_;
  std::map<std::string, std::vector<Grant>> named_;  // by permission identifier
};

// A page's request for a device or a feature of the web view.
enum class PermissionKind { Microphone, Camera, Geolocation, Notifications, ClipboardRead, Other };
enum class PermissionState { Default, Allow, Deny };
// Decides a page's permission request; Default leaves it to the web view's own handling.
using PermissionHandler = std::function<PermissionState(PermissionKind kind, const std::string& uri)>;

}  // namespace vesk::shell
