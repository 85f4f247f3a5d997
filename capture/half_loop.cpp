/*
 * Runs one half of a capture: waits on the device's event, drains its packets, mixes each down to
 * one channel and pushes it with its time into the shared mixer. half_loop ends without an error
 * just when the stop flag is set; its other ends are failures that say why. Silence is judged
 * beside delivery: a microphone that sends only exact zeroes goes to mic_zero_verdict, which
 * consults the privacy switches. That verdict remembers the device in the mixer's zero_devices, so
 * a later run on it accepts zeroes as delivery.
 */
#include "capture/half_loop.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "capture/consent.h"
#include "capture/resample.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

using platform::win_failure_text;

constexpr auto kEventWait = std::chrono::milliseconds(200);
constexpr auto kDefaultCheckEvery = std::chrono::seconds(1);
// The rule fires past this many whole seconds without delivery, and its text names the
// second at which that happens.
constexpr int64_t kQuietWholeSeconds = 3;
constexpr int kQuietSecondsSaid = 4;

// Output mode: keeps the silence flowing and answers a failure when the default output moved.
std::optional<HalfError> watch_output(SilentStream& watch, Clock& clock) {
  top_up_silence(watch);
  const Nanos now = clock.instant();
  if (now - watch.last_default_check < kDefaultCheckEvery) return std::nullopt;
  watch.last_default_check = now;
  if (!watch.enumerator) return std::nullopt;
  auto current = watch.enumerator->default_endpoint(platform::Flow::render, platform::Role::console);
  if (!current || !current.value()) return half_failure("the default output changed; reopening on the new one");
  auto id = current.value()->id();
  // An id that cannot be read is not taken as a change; having no default output at all is.
  if (id && id.value() != watch.device_id) return half_failure("the default output changed; reopening on the new one");
  return std::nullopt;
}

}  // namespace

