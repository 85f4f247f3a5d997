// The capture engine's entry points that the rest of the program asks.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// Whether a meeting recording runs (asked under the capture state lock).
bool is_recording(shell::App& app);

// Stops the halves of a running capture at once and marks it as pending its stop; does
// nothing when none runs.
void halt_capture_for_stop(shell::App& app);

}  // namespace vesk::capture
