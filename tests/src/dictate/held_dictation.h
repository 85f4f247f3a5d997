// A held dictation with nothing behind it, for tests that only ask whether one is held.
#pragma once

#include <memory>

#include "src/dictate/state.h"

namespace vesk::dictate::testing {

inline OpenDictation held_dictation(uint64_t id) {
  auto ends = input_channel();
  KeepSpawner no_thread = [](std::string, std::function<void()>) -> Result<NamedThread> { return fail("none"); };
  return OpenDictation{start_keep(fail("no data folder"), "held", std::make_shared<KeepFiles>(), no_thread),
                       MicHandle{},
                       Nanos(0),
                       "mouse",
                       ends.sender,
                       std::make_shared<MicTally>(),
                       id,
                       -1};
}

}  // namespace vesk::dictate::testing
