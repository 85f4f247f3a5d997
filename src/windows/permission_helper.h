// The permission helper page's commands. This build opens no helper window: no window is
// ever built with the helper's page or under a `helper-*` label, and nothing of the helper is
// kept. The commands act only on the window that calls them, whatever window that is, and
// send no event.
#pragma once

#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "src/app/commands.h"

namespace vesk::windows {

inline constexpr double kHelperWidth = 440;
inline constexpr double kHelperMinHeight = 60, kHelperMaxHeight = 320;

// Called once a Settings page was opened for a permission: there is no helper window to
// replace, so it returns at once.
void replace_permission_helper(shell::App& app, const std::string& kind);

// Asks the calling window to close.
void helper_close(shell::App& app, const std::string& window);
// Sets the calling window to 440 × height, the height limited to 60 … 320.
void helper_height(shell::App& app, const std::string& window, double height);
// Hands the main thread an action that holds the calling window and leaves it as it is.
void helper_tile(shell::App& app, const std::string& window);

// `helper_close`, `helper_height`, `helper_tile`, `helper_subject`.
std::vector<app::Command> helper_commands();

}  // namespace vesk::windows
