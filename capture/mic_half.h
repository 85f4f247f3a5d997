// The microphone half: asks the privacy switches first, opens the default capture endpoint in
// shared, event-driven mode, reports itself up and runs the half loop until the stop flag or
// a failure. Always the Windows default microphone of the console role.
#pragma once

#include <optional>

#include "capture/capture_error.h"
#include "capture/half_inputs.h"
#include "capture/half_report.h"

namespace vesk::capture {

// Returns only when the half is over: nothing after a stop, else its failure and kind.
std::optional<HalfError> open_microphone_half(const HalfInputs& in, HalfReporter& reporter);

}  // namespace vesk::capture
