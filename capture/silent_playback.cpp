/*
 * Keeps a shared-mode stream of silence running on an output endpoint, so that the meeting's half
 * does not idle with the speakers. Opening gathers the stream's parts, fills the buffer once and
 * starts it; from then on the owner has to keep topping it up, and finally stop it. A failed
 * opening is logged and yields no stream.
 */
#include "capture/silent_playback.h"

#include "common/diag.h"

namespace vesk::capture {
namespace {

using platform::WinFailure;


// Everything up to the start; the caller logs a failure.
platform::WinResult<SilentStream> open_silence(platform::AudioSystem& audio, platform::AudioEndpoint& endpoint,
                                               Clock& clock) {
  // Each early return below destroys this partly filled stream, and with it whatever it already
  // owns.
  SilentStream s;
  auto enumerator = audio.create_enumerator();
  if (!enumerator) return std::move(enumerator).take_error();
  if (!enumerator.value()) return platform::no_object();
  s.enumerator = std::move(enumerator).value();
  auto id = endpoint.id();
  // An unreadable id does not prevent playback; it is kept as an empty string.
  s.device_id = id ? std::move(id).value() : std::string();
  auto client = endpoint.activate_client();
  if (!client) return std::move(client).take_error();
  if (!client.value()) return platform::no_object();
  s.client = std::move(client).value();
  auto format = s.client->mix_format();
  if (!format) return std::move(format).take_error();
  // Timer-driven: the half loop tops the buffer up on each of its passes.
  auto init = s.client->initialize(platform::ShareMode::shared, 0, platform::kOneSecond100ns, 0, format.value());
  if (!init) return std::move(init).take_error();
  auto frames = s.client->buffer_size();
  if (!frames) return std::move(frames).take_error();
  // The size actually granted, which may differ from the second requested; top-ups measure their
  // room against it.
  s.buffer_frames = frames.value();
  auto render = s.client->render_service();
  if (!render) return std::move(render).take_error();
  if (!render.value()) return platform::no_object();
  s.render = std::move(render).value();
  s.last_default_check = clock.instant();
  // Needs the client, render service and buffer size set above. Filling before the start gives the
  // device silence from its first read.
  top_up_silence(s);
  auto started = s.client->start();
  if (!started) {
    (void)s.client->stop();
    return std::move(started).take_error();
  }
  return s;
}

}  // namespace

std::optional<SilentStream> silent_playback(platform::AudioSystem& audio, platform::AudioEndpoint& endpoint,
                                            Clock& clock) {
  auto opened = open_silence(audio, endpoint, clock);
  if (!opened) {
    diag("no silent playback stream, the meeting's half idles with the speakers: " +
         platform::win_failure_text(opened.failure()));
    return std::nullopt;
  }
  return std::move(opened).value();
}

void top_up_silence(SilentStream& stream) {
  if (!stream.client || !stream.render) return;
  auto padding = stream.client->current_padding();
  // A full buffer ends here, which also keeps the unsigned subtraction below from wrapping. With
  // 48000 frames and 47520 still queued, room is 480.
  if (!padding || padding.value() >= stream.buffer_frames) return;
  const uint32_t room = stream.buffer_frames - padding.value();
  // Flagged silent, the buffer is played as silence without our writing a sample.
  if (stream.render->get_buffer(room)) (void)stream.render->release_buffer(room, platform::kPacketSilent);
}

// Can be called twice: once the client is reset, the stop is skipped, and a later top-up returns
// at once.
void stop_silent_playback(SilentStream& stream) {
  if (stream.client) (void)stream.client->stop();
  stream.render.reset();
  stream.client.reset();
  stream.enumerator.reset();
}

}  // namespace vesk::capture
