// The capture engine's entry points that the rest of the program asks.
#pragma once

#include <filesystem>

#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// Whether a meeting recording runs (asked under the capture state lock). A poisoned lock
// answers true: a holder failed while it changed the capture, so one may be there, and the
// callers (the quit policy above all) are to treat the program as busy, as the failed gate
// claim does.
bool is_recording(shell::App& app);

// The tray's stop: fixes the track's end, stops and joins the halves, closes the clocks, has
// the mixer ignore what still arrives and marks the capture as pending its stop. Nothing
// happens when none runs or its stop is already pending.
void halt_capture_for_stop(shell::App& app);

// The recordings folder inside the application's data folder, made with its parents (each
// 0700) on every call. Fails with the data folder's or the system's text.
Result<std::filesystem::path> recordings_dir(shell::App& app);

}  // namespace vesk::capture
