// The managed state of dictation for the whole run.
#pragma once

#include <optional>
#include <string>

#include "common/lock.h"

namespace vesk::dictate {

struct Dictate {
  static constexpr const char* kStateName = "Dictate";

  // The dictation language last chosen in the pill: "auto" or a language code; none until
  // the pill sends one.
  Guarded<std::optional<std::string>> language;
  // The microphone chosen in the pill; none means the default input device.
  Guarded<std::optional<std::string>> microphone;
};

}  // namespace vesk::dictate
