#include "capture/pause.h"

#include "capture/clocks.h"
#include "capture/state.h"

namespace vesk::capture {
namespace {

// The running capture under the state lock, or the failure that ends the call.
template <class Body>
Status with_capture(shell::App& app, Body body) {
  auto running = app.state<CaptureState>().running.lock();
  if (!running) return fail(kStatePoisoned);
  if (!(*running)->has_value()) return fail(kNothingRecording);
  return body(***running);
}

}  // namespace

Status pause_capture(shell::App& app) {
  return with_capture(app, [](RunningCapture& c) -> Status {
    if (!c.running_since) return {};
    // A poisoned track changes nothing, so it is looked at before the clocks move.
    auto mixer = c.track->lock();
    if (!mixer) return fail(kMixerPoisoned);
    open_pause_span(c, c.time->instant());
    (*mixer)->hold_for_pause(seconds_between(c.opened_at, c.time->instant()));
    return {};
  });
}

Status resume_capture(shell::App& app) {
  return with_capture(app, [](RunningCapture& c) -> Status {
    if (c.running_since || c.pending_stop) return {};
    auto mixer = c.track->lock();
    if (!mixer) return fail(kMixerPoisoned);
    const Nanos now = c.time->instant();
    close_pause_span(c, now);
    (*mixer)->release_pause(seconds_between(c.opened_at, c.time->instant()));
    c.progress_at = now;
    return {};
  });
}

}  // namespace vesk::capture
