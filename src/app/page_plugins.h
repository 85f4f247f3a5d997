// Two small plugins of our own that tell every page what it runs on before its own scripts
// run: device facts as `__VESK_DEVICE__`, the distribution flavour as `__VESK_DISTRIBUTION__`.
#pragma once

#include <optional>
#include <string>

#include "platform/shell/shell.h"

namespace vesk::app {

struct DeviceFacts {
  std::optional<std::string> os, os_version, model;
};

// The desktop program knows none of the facts.
shell::Plugin init_device_plugin(const DeviceFacts& facts = {});
shell::Plugin init_flavour_plugin();

}  // namespace vesk::app