// Adds to out rather than overwriting it, so the caller clears it first. With 0.25 on both
// channels the microphone gives 0.5 and the other half 0.25. Fewer samples than frames * channels
// limit the count.
void to_f32_frames(int half, std::span<const float> samples, uint32_t frames, uint32_t channels, float* out) {
  if (channels == 0) return;
  const size_t n = std::min<size_t>(frames, samples.size() / channels);
  if (channels == 2) {
    // The usual device, unrolled so the loop vectorises; the same sums as below.
    const float* in = samples.data();
    if (half == 0) {
      for (size_t f = 0; f < n; ++f) out[f] += in[2 * f] + in[2 * f + 1];
    } else {
      for (size_t f = 0; f < n; ++f) out[f] += (in[2 * f] + in[2 * f + 1]) / 2.0f;
    }
    return;
  }
  for (size_t f = 0; f < n; ++f) {
    float sum = 0;
    for (uint32_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
    // The microphone's channels are added: a mono voice on two channels stays as loud as it was.
    out[f] += half == 0 ? sum : sum / float(channels);
  }
}

HalfError mic_zero_verdict(const SharedMixer& mixer, const std::string& device_id, const platform::Registry& registry,
                           const std::optional<std::string>& program_path) {
  if (auto m = mixer->lock()) {
    auto& zero = (*m)->zero_devices;
    if (std::find(zero.begin(), zero.end(), device_id) == zero.end()) zero.push_back(device_id);
  }
  const uint8_t consent = microphone_consent(registry, program_path);
  // With no switch found off the failure stays a general one; otherwise it is a refusal of the
  // kind the device report shows as "denied".
  if (consent == kConsentNoneOff)
    return half_failure(fmt::format("the microphone sent only exact zeroes for {}s; the privacy switches read on",
                              kQuietSecondsSaid));
  diag("microphone sent only zeroes and is switched off: " + consent_word(consent));
  return {CaptureError::refused(kMicRefusedText), HalfErrorKind::denied};
}

std::optional<HalfError> half_loop(const HalfLoopInputs& in) {
  const bool mic = in.half == 0;
  HalfClock clock(in.source.rate, in.clock);
  bool zero_watch = mic;
  if (mic) {
    if (auto m = in.mixer->lock()) {
      (*m)->mic_rate = in.source.rate;
      const auto& zero = (*m)->zero_devices;
      zero_watch = std::find(zero.begin(), zero.end(), in.source.device_id) == zero.end();
    }
  }
  Nanos last_delivery = in.clock.instant();
  // The quiet rule holds for a microphone and a steady source from the start. A per-process source
  // comes under it at its first packet of zeroes; a source that is none of these is not held to
  // it.
  bool check = mic ? true : in.source.steady;
  bool arm_at_first_zeros = in.source.per_process;
  bool got_packets = false;
  bool ever_heard = false;
  std::vector<float> mono;
  std::vector<float> device;

  for (;;) {
    if (in.stop.load(std::memory_order_seq_cst)) return std::nullopt;
    if (in.watch)
      if (auto changed = watch_output(*in.watch, in.clock)) return changed;

    // Bounded, so the stop flag and the quiet rule are looked at even while no event arrives.
    auto waited = in.event.wait(kEventWait);
    if (!waited) return half_failure("waiting on the audio event failed: " + win_failure_text(waited.failure()));

    // One event can stand for several packets, so the queue is emptied before waiting again.
    for (;;) {
      auto packet = in.capture.get_buffer();
      if (!packet) return half_failure("this half's audio stopped arriving: " + win_failure_text(packet.failure()));
      const platform::CapturePacket& p = packet.value();
      if (p.frames == 0) break;

      // A packet that is flagged silent or has no data keeps these zeroes and is pushed like the
      // others, so its stretch of time is not lost.
      mono.assign(p.frames, 0.0f);
      if (p.data && !(p.flags & platform::kPacketSilent)) {
        device.resize(size_t(p.frames) * in.source.channels);
        std::memcpy(device.data(), p.data, device.size() * sizeof(float));
        to_f32_frames(in.half, device, p.frames, in.source.channels, mono.data());
      }
      const bool stamp_valid = p.qpc_position != 0 && !(p.flags & platform::kPacketTimestampError);
      const bool heard = std::any_of(mono.begin(), mono.end(), [](float s) { return s != 0.0f; });

      if (auto m = in.mixer->lock()) {
        MixerTrack& track = **m;
        const double offset = track.reset_pending ? 0.0 : double(track.placement[size_t(in.half)].offset) / kTrackRate;
        // Compared before and after the push, so the change to counting frames is counted once,
        // not per packet.
        const bool was_counting = clock.counting_frames;
        Resampled r = resample_push(clock, p.device_position, mono, stamp_valid, p.qpc_position, offset);
        if (!was_counting && clock.counting_frames) track.positions_counted += 1;
        if (clock.refusals > 0) {
          clock.refusals -= 1;
          track.clocks_refused += 1;
        }
        track.push_half(in.half, r.time, r.samples);
      }

      if (arm_at_first_zeros && !heard) {
        check = true;
        arm_at_first_zeros = false;
      }
      ever_heard = ever_heard || heard;
      // A watched microphone's zeros are not delivery: that is what the zero verdict is for.
      if (!zero_watch || ever_heard) last_delivery = in.clock.instant();
      (void)in.capture.release_buffer(p.frames);
      got_packets = true;
    }

    // Whole seconds, rounded down: 3.9 s counts as 3 and passes, 4.0 s counts as 4 and fires.
    const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(in.clock.instant() - last_delivery);
    if (check && quiet.count() > kQuietWholeSeconds) {
      // Packets must have arrived: a microphone that sent none at all gets the general failure
      // below.
      if (zero_watch && got_packets && !ever_heard)
        return mic_zero_verdict(in.mixer, in.source.device_id, in.registry, in.program_path);
      return half_failure(fmt::format("this half delivered nothing for {}s without an error", kQuietSecondsSaid));
    }
  }
}

}  // namespace vesk::capture
