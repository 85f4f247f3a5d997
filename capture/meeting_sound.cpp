/*
 * Opens a loopback stream of what other programs play and runs the capture loop on it until the
 * half ends. With a target the stream follows that process tree; without one it takes everything
 * except this process's tree, and falls back to the default output if that fails. The per-process
 * and output routes get their audio client differently but meet in one function that initialises
 * and starts it. Opening errors return early as a HalfError, so the mode word and the opened
 * report are issued only for a running stream. The calling thread stays in the loop, and teardown
 * follows on that same thread.
 */
#include "capture/meeting_sound.h"

#include "capture/half_loop.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

using platform::Flow;
using platform::Role;
using platform::WinFailure;
using platform::win_failure_text;

constexpr auto kActivationWait = std::chrono::milliseconds(5000);
constexpr uint32_t kActivationProcessLoopback = 1;
constexpr const char* kNeedsNewerWindows = "per-process audio needs Windows 10 build 20348 or newer: ";

// Used where the activation itself is refused, so the text names the Windows requirement in front
// of the system's own failure. A timeout or a missing client gets a different message.
HalfError needs_newer_windows(const WinFailure& f) {
  return {CaptureError::unsupported(kNeedsNewerWindows + win_failure_text(f)), HalfErrorKind::failed};
}

// Lowest byte first, whatever the host's order: 48000 (0xBB80) is stored as 80 BB 00 00.
void put_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// The default output's own loopback, for when per-process capture is refused.
Result<LoopbackStream, HalfError> open_output(platform::AudioSystem& audio, Clock& clock) {
  auto enumerator = audio.create_enumerator();
  if (!enumerator) return half_failure(enumerator.failure());
  if (!enumerator.value()) return half_failure(platform::no_object());
  auto endpoint = enumerator.value()->default_endpoint(Flow::render, Role::console);
  if (!endpoint) {
    // A machine without an output gets its own kind, no_device, so callers can tell it from an
    // output that failed.
    if (endpoint.failure().code == platform::kElementNotFound)
      return half_failure("no sound output on this machine: " + win_failure_text(endpoint.failure()), HalfErrorKind::no_device);
    return half_failure(endpoint.failure());
  }
  if (!endpoint.value()) return half_failure(platform::no_object());
  auto client = endpoint.value()->activate_client();
  if (!client) return half_failure(client.failure());
  if (!client.value()) return half_failure(platform::no_object());
  // The endpoint is only lent for this call; the returned stream has no field for it.
  return open_loopback_client(audio, clock, std::move(client).value(), endpoint.value().get());
}

}  // namespace

std::array<uint8_t, platform::kActivationParamsBytes> loopback_params(uint32_t pid, LoopbackMode mode) {
  // Zeroed first, so any bytes after the three 4-byte fields stay 0.
  std::array<uint8_t, platform::kActivationParamsBytes> p{};
  put_u32(p.data(), kActivationProcessLoopback);
  put_u32(p.data() + 4, pid);
  put_u32(p.data() + 8, static_cast<uint32_t>(mode));
  return p;
}

platform::WaveFormat process_loopback_format() {
  platform::WaveFormat f;  // the defaults are that format
  f.tag = platform::kFormatExtensible;
  f.channels = 2;
  f.rate = 48000;
  // These sizes must agree: 2 channels of 32 bits make a block of 8 bytes, and 48000 blocks a
  // second make 384000 bytes.
  f.bytes_per_second = 384000;
  f.block_align = 8;
  f.bits = 32;
  f.extra_size = 22;
  f.valid_bits = 32;
  f.channel_mask = 3;
  f.sub_format = platform::SubFormat::ieee_float;
  return f;
}

// Activation is asynchronous: the event is created first because the request takes it, and the
// result is read only after it has been signalled.
Result<std::shared_ptr<platform::AudioClient>, HalfError> activate_process_loopback(platform::AudioSystem& audio,
                                                                                  uint32_t pid, LoopbackMode mode) {
  auto completed = audio.create_event();
  if (!completed) return half_failure(completed.failure());
  if (!completed.value()) return half_failure(platform::no_object());
  const auto params = loopback_params(pid, mode);
  auto operation = audio.activate_audio_interface(platform::kProcessLoopbackPath, params, completed.value());
  if (!operation) return needs_newer_windows(operation.failure());
  if (!operation.value()) return needs_newer_windows(platform::no_object());
  // A wait that itself fails is reported as a timeout too.
  auto waited = completed.value()->wait(kActivationWait);
  if (!waited || waited.value() != platform::WaitOutcome::signalled)
    return half_failure("process loopback activation timed out");
  auto result = operation.value()->result();
  if (!result) return half_failure(result.failure());
  // Two layers of failure: the result could not be fetched (above), or it was fetched and says
  // that the activation was refused.
  if (result->activate_failure) return needs_newer_windows(*result->activate_failure);
  if (!result->client) return half_failure("no audio client came back");
  return std::move(result->client);
}

