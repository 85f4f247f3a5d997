/*
 * Names the windows and the permissions granted to them, as values built anew on each call. The
 * main window is in both built-in sets, so it holds the shared grants besides its own; the
 * updater's set is not among those two and must be asked for separately.
 */
#include "web/config/permissions.h"

#include <string>

namespace vesk::web {

std::vector<shell::PermissionSet> built_in_capabilities() {
  shell::PermissionSet every;
  every.identifier = "every-window";
  every.windows = {"main", "pill", "card-*", "helper-*"};
  for (const char* g : {"app", "event", "image", "menu", "path", "resources", "tray", "webview", "window"})
    every.permissions.push_back({std::string("core:") + g + ":default"});

  shell::PermissionSet main;
  main.identifier = "main-window";
  main.windows = {"main"};
  main.permissions = {
      {"capture:default"},
      {"core:event:default"},
      {"opener:default"},
      {"opener:allow-open-url", {kAssistantDeepLink}},
      {"core:window:allow-start-dragging"},
      {"core:window:allow-request-user-attention"},
  };
  return {every, main};
}

shell::PermissionSet direct_updater_permission_set() { return {"direct-updater", {"main"}, {{"updater:default"}}}; }

}  // namespace vesk::web
