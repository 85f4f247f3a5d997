// The meeting-sound half: what other programs play, by process loopback of one program's
// tree ("app"), of every program but this one ("everyone"), or, when "everyone" is refused,
// the loopback of the default output ("output") kept alive by silent playback.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture_error.h"
#include "capture/half_inputs.h"
#include "capture/half_report.h"
#include "capture/mixer.h"
#include "capture/silent_playback.h"
#include "platform/audio/audio.h"

namespace vesk::capture {

enum class LoopbackMode : uint32_t { include_tree = 0, exclude_tree = 1 };

// AUDIOCLIENT_ACTIVATION_PARAMS: process loopback, the target, the mode; little-endian.
std::array<uint8_t, platform::kActivationParamsBytes> loopback_params(uint32_t pid, LoopbackMode mode);

// The capture format of process loopback, which has no mix format of its own: stereo 48 kHz
// float, WAVEFORMATEXTENSIBLE.
platform::WaveFormat process_loopback_format();

struct LoopbackStream {
  std::shared_ptr<platform::AudioClient> client;
  std::unique_ptr<platform::CaptureService> capture;
  std::shared_ptr<platform::AudioEvent> event;
  uint32_t channels = 2;
  uint32_t rate = 48000;
  std::optional<SilentStream> silent;  // output mode only, when it started
};

// Activates an audio client on the process-loopback device, waiting at most 5 s.
Result<std::shared_ptr<platform::AudioClient>, HalfError> activate_process_loopback(platform::AudioSystem& audio,
                                                                                  uint32_t pid, LoopbackMode mode);

// Initialises and starts a loopback capture on `client`; with an endpoint (output mode) in
// the endpoint's mix format and with silent playback on it.
Result<LoopbackStream, HalfError> open_loopback_client(platform::AudioSystem& audio, Clock& clock,
                                                       std::shared_ptr<platform::AudioClient> client,
                                                       platform::AudioEndpoint* endpoint);

// Appends the mode word to the mixer's comma-separated `source_modes` unless it is the last.
void append_source_mode(MixerTrack& track, const std::string& word);

// Returns only when the half is over: nothing after a stop, else its failure and kind.
std::optional<HalfError> open_meeting_sound(const HalfInputs& in, std::optional<uint32_t> target,
                                            HalfReporter& reporter);

}  // namespace vesk::capture
