#include "capture/recording_checks.h"

#include <system_error>

#include "capture/clocks.h"
#include "capture/folders.h"
#include "capture/ports.h"
#include "capture/stall.h"
#include "capture/state.h"
#include "common/data_dir.h"
#include "common/file.h"

namespace vesk::capture {

bool is_recording(shell::App& app) {
  auto running = app.state<CaptureState>().running.lock();
  if (!running) return true;
  return (*running)->has_value();
}

void halt_capture_for_stop(shell::App& app) {
  auto running = app.state<CaptureState>().running.lock();
  if (!running || !(*running)->has_value()) return;
  RunningCapture& capture = ***running;
  if (capture.pending_stop) return;
  // The mixer lock is taken twice and let go in between: the half loops take it for every
  // packet, so holding it across their join would never end. A poisoned mixer skips its step.
  if (auto mixer = capture.track->lock()) (*mixer)->mark_track_end();
  // Joined first and dropped only after the last look at their failure reports, which the
  // page's stop can no longer read once the halves are gone.
  if (capture.halves) join_half(*capture.halves);
  check_stall(capture);
  capture.halves.reset();
  close_clocks(capture, capture.time->instant());
  if (auto mixer = capture.track->lock()) (*mixer)->closed = true;
  capture.pending_stop = true;
}

Result<std::filesystem::path> recordings_dir(shell::App& app) {
  auto data = local_data_dir(app.state<CapturePorts>().identifier);
  if (!data) return data;
  const auto dir = *data / "recordings";
  VESK_TRY(make_private_folders(dir));
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return fail(not_a_folder_error().message);
  return dir;
}

}  // namespace vesk::capture
