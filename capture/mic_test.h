// The microphone test: listens to the default microphone for a while and tells whether it
// exists, is muted, opens, and delivers anything but silence. The permissions screen runs it
// on a blocking worker; it shares nothing with the capture halves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/consent.h"
#include "capture/ports.h"

namespace vesk::capture {

struct MicTest {
  bool found = false;   // a default capture endpoint exists
  bool muted = false;   // its volume control says muted (false when that cannot be read)
  bool opened = false;  // a capture stream opened, started and was listened to
  bool heard = false;   // a packet held a sample other than zero
  uint8_t consent = kConsentNoneOff;
};

// Blocking, on the caller's thread: at most `ms` plus one 20 ms poll once the stream runs,
// ending at the first poll that hears something. A refusing privacy switch answers only its
// consent code, without touching a device.
MicTest listen_to_microphone(const CapturePorts& ports, const std::optional<std::string>& program_path, uint32_t ms);

// Whether a packet's bytes hold anything but silence: 32-bit samples are heard when a word is
// non-zero with its top bit ignored (so +0.0 and -0.0 are silence), other widths by any byte.
bool packet_heard(const uint8_t* data, uint32_t frames, uint16_t block_align, uint16_t bits);

}  // namespace vesk::capture
