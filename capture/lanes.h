// One half's share of the recording's timeline inside the mixer: the samples placed but not
// yet encoded, where the half's sound begins and ends, the silence filled in for it, and the
// level statistics the status and the summary report.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::capture {

inline constexpr uint32_t kSampleRate = 48000;
// Level windows are one second long.
inline constexpr uint64_t kLevelWindow = 48000;

struct LaneGaps {
  uint64_t leading = 0;
  uint32_t holes = 0;  // saturating
  uint64_t holes_total = 0;
  uint64_t longest_hole = 0;
  uint64_t trailing = 0;
  uint64_t moved = 0;  // explained by the half having been moved forward
};

struct FirstHeard {
  uint64_t first_pos = 0;
  uint64_t heard_from = 0;
};

struct HalfLane {
  // Stores one packet at `pos` (samples before `ring_start` are cut off), measuring it first.
  void place(uint64_t pos, std::span<const float> samples);
  // Copies positions pos … pos + count − 1 into every `stride`-th float of `out`, with 0
  // where the ring holds nothing.
  void copy_out(uint64_t pos, size_t count, float* out, size_t stride) const;
  // Forgets the samples before `written`, which are encoded now.
  void drop_before(uint64_t written);
  // A rebuild of this half: level statistics begin again (sound windows keep counting) and
  // the first-heard marks are emptied, the recording's first ones kept once.
  void restart_for_rebuild();
  // The track ends at `track_end`: a lane that ever had a packet and ends before it gets the
  // difference as trailing silence.
  void end_track_at(uint64_t track_end);

  double mean_db() const;
  double peak_db() const;
  uint64_t ring_end() const { return ring_start + (ring.size() - ring_head); }

  // The ring: ring[ring_head …] holds the positions from ring_start on.
  std::vector<float> ring;
  size_t ring_head = 0;
  uint64_t ring_start = 0;
  uint64_t end = 0;
  std::optional<uint64_t> last_move;
  std::optional<FirstHeard> first;
  std::optional<FirstHeard> first_ever;
  // The microphone's first-push mark set aside across a rebuild: it is current again when the
  // same microphone came back, so a pause in one device is not heard as a new one.
  std::optional<FirstHeard> parked_first;
  LaneGaps gaps;
  uint64_t silence_filled = 0;
  uint64_t pushes = 0;
  double sum_squares = 0;
  uint64_t samples = 0;
  uint64_t last_heard_end = 0;
  double window_sum_squares = 0;
  uint64_t window_samples = 0;
  uint64_t window_zeros = 0;
  float peak = 0;
  float loudest_window = 0;
  float quietest_window = std::numeric_limits<float>::infinity();
  int32_t windows = 0;  // saturating
  std::array<int32_t, 121> level_histogram{};  // bin i: level i − 120 dB; saturating
  int32_t sound_windows = 0;

 private:
  void close_window();
};

// "start 1.00s · 2 holes 0.40s, worst 300ms · end 0.50s · moved 1.00s", the parts that apply.
std::string describe_half_gaps(const HalfLane& lane);

}  // namespace vesk::capture
