/*
 * Probes the default microphone through a short polled stream and answers with what was learned
 * before the first step that failed. The result starts at its defaults and gains a field per
 * successful step, so found without opened means that the endpoint exists but no stream started.
 * After open_listening succeeds, the loop alternates between sleeping and poll_packets, which
 * judges the bytes with packet_heard.
 */
#include "capture/mic_test.h"

#include <cstring>

namespace vesk::capture {
namespace {

using platform::Flow;
using platform::Role;

constexpr auto kPoll = std::chrono::milliseconds(20);

struct Listening {
  std::shared_ptr<platform::AudioClient> client;
  std::unique_ptr<platform::CaptureService> capture;
  platform::WaveFormat format;
};

// Step 4: a polled shared-mode stream on the endpoint, started; none on any failure.
std::optional<Listening> open_listening(platform::AudioEndpoint& endpoint) {
  Listening l;
  auto client = endpoint.activate_client();
  if (!client || !client.value()) return std::nullopt;
  l.client = std::move(client).value();
  auto format = l.client->mix_format();
  if (!format) return std::nullopt;
  l.format = format.value();
  // Without stream flags no event handle is needed before start. The requested one-second buffer
  // spans about fifty 20 ms polls.
  if (!l.client->initialize(platform::ShareMode::shared, 0, platform::kOneSecond100ns, 0, l.format)) return std::nullopt;
  auto capture = l.client->capture_service();
  if (!capture || !capture.value()) return std::nullopt;
  l.capture = std::move(capture).value();
  if (!l.client->start()) return std::nullopt;
  return l;
}

// Takes every queued packet; answers whether one of them held sound.
bool poll_packets(Listening& l) {
  bool heard = false;
  for (;;) {
    auto packet = l.capture->get_buffer();
    if (!packet || packet->frames == 0) break;
    // The silent flag means that the buffer's contents are to be ignored, whatever bytes it holds.
    if (packet->data && !(packet->flags & platform::kPacketSilent) &&
        packet_heard(packet->data, packet->frames, l.format.block_align, l.format.bits))
      heard = true;
    (void)l.capture->release_buffer(packet->frames);
  }
  return heard;
}

}  // namespace

bool packet_heard(const uint8_t* data, uint32_t frames, uint16_t block_align, uint16_t bits) {
  // Widened before multiplying, so a large frame count cannot wrap in 32 bits.
  const size_t bytes = size_t(frames) * block_align;
  if (bits == 32) {
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
      uint32_t word;
      // Copied because a byte pointer need not be aligned for a 32-bit read.
      std::memcpy(&word, data + at, 4);
      if (word & 0x7FFF'FFFFu) return true;
    }
    return false;
  }
  for (size_t at = 0; at < bytes; ++at)
    if (data[at] != 0) return true;
  return false;
}

MicTest listen_to_microphone(const CapturePorts& ports, const std::optional<std::string>& program_path, uint32_t ms) {
  MicTest test;
  test.consent = microphone_consent(registry_of(ports), program_path);
  if (test.consent != kConsentNoneOff || !ports.audio) return test;
  auto enumerator = ports.audio->create_enumerator();
  if (!enumerator || !enumerator.value()) return test;
  auto endpoint = enumerator.value()->default_endpoint(Flow::capture, Role::console);
  if (!endpoint || !endpoint.value()) return test;
  test.found = true;
  auto muted = endpoint.value()->muted();
  test.muted = muted && muted.value();
  auto listening = open_listening(*endpoint.value());
  if (!listening) return test;

  Clock& clock = *ports.clock;
  const Nanos deadline = clock.instant() + std::chrono::milliseconds(ms);
  bool heard = false;
  // Sleeping comes first, which gives packets time to queue. With ms = 50 and silence, the polls
  // fall near 20, 40 and 60 ms; with ms = 0 there is none.
  while (!heard && clock.instant() < deadline) {
    clock.sleep_for(kPoll);
    heard = poll_packets(*listening);
  }
  (void)listening->client->stop();
  test.opened = true;
  test.heard = heard;
  return test;
}

}  // namespace vesk::capture
