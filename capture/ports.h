// What the capture engine reaches outside the program: core audio, the registry (the
// microphone's privacy switches, the Windows version), the clock, and the application
// identifier that names the data folder, and the process table (which program holds an
// audio session). The start registers one set; tests register sims.
#pragma once

#include <memory>
#include <string>

#include "capture/watchdog_cell.h"
#include "common/clock.h"
#include "platform/audio/audio.h"
#include "platform/system/processes.h"
#include "platform/system/registry.h"

namespace vesk::capture {

struct CapturePorts {
  static constexpr const char* kStateName = "CapturePorts";
  std::shared_ptr<platform::AudioSystem> audio;
  std::shared_ptr<const platform::Registry> registry;
  Clock* clock = &system_clock();
  std::string identifier;
  std::shared_ptr<const platform::ProcessTable> processes;  // none: no process can be read
  // Off: the plugin's set-up starts no watchdog and no day runner. Test fixtures whose fake
  // clock is moved by the test turn it off, so no thread they did not ask for waits on that
  // clock; the watchdog's and the runner's own tests start them when they mean to.
  bool watchdog = true;
  // This application's watchdog's wake handle, shared by every copy of the ports.
  std::shared_ptr<WatchdogWake> wake = std::make_shared<WatchdogWake>();
};

// The ports' registry, or one in which nothing is stored when they have none.
const platform::Registry& registry_of(const CapturePorts& ports);

}  // namespace vesk::capture