Result<LoopbackStream, HalfError> open_loopback_client(platform::AudioSystem& audio, Clock& clock,
                                                       std::shared_ptr<platform::AudioClient> client,
                                                       platform::AudioEndpoint* endpoint) {
  LoopbackStream s;
  s.client = std::move(client);
  platform::WaveFormat format = process_loopback_format();
  // An endpoint has a mix format to ask for; without one the fixed process-loopback format stands.
  if (endpoint) {
    auto mix = s.client->mix_format();
    if (!mix) return half_failure(mix.failure());
    format = mix.value();
  }
  // Event-driven shared mode: the client needs its event handle after this call and before start,
  // which fixes the order of the steps below.
  auto init = s.client->initialize(platform::ShareMode::shared,
                                   platform::kStreamLoopback | platform::kStreamEventCallback, platform::kOneSecond100ns, 0,
                                   format);
  if (!init) return half_failure("could not open system audio: " + win_failure_text(init.failure()));
  auto event = audio.create_event();
  if (!event) return half_failure(event.failure());
  if (!event.value()) return half_failure(platform::no_object());
  s.event = std::move(event).value();
  if (auto set = s.client->set_event_handle(s.event); !set) return half_failure(set.failure());
  auto capture = s.client->capture_service();
  if (!capture) return half_failure(capture.failure());
  if (!capture.value()) return half_failure(platform::no_object());
  s.capture = std::move(capture).value();
  // Loopback delivers no packets while nothing plays, so silence is started ahead of the capture.
  // An empty result is accepted and the capture goes on without it.
  if (endpoint) s.silent = silent_playback(audio, *endpoint, clock);
  if (auto started = s.client->start(); !started) {
    // The silence is already playing here, so it is stopped before the failure is returned.
    if (s.silent) stop_silent_playback(*s.silent);
    return half_failure(started.failure());
  }
  // Taken from the format actually used, since a mix format may differ from the stereo 48 kHz
  // defaults.
  s.channels = format.channels;
  s.rate = format.rate;
  return s;
}

// Only the last word is compared, so the text keeps the order of changes: "app" then "output"
// gives "app,output", another "output" adds nothing, and a later "app" gives "app,output,app".
void append_source_mode(MixerTrack& track, const std::string& word) {
  std::string& modes = track.source_modes;
  const size_t comma = modes.rfind(',');
  const std::string last = comma == std::string::npos ? modes : modes.substr(comma + 1);
  if (last == word) return;
  if (!modes.empty()) modes += ",";
  modes += word;
}

std::optional<HalfError> open_meeting_sound(const HalfInputs& in, std::optional<uint32_t> target,
                                            HalfReporter& reporter) {
  platform::AudioSystem& audio = *in.ports.audio;
  Clock& clock = *in.ports.clock;
  auto per_process = [&](uint32_t pid, LoopbackMode mode) -> Result<LoopbackStream, HalfError> {
    auto client = activate_process_loopback(audio, pid, mode);
    if (!client) return std::move(client).take_error();
    return open_loopback_client(audio, clock, std::move(client).value(), nullptr);
  };

  std::string mode;
  std::optional<LoopbackStream> stream;
  // A chosen program has no fallback: its failure is returned instead of recording the whole
  // output in its place.
  if (target) {
    mode = "app";
    auto opened = per_process(*target, LoopbackMode::include_tree);
    if (!opened) return std::move(opened).take_error();
    stream.emplace(std::move(opened).value());
  } else {
    mode = "everyone";
    auto opened = per_process(audio.current_process_id(), LoopbackMode::exclude_tree);
    if (!opened) {
      diag("every-program capture refused, listening to the default output instead: " + opened.failure().error.display());
      mode = "output";
      // Reuses the same variable, so the check below and the emplace after it see the fallback's
      // outcome. A second failure replaces the first, which survives only in the diagnostic line.
      opened = open_output(audio, clock);
      if (!opened) return std::move(opened).take_error();
    }
    stream.emplace(std::move(opened).value());
  }

  // Written after the fallback is settled, so a refused "everyone" is recorded as "output" alone.
  // If the lock yields nothing, the word is skipped and the capture still runs.
  if (auto m = in.mixer->lock()) append_source_mode(**m, mode);
  report_half_opened(reporter);

  HalfSource source;
  source.channels = stream->channels;
  source.rate = stream->rate;
  source.steady = stream->silent.has_value();
  source.per_process = mode != "output";
  // Points into `stream`, which therefore has to outlive the loop; null when no silence is
  // playing.
  SilentStream* watch = stream->silent ? &*stream->silent : nullptr;
  auto result = half_loop({*stream->capture, *stream->event, 1, source, in.mixer, *in.stop, watch, clock,
                           registry_of(in.ports), in.program_path});
  (void)stream->client->stop();
  // The silence ends after the capture client has been stopped, and the loop's own result is
  // returned whatever that stop reported.
  if (stream->silent) stop_silent_playback(*stream->silent);
  return result;
}

}  // namespace vesk::capture
