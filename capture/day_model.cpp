/*
 * Turns samples into speech scores: runs of samples are averaged down to 16 kHz, the result is cut
 * into half-overlapping windows, and each window is copied into the engine's input buffer, run,
 * and reduced to one number. The model is loaded on first need and the outcome kept, so a failed
 * load is answered again by later calls rather than tried again. The free functions at the end
 * share one classifier, and with it one engine and one lock.
 */
#include "capture/day_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

// The embedded model's bytes (written at build time from the stand-in or the configured file).
extern const unsigned char kSoundModel[];
extern const std::size_t kSoundModel_size;

namespace vesk::capture {

std::vector<float> decimate_to_16k(std::span<const float> samples, size_t factor) {
  if (factor == 0) factor = 1;
  std::vector<float> out;
  out.reserve((samples.size() + factor - 1) / factor);
  size_t i = 0;
  // The usual factor goes three samples at a time; `i` carries over, so the loop below finishes
  // the tail. Seven samples give two means of three, then the seventh alone.
  if (factor == kDecimation) {
    for (; i + 3 <= samples.size(); i += 3) out.push_back((samples[i] + samples[i + 1] + samples[i + 2]) / 3.0f);
  }
  for (; i < samples.size(); i += factor) {
    const size_t run = std::min(factor, samples.size() - i);
    float sum = 0.0f;
    for (size_t k = 0; k < run; ++k) sum += samples[i + k];
    out.push_back(sum / float(run));
  }
  return out;
}

std::vector<size_t> window_starts(size_t n) {
  if (n <= kWindowLength) return {0};
  std::vector<size_t> starts;
  const size_t last = n - kWindowLength;
  starts.reserve(last / kWindowHop + 2);
  for (size_t s = 0; s <= last; s += kWindowHop) starts.push_back(s);
  // The extra window overlaps its neighbour by more than half: n = 48000 gives last = 32400, hops
  // from 0 to 31200, then 32400.
  if (starts.back() != last) starts.push_back(last);
  return starts;
}

uint8_t window_score(std::span<const float> classes) {
  double m = 0.0;
  for (size_t i = 0; i < std::min(classes.size(), kSpeechClasses); ++i)
    if (double(classes[i]) > m) m = double(classes[i]);  // NaN never compares greater
  // 0.125 becomes 12.5 and so 13.
  const double rounded = std::round(100.0 * m);  // halves away from zero
  return uint8_t(std::clamp(rounded, 0.0, 100.0));
}

SoundClassifier::SoundClassifier(std::vector<uint8_t> model) : model_(std::move(model)) {}

Status SoundClassifier::load_sound_model() {
  std::call_once(once_, [this] {
    loads_.fetch_add(1, std::memory_order_acq_rel);
    auto engine = SoundEngine::load(model_, kWindowLength);
    if (engine) engine_ = std::move(*engine);
    else load_failure_ = "the speech model would not load: " + engine.error();
  });
  if (!engine_) return fail(load_failure_);
  return {};
}

Result<WindowScores> SoundClassifier::classify_windows(std::span<const float> samples) {
  VESK_TRY(load_sound_model());
  return classify_16k(decimate_to_16k(samples));
}

Result<WindowScores> SoundClassifier::classify_16k(std::span<const float> x) {
  VESK_TRY(load_sound_model());
  const std::vector<size_t> starts = window_starts(x.size());
  WindowScores scores;
  scores.reserve(starts.size());
  std::lock_guard hold(engine_runs_);
  std::span<float> input = engine_->input();
  for (size_t s : starts) {
    // An empty channel still has the window at 0: `have` is 0, the copy is skipped, and one window
    // of zeros is scored.
    const size_t have = std::min(kWindowLength, x.size() - std::min(s, x.size()));
    if (have > 0) std::memcpy(input.data(), x.data() + s, have * sizeof(float));
    // The buffer is reused between runs, so the part past a short window must be zeroed, or
    // samples of an earlier window would be scored with it.
    std::fill(input.begin() + have, input.end(), 0.0f);
    auto out = engine_->run();
    if (!out) return fail("the speech model failed: " + out.error());
    if (!out->is_float_tensor)
      return fail(fmt::format("the speech model's output holds {}, not float", out->element_type));
    // Checked before `first(kSpeechClasses)`, which needs at least that many floats.
    if (out->count != kModelClasses)
      return fail(fmt::format("the speech model answered {} scores, not {}", out->count, kModelClasses));
    scores.push_back(window_score(out->floats.first(kSpeechClasses)));
  }
  return scores;
}

std::span<const uint8_t> embedded_sound_model() { return {kSoundModel, kSoundModel_size}; }

SoundClassifier& embedded_sound_classifier() {
  static SoundClassifier classifier(
      std::vector<uint8_t>(embedded_sound_model().begin(), embedded_sound_model().end()));
  return classifier;
}

Result<WindowScores> classify_windows(std::span<const float> samples) {
  return embedded_sound_classifier().classify_windows(samples);
}

Status load_sound_model() { return embedded_sound_classifier().load_sound_model(); }

}  // namespace vesk::capture
