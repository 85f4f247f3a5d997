// What a plugin of the shell is: a name, a page script, the commands its permissions name, a
// setup step, hooks around every window's creation, and its commands.
#pragma once

#include <functional>
#include <string>

#include "common/result.h"
#include "platform/shell/commands.h"
#include "platform/shell/permissions.h"
#include "platform/shell/window.h"

namespace vesk::shell {

class App;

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

}  // namespace vesk::shell
