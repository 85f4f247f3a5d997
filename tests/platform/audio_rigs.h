// Each system's side of the audio port's contract table: core audio as this system has it, and
// what its machine offers. Here the rigs hold the simulation, with the devices they plant; on
// Windows the rig holds the adapter on the machine's own devices. Under Wine those are the ALSA
// devices cmake/wine-run gives the build's prefix: a null output, and a microphone that plays
// a file of the rig's tone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/audio.h"

namespace vesk::platform::rigs {

// What the default microphone of every rig hears on each of its channels.
inline constexpr double kRigToneHz = 1000;
inline constexpr double kRigToneLevel = 0.3;

class AudioRig {
 public:
  virtual ~AudioRig() = default;
  virtual std::string name() const = 0;
  virtual std::shared_ptr<AudioSystem> audio() = 0;
  // Whether the devices deliver on a clock, 10 ms packets as the time passes. Wine's ALSA null
  // and file devices hand over what they hold at once, so there only the content is checked.
  virtual bool clocked() const = 0;
  // How many active endpoints the rig planted of a flow; none where the machine's own are
  // listed.
  virtual std::optional<size_t> planted_endpoints(Flow flow) const = 0;
  // Unplugs the default microphone; false where the rig cannot (a machine's own device, and
  // Wine raises no endpoint changes).
  virtual bool unplug_microphone() = 0;
  // The HRESULT this system refuses process loopback with, an output's own loopback, and the
  // listing of an endpoint's sessions; none where it offers them (Windows 10 build 20348 or
  // later offers all three).
  virtual std::optional<uint32_t> process_loopback_refusal() const = 0;
  virtual std::optional<uint32_t> endpoint_loopback_refusal() const = 0;
  virtual std::optional<uint32_t> session_list_refusal() const = 0;
};

// The rigs of this system: here a simulated PC and a simulated machine that refuses what Wine
// refuses; on Windows the one machine the test runs on.
std::vector<std::unique_ptr<AudioRig>> make_audio_rigs();

}  // namespace vesk::platform::rigs
