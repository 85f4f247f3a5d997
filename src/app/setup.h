// The setup step: runs once on the main thread when the shell's loop is ready and the
// configured windows exist.
#pragma once

#include <functional>
#include <string>

#include "platform/shell/shell.h"

namespace vesk::app {

// Where the pill's copy and card events go. The companion-windows subsystem fills it; until
// then the events are heard and go nowhere.
struct PillListeners {
  static constexpr const char* kStateName = "PillListeners";
  std::function<void(shell::App&, const std::string& payload)> on_pill_copy;
  std::function<void(shell::App&, const std::string& payload)> on_pill_card_closed;
};

Status setup_app(shell::App& app);

bool owns_single_instance_window(shell::App& app, const std::string& identifier);
void listen_pill_settings(shell::App& app);
void listen_pill_copy(shell::App& app);
void allow_page_microphone(shell::App& app);

// The decision of the main window's permission handler.
shell::PermissionState main_page_permission(const std::string& origin, shell::PermissionKind kind,
                                            const std::string& uri);

}  // namespace vesk::app
