// Silence played on a render endpoint while the meeting's half records that endpoint's
// loopback, so the loopback keeps delivering packets when nothing else plays. The half loop
// keeps it filled and, through its enumerator, notices when the default output moves.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "platform/audio/audio.h"

namespace vesk::capture {

struct SilentStream {
  std::string device_id;  // empty when it could not be read
  std::shared_ptr<platform::AudioClient> client;
  std::unique_ptr<platform::RenderService> render;
  std::unique_ptr<platform::DeviceEnumerator> enumerator;  // its own, to ask for the default output
  Nanos last_default_check{0};
  uint32_t buffer_frames = 0;
};

// Starts silence on `endpoint`, topped up once; none when it cannot, which is logged.
std::optional<SilentStream> silent_playback(platform::AudioSystem& audio, platform::AudioEndpoint& endpoint,
                                            Clock& clock);
// Fills the free room of the buffer with frames flagged silent; every failure is ignored.
void top_up_silence(SilentStream& stream);
// Stops the stream (a failure is ignored) and releases it.
void stop_silent_playback(SilentStream& stream);

}  // namespace vesk::capture
