// Permission sets: which shell and plugin command each window may call, and which addresses
// the URL opener may open. The application's own commands are open to every window and are
// not listed here.
//
// A command key is "plugin:" + plugin + "|" + command ("plugin:window|inner_size"). A window
// pattern is a label in which "*" stands for any run of characters ("card-*").
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::web {

// One permission of a plugin, as its identifier names it ("core:window:default",
// "capture:allow-start-capture"): the command keys it grants (or denies), the permissions it
// takes in, and the URL allow list that comes with it.
struct PermissionDefinition {
  std::string identifier;
  std::vector<std::string> commands;
  std::vector<std::string> includes;
  std::vector<std::string> urls;
  bool deny = false;
};

// A permission as a set names it, with an allow list of its own for the opener.
struct PermissionRef {
  std::string identifier;
  std::vector<std::string> urls;
};

struct CapabilitySet {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<PermissionRef> permissions;
};

// The deep link into the outside assistant's desktop application: a new conversation whose
// question is the query value.
inline constexpr const char* kAssistantDeepLink = "didire://chat/new?q=*";

// The permission definitions of every plugin in use, so identifiers resolve.
const std::vector<PermissionDefinition>& plugin_permission_definitions();
// The built-in sets: every window, and the main window alone.
std::vector<CapabilitySet> built_in_capabilities();
// The one set the shell's set-up adds at run time: the updater's default set for `main`.
shell::PermissionSet direct_updater_permission_set();
CapabilitySet direct_updater_capability();

// Whether `text` matches `pattern`, where "*" stands for any run of characters.
bool glob_matches(const std::string& pattern, const std::string& text);

class GrantTable {
 public:
  // Fails with the first identifier that names no definition.
  static Result<GrantTable> resolve(const std::vector<CapabilitySet>& sets,
                                    const std::vector<PermissionDefinition>& definitions);
  // A set added at run time.
  Status add(const CapabilitySet& set);

  bool allows(const std::string& window, const std::string& key) const;
  // For the opener's commands: the key is allowed for the window and the address matches an
  // allow list that one of the window's grants of that key carries.
  bool opener_allows(const std::string& window, const std::string& key, const std::string& url) const;

  std::vector<std::string> keys() const;
  // The same grants in the shell's form: one set per built-in set, each command as
  // "<plugin>:allow-<command with hyphens>".
  std::vector<shell::PermissionSet> shell_sets() const;

 private:
  struct Grant {
    std::string set;
    std::vector<std::string> windows;
    std::vector<std::string> urls;
  };
  Status add_permission(const CapabilitySet& set, const std::string& identifier, std::vector<std::string> urls,
                        int depth);

  std::map<std::string, PermissionDefinition> definitions_;
  std::vector<std::string> set_order_;
  std::map<std::string, std::vector<std::string>> set_windows_;
  std::map<std::string, std::vector<Grant>> grants_;
  std::map<std::string, std::vector<Grant>> denials_;
};

}  // namespace vesk::web
