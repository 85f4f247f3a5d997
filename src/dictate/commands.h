// The page commands of dictation: arming the triggers, choosing which count, the tick, the
// hands-free conversation window, connecting, abandoning and settling a dictation, and the
// wake word, which this platform reports as unsupported. Every one answers at once; only
// `dictate_connect` starts background work (the dictation's session on the run time).
#pragma once

#include <string>
#include <vector>

#include "src/app/commands.h"
#include "src/dictate/state.h"

namespace vesk::dictate {

// Above this an id is no dictation of this run, so abandoning it never changes the state.
inline constexpr uint64_t kLargestStateId = uint64_t(1) << 40;

std::vector<app::Command> dictate_commands();
// `wake_set`, which the dispatcher answers itself.
app::Command wake_set_command();

// {listening, device, why}, in that order.
ordered_json wake_status_json(const WakeStatusEvent& status);

}  // namespace vesk::dictate
