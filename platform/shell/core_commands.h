// The web view core's own command groups as the pages reach them: the application's facts
// (`plugin:app|version`, `name`, `identifier`, …), the window queries and the title bar's
// requests (`plugin:window|inner_size`, `request_user_attention`, `start_dragging`,
// `internal_toggle_maximize`, …), answered from the shell's window records on every host.
// Granted commands this shell has no use for (menus, images, tray objects and paths made by
// pages) answer "not available in this shell: <key>", never "not found".
#pragma once

#include <string>
#include <vector>

#include "platform/shell/plugin.h"

namespace vesk::shell {

// The core groups app, image, menu, path, tray, webview and window, one plugin each.
std::vector<Plugin> core_command_plugins();

// "not available in this shell: " + key.
std::string not_available_text(const std::string& key);

// A press on an element carrying this attribute moves the window; a double click maximizes
// or restores it.
inline constexpr const char* kDragRegionAttribute = "data-vesk-drag-region";
extern const char* const kDragRegionScript;

}  // namespace vesk::shell
