// The capture plugin's state: the one running meeting capture, behind one mutex, and the
// installing-update gate that keeps a recording from starting while an update replaces the
// program.
#pragma once

#include <mutex>
#include <optional>

#include "platform/shell/shell.h"

namespace vesk::capture {

// One running meeting capture. Its halves, mixer, track and clocks join here with the
// recording control.
struct RunningCapture {};

struct CaptureState {
  static constexpr const char* kStateName = "CaptureState";
  std::mutex mutex;  // guards everything below
  std::optional<RunningCapture> running;
  bool installing_update = false;
};

// Sets the gate only while no capture runs and it was not set; answers whether this call set it.
bool claim_update_install(shell::App& app);
bool is_installing_update(shell::App& app);
void clear_installing_update(shell::App& app);

}  // namespace vesk::capture
