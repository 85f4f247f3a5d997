// The managed state of dictation for the whole run.
#pragma once

namespace vesk::dictate {

struct Dictate {
  static constexpr const char* kStateName = "Dictate";
};

}  // namespace vesk::dictate
