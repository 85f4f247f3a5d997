/*
 * Takes the microphone from the consent check through device opening into a blocking capture loop,
 * all on the calling thread. Each opening step returns at its first failure, so later steps can
 * rely on everything before them. Failures in finding the endpoint, activating it and initializing
 * the stream pass through classified and may count as denied; the other steps use half_failure.
 * The reporter hears of the opening only once the stream has started.
 */
#include "capture/mic_half.h"

#include "capture/consent.h"
#include "capture/half_loop.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

using platform::Flow;
using platform::Role;
using platform::win_failure_text;

// The failure text decides the kind: a refused error becomes denied, anything else failed.
HalfError classified(const std::string& text) {
  CaptureError e = classify_mic_failure(text);
  return {e, e.kind == CaptureError::Kind::refused ? HalfErrorKind::denied : HalfErrorKind::failed};
}

}  // namespace

std::optional<HalfError> open_microphone_half(const HalfInputs& in, HalfReporter& reporter) {
  const platform::Registry& registry = registry_of(in.ports);
  const uint8_t consent = microphone_consent(registry, in.program_path);
  if (consent != kConsentNoneOff) {
    diag("microphone refused: " + consent_word(consent));
    return HalfError{CaptureError::refused(kMicRefusedText), HalfErrorKind::denied};
  }
  platform::AudioSystem& audio = *in.ports.audio;

  auto enumerator = audio.create_enumerator();
  if (!enumerator) return half_failure(enumerator.failure());
  // A call can succeed and still carry a null object, so both are checked before the dereference.
  if (!enumerator.value()) return half_failure(platform::no_object());
  auto endpoint = enumerator.value()->default_endpoint(Flow::capture, Role::console);
  if (!endpoint) {
    // Tested before classified, so that a missing device is told apart as no_device.
    if (endpoint.failure().code == platform::kElementNotFound)
      return HalfError{CaptureError::refused(kNoMicText), HalfErrorKind::no_device};
    return classified(win_failure_text(endpoint.failure()));
  }
  if (!endpoint.value()) return classified(win_failure_text(platform::no_object()));
  auto activated = endpoint.value()->activate_client();
  if (!activated) return classified(win_failure_text(activated.failure()));
  if (!activated.value()) return classified(win_failure_text(platform::no_object()));
  std::shared_ptr<platform::AudioClient> client = std::move(activated).value();
  auto format = client->mix_format();
  if (!format) return half_failure(format.failure());
  auto init = client->initialize(platform::ShareMode::shared, platform::kStreamEventCallback, platform::kOneSecond100ns, 0,
                                 format.value());
  if (!init) return classified("could not open the microphone: " + win_failure_text(init.failure()));

  auto event = audio.create_event();
  if (!event) return half_failure(event.failure());
  if (!event.value()) return half_failure(platform::no_object());
  // An event-driven stream needs its event handle before start, or WASAPI refuses to start it.
  if (auto set = client->set_event_handle(event.value()); !set) return half_failure(set.failure());
  auto capture = client->capture_service();
  if (!capture) return half_failure(capture.failure());
  if (!capture.value()) return half_failure(platform::no_object());
  if (auto started = client->start(); !started) return half_failure(started.failure());

  report_half_opened(reporter);

  auto id = endpoint.value()->id();
  HalfSource source;
  // An unreadable id does not end the capture; the loop just gets an empty one.
  source.device_id = id ? std::move(id).value() : std::string();
  source.channels = format->channels;
  source.rate = format->rate;
  source.steady = true;
  source.per_process = false;
  // Locals here own the client, service and event, which therefore outlive the loop.
  auto result = half_loop({*capture.value(), *event.value(), 0, source, in.mixer, *in.stop, nullptr, *in.ports.clock,
                           registry, in.program_path});
  (void)client->stop();
  return result;
}

}  // namespace vesk::capture
