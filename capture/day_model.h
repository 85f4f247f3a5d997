// The speech classifier: one channel of a decoded piece (48 kHz) becomes a list of window
// scores, one whole number from 0 to 100 per window of 0.975 s, saying how strongly the
// window sounds like speech. The scan child runs it on the left channel, then the right.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "capture/day_model_engine.h"
#include "common/result.h"

namespace vesk::capture {

inline constexpr size_t kDecimation = 3;         // 48 kHz to 16 kHz
inline constexpr size_t kWindowLength = 15600;   // samples at 16 kHz
inline constexpr size_t kWindowHop = 7800;
inline constexpr size_t kModelClasses = 521;
inline constexpr size_t kSpeechClasses = 4;      // positions 0–3 make the score

// Scores of one channel, in window order.
using WindowScores = std::vector<uint8_t>;

// The mean of each run of `factor` samples, in order; a last, shorter run gives the mean of
// its samples.
std::vector<float> decimate_to_16k(std::span<const float> samples, size_t factor = kDecimation);

// The windows' start offsets over `n` decimated samples: every hop while a whole window
// fits, then one more ending at the end; one window at 0 when `n` is a window or less.
std::vector<size_t> window_starts(size_t n);

// 100 × the largest of 0 and the first four class scores (NaN passed over), rounded with
// halves away from zero and held to 0–100.
uint8_t window_score(std::span<const float> classes);

// A classifier over one model, loaded on its first use and kept, with its outcome, for the
// classifier's life: concurrent first calls load once.
class SoundClassifier {
 public:
  explicit SoundClassifier(std::vector<uint8_t> model);

  // One channel's samples at 48 kHz (any length, none included) → its window scores, or the
  // failure text; a failure drops the scores of the windows before it.
  Result<WindowScores> classify_windows(std::span<const float> samples);
  // The same for samples already decimated to 16 kHz: the windows, the runs, the scores.
  Result<WindowScores> classify_16k(std::span<const float> x);
  // Loads the model on the first call; every call answers that first outcome.
  Status load_sound_model();

  // How many times a load has run (0 or 1).
  uint32_t loads() const { return loads_.load(std::memory_order_acquire); }

 private:
  std::vector<uint8_t> model_;
  std::once_flag once_;
  std::atomic<uint32_t> loads_{0};
  std::unique_ptr<SoundEngine> engine_;  // set once, under `once_`
  // The engine has one input buffer and one output: a channel's windows run under this lock,
  // so callers on other threads wait rather than overwrite each other's window.
  std::mutex engine_runs_;
  std::string load_failure_;
};

// The process-wide classifier over the embedded sound model.
SoundClassifier& embedded_sound_classifier();
std::span<const uint8_t> embedded_sound_model();

// `classify_windows` and `load_sound_model` of the process-wide classifier.
Result<WindowScores> classify_windows(std::span<const float> samples);
Status load_sound_model();

}  // namespace vesk::capture
