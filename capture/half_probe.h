// Whether a half that is down could open again, asked without recording: the watchdog starts
// "vesk-capture-probe" with this body and reads the verdict from its probe slot on its next
// pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/ports.h"
#include "common/lock.h"

namespace vesk::capture {

// A probe's verdict for the capture it was asked about.
struct ProbeVerdict {
  bool ok = false;  // a down half can open now
  uint64_t serial = 0;
};

// The watchdog's probe slot: the probe thread writes it, the watchdog's pass takes it.
using ProbeSlot = Guarded<std::optional<ProbeVerdict>>;

struct ProbeRequest {
  uint64_t serial = 0;
  bool microphone = false;
  bool meeting_sound = false;
  bool wake = false;  // wake the watchdog when a half can open
};

// Tries to open the default microphone (`capture`) or the default output's loopback as a
// half would, without starting it; true when the client initialises. A microphone the
// privacy switches refuse answers false before any device is touched.
bool probe_half(const CapturePorts& ports, const std::optional<std::string>& program_path, bool capture);

// The body of "vesk-capture-probe": the microphone first when asked, the meeting's sound when
// that cannot open or was not asked; the verdict goes to `slot`, then `running` is cleared.
void capture_probe_thread(const CapturePorts& ports, const std::optional<std::string>& program_path,
                          ProbeRequest request, std::shared_ptr<ProbeSlot> slot,
                          std::shared_ptr<std::atomic<bool>> running);

}  // namespace vesk::capture
