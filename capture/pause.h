// Pause and resume of the running recording. The halves keep running while paused; the track
// drops what arrives until the resume, and the pause's length leaves the timeline.
//
// Lock order: `CaptureState`, then the track's mixer lock.
#pragma once

#include "capture/stop.h"  // the texts pause and resume share with the stop
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

// Opens a pause span and sets the track's pause mark; an open pause is left as it is.
Status pause_capture(shell::App& app);
// Closes the pause span and takes the pause out of the track's timeline; nothing happens when
// the recording is not paused or the tray's stop is waiting for the pages.
Status resume_capture(shell::App& app);

}  // namespace vesk::capture
