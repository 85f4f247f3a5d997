// The managed state of dictation for the whole run.
#pragma once

#include <atomic>
#include <cstdint>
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
  // The id of the dictation whose trigger is held, or none.
  Guarded<std::optional<uint64_t>> open_dictation;
  // Unix milliseconds of the last release that ended an open dictation; 0 at start.
  std::atomic<uint64_t> last_release{0};
};

}  // namespace vesk::dictate
