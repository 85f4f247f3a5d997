// The desktop commands the application shell serves itself, and what they reach outside the
// program: the registry, the URL opener and the update feed.
#pragma once

#include <memory>
#include <vector>

#include "platform/shell/shell.h"
#include "platform/system/registry.h"
#include "src/app/commands.h"
#include "src/app/update_probe.h"

namespace vesk::app {

// The registry the commands read: the registered one, or else the system's (on a host without
// a registry, one where every value reads as absent).
struct SystemRegistry {
  static constexpr const char* kStateName = "SystemRegistry";
  std::shared_ptr<const platform::Registry> registry;
};
const platform::Registry& system_registry(shell::App& app);

// The probe's settings: registered ones when a test sets them, else the feed of the built-in
// configuration with the 20-second limit and the system's certificates.
ProbeSettings probe_settings(shell::App& app);

// The rows of the shell's own commands.
std::vector<Command> shell_commands();

}  // namespace vesk::app
