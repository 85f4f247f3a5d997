#include "platform/shell/installer.h"

namespace vesk::shell {

// This host has no installer of its own; the caller keeps the simulation.
std::shared_ptr<Installer> make_system_installer() { return nullptr; }

}  // namespace vesk::shell
