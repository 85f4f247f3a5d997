// What the application's units reach outside themselves, handed over by the start.
#pragma once

#include <memory>

#include "common/clock.h"
#include "platform/system/named_objects.h"

namespace vesk::app {

struct AppServices {
  static constexpr const char* kStateName = "AppServices";
  Clock* clock = &system_clock();
  std::shared_ptr<platform::NamedObjects> named_objects;
};

}  // namespace vesk::app
