/*
 * Supplies the system desktop ports from a fresh, unscripted, clockless simulation.
 */
#include "platform/automation/sim_desktop.h"

namespace vesk::platform {

DesktopPorts make_system_desktop_ports() { return SimDesktop::ports(std::make_shared<SimDesktop>()); }

}  // namespace vesk::platform
