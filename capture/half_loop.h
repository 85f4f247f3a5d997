// The capture loop of one half, on the half's own thread once its client runs: wait for the
// device's event, drain every packet, make each mono, bring it to 48 kHz and push it into
// the mixer. It also decides when a half has gone quiet in a way that means failure: nothing
// for 4 s, a microphone of exact zeros (a hardware or privacy switch), or in the meeting
// sound's output mode a change of the default output.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_error.h"
#include "capture/shared_mixer.h"
#include "capture/silent_playback.h"
#include "common/clock.h"
#include "platform/audio/audio.h"
#include "platform/system/registry.h"

namespace vesk::capture {

struct HalfSource {
  std::string device_id;  // empty for the meeting's sound
  uint32_t channels = 2;
  uint32_t rate = 48000;     // nominal
  bool steady = false;       // the half should deliver packets from the start
  bool per_process = false;  // packets may be missing while the captured programs are silent
};

struct HalfLoopInputs {
  platform::CaptureService& capture;
  platform::AudioEvent& event;
  int half = 0;  // 0 the microphone, 1 the meeting's sound
  HalfSource source;
  SharedMixer mixer;
  const std::atomic<bool>& stop;
  SilentStream* watch = nullptr;  // the meeting's sound in output mode only
  Clock& clock;
  // For the zero verdict's look at the privacy switches.
  const platform::Registry& registry;
  std::optional<std::string> program_path;
};

// Returns nothing when it ended because of the stop flag, else the half's failure.
std::optional<HalfError> half_loop(const HalfLoopInputs& in);

// Adds one mono sample per frame to `out`: the sum of the frame's channels for the
// microphone, their mean for the meeting's sound.
void to_f32_frames(int half, std::span<const float> samples, uint32_t frames, uint32_t channels, float* out);

// A watched microphone sent only zeros: its device joins `zero_devices` (so its rebuilt half
// is not judged again), and the privacy switches say whether it is switched off.
HalfError mic_zero_verdict(const SharedMixer& mixer, const std::string& device_id, const platform::Registry& registry,
                           const std::optional<std::string>& program_path);

}  // namespace vesk::capture
