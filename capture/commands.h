// The capture plugin's commands as the pages send them ("plugin:capture|<name>"): each call
// becomes a detached task on the async run time that reads its own arguments, runs its body
// and answers once.
#pragma once

#include <optional>
#include <string>

#include "capture/orphans.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

inline constexpr const char* kNoSuchDevice = "no such device to choose: ";

// The plugin's command handler: true when `name` is one of its commands, exactly as written
// (the task then runs and answers); false for any other name, with nothing started.
bool dispatch_capture_command(shell::App& app, const std::string& name, const std::string& args_json,
                              const std::string& window, shell::Responder respond);

// Stores a device choice for the running capture ("mic" or "output"; none: the default
// device) and marks the half for a switch when it runs on another device. False when no
// capture runs; the watchdog is woken after the state lock is let go.
Result<bool> choose_device(shell::App& app, const std::string& which, const std::optional<std::string>& uid);

// The recordings left behind: every file of the recordings folder that neither the running
// capture nor a stop still finishing holds.
Result<OrphanInventory> list_orphans(shell::App& app);

}  // namespace vesk::capture
