// Texts about the machine that a recording's summary and stories carry: the Windows
// version, the sound outputs, and how one rebuild of the capture went. Built on demand,
// never stored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "platform/audio/audio.h"
#include "platform/system/registry.h"

namespace vesk::capture {

// "Windows 11 23H2 (22631.4037)"; empty when the build number cannot be read.
std::string windows_version_text(const platform::Registry& registry);

// The active outputs by friendly name, the defaults marked, joined with " · " and cut at 400
// characters. Asked on the thread "vesk-outputs" and waited for at most 1 s, so a hanging
// audio service cannot hold the stop of a recording longer; empty when no answer came.
std::string describe_outputs(std::shared_ptr<platform::AudioSystem> audio, Clock& clock = system_clock());

// The list itself, on the calling thread.
std::string list_sound_outputs(platform::AudioSystem& audio);

// How one rebuild of the capture spent its time.
struct RebuildTiming {
  struct Step {
    double seconds;
    std::string name;
  };
  double teardown_seconds = 0;        // tearing the dead capture down
  std::optional<Step> longest_step;   // of the teardown
  double opening_seconds = 0;         // opening the replacement
  uint32_t attempts = 0;
  std::optional<double> device_seconds;  // of the opening: starting the device, waiting for its first sample
};

// Appends the rebuild's timing to `text`.
void last_machine_word(std::string& text, const RebuildTiming& timing);

}  // namespace vesk::capture
