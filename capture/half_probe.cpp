/*
 * Rehearses a half's opening on the default device, stopping short of capture, and hands the
 * answer to the watchdog. Each step of the opening yields false on failure, so only a client that
 * initialises counts as able to open. The thread body stores that answer in the shared slot,
 * clears the shared running flag and only then wakes the watchdog.
 */
#include "capture/half_probe.h"

#include "capture/consent.h"
#include "capture/watchdog_cell.h"

namespace vesk::capture {

bool probe_half(const CapturePorts& ports, const std::optional<std::string>& program_path, bool capture) {
  if (capture && microphone_consent(registry_of(ports), program_path) != kConsentNoneOff) return false;
  platform::AudioSystem& audio = *ports.audio;
  auto enumerator = audio.create_enumerator();
  if (!enumerator || !enumerator.value()) return false;
  auto endpoint =
      enumerator.value()->default_endpoint(capture ? platform::Flow::capture : platform::Flow::render, platform::Role::console);
  if (!endpoint || !endpoint.value()) return false;
  auto client = endpoint.value()->activate_client();
  if (!client || !client.value()) return false;
  auto format = client.value()->mix_format();
  if (!format) return false;
  // Loopback reads what a render endpoint plays, so the meeting's sound is opened on the output
  // device with the loopback flag added.
  const uint32_t flags = capture ? platform::kStreamEventCallback : platform::kStreamLoopback | platform::kStreamEventCallback;
  auto init = client.value()->initialize(platform::ShareMode::shared, flags, platform::kOneSecond100ns, 0, format.value());
  if (!init) return false;
  // An event-driven client is handed its event as a half's would be; the stream never starts,
  // and the client, the event and the endpoint go when this returns.
  if (auto event = audio.create_event(); event && event.value()) (void)client.value()->set_event_handle(event.value());
  return true;
}

void capture_probe_thread(const CapturePorts& ports, const std::optional<std::string>& program_path,
                          ProbeRequest request, std::shared_ptr<ProbeSlot> slot,
                          std::shared_ptr<std::atomic<bool>> running) {
  bool ok = request.microphone && probe_half(ports, program_path, true);
  if (!ok && request.meeting_sound) ok = probe_half(ports, program_path, false);
  // The verdict goes in before the flag is cleared, so a pass that sees the probe finished does
  // not miss an answer still on its way.
  if (auto verdict = slot->lock()) **verdict = ProbeVerdict{ok, request.serial};
  running->store(false, std::memory_order_seq_cst);
  if (ok && request.wake) {
    if (ports.wake)
      ports.wake->wake();
    else
      wake_watchdog();
  }
}

}  // namespace vesk::capture
