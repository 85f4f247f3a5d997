// What the application's units reach outside themselves, handed over by the start.
#pragma once

#include <memory>

#include "common/clock.h"
#include "platform/shell/shell.h"
#include "platform/system/named_objects.h"

namespace vesk::app {

struct AppServices {
  static constexpr const char* kStateName = "AppServices";
  Clock* clock = &system_clock();
  std::shared_ptr<platform::NamedObjects> named_objects;
};

// The application's clock, which tests drive; the system's where none was handed over.
inline const Clock& app_clock(const shell::App& app) {
  return app.has_state<AppServices>() ? *app.state<AppServices>().clock : system_clock();
}

}  // namespace vesk::app
