// What a half's open routine is handed by its thread: the capture's ports, the program's
// path (for the privacy switch of its own), the shared mixer and the pair's stop flag.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "capture/ports.h"
#include "capture/shared_mixer.h"

namespace vesk::capture {

struct HalfInputs {
  CapturePorts ports;
  std::optional<std::string> program_path;
  SharedMixer mixer;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace vesk::capture
