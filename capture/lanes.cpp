/*
 * Keeps one half's samples on a track timeline: packets are placed by position, missing stretches
 * become silence, and any range can be copied out until it is dropped. `end` is how far the half
 * has reached, while `ring_start` is the oldest position still held; a packet can no longer change
 * what lies below it. Levels are measured on the way in, per window and over the whole track, and
 * gaps are counted by cause for a short text.
 */
#include "capture/lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vesk::capture {
namespace {

template <class T>
void saturating_increment(T& v) {
  if (v < std::numeric_limits<T>::max()) ++v;
}

// Below this a window is digital silence.
const double kSoundFloor = std::ldexp(1.0, -150);

double to_db(double value) { return value <= 1e-9 ? -120.0 : 20.0 * std::log10(value); }

}  // namespace

void HalfLane::close_window() {
  const double rms = std::sqrt(window_sum_squares / double(window_samples));
  if (rms > kSoundFloor) {
    loudest_window = std::max(loudest_window, float(rms));
    saturating_increment(sound_windows);
    // Only mostly-sounding windows (at most a tenth zeros) say how loud the half is.
    if (window_zeros * 10 <= window_samples) {
      quietest_window = std::min(quietest_window, float(rms));
      // Bins are whole decibels from -120 to 0: an rms of 0.1 is -20 dB and lands in bin 100,
      // while full scale lands in bin 120.
      int bin = rms <= 1e-9 ? 0 : int(std::lround(20.0 * std::log10(rms))) + 120;
      saturating_increment(level_histogram[size_t(std::clamp(bin, 0, 120))]);
    }
  }
  saturating_increment(windows);
  window_sum_squares = 0;
  window_samples = 0;
  window_zeros = 0;
}

void HalfLane::place(uint64_t pos, std::span<const float> in) {
  ++pushes;
  if (!first) first = FirstHeard{pos, std::max(pos, last_heard_end)};

  bool heard = false;
  double squares = 0;
  uint64_t zeros = 0;
  float loudest = 0;
  for (float s : in) {
    squares += double(s) * double(s);
    if (s == 0.0f) {
      ++zeros;
    } else {
      heard = true;
    }
    loudest = std::max(loudest, std::fabs(s));
  }
  // Levels take in the whole packet before any late part is cut off below, so they also count
  // samples that never reach the ring.
  window_sum_squares += squares;
  window_samples += in.size();
  window_zeros += zeros;
  sum_squares += squares;
  samples += in.size();
  peak = std::max(peak, loudest);
  if (window_samples >= kLevelWindow) close_window();
  if (heard) last_heard_end = std::max(last_heard_end, pos + in.size());

  // A move explains a hole only for the packet right after it. With a move of 300 and a hole of
  // 1000, 300 counts as moved and 700 as missing.
  const std::optional<uint64_t> move = std::exchange(last_move, std::nullopt);
  if (pos < ring_start) {
    // With `ring_start` at 1000, a packet of 480 at 900 loses its first 100 samples and the other
    // 380 go in at 1000.
    const uint64_t cut = ring_start - pos;
    if (cut >= in.size()) return;
    in = in.subspan(size_t(cut));
    pos = ring_start;
  }

  if (pos > end) {
    const uint64_t hole = pos - end;
    const uint64_t explained = std::min(hole, move.value_or(0));
    gaps.moved += explained;
    if (const uint64_t rest = hole - explained) {
      if (end == 0) {
        gaps.leading += rest;
      } else {
        saturating_increment(gaps.holes);
        gaps.holes_total += rest;
        gaps.longest_hole = std::max(gaps.longest_hole, rest);
      }
      silence_filled += rest;
    }
  }

  const uint64_t packet_end = pos + in.size();
  // Growing with zeros also fills the hole before `pos`. Where packets overlap, the later one
  // overwrites.
  if (packet_end > ring_end()) ring.resize(ring.size() + size_t(packet_end - ring_end()), 0.0f);
  std::copy(in.begin(), in.end(), ring.begin() + std::ptrdiff_t(ring_head + (pos - ring_start)));
  end = std::max(end, packet_end);
}

void HalfLane::copy_out(uint64_t pos, size_t count, float* out, size_t stride) const {
  // Positions [from, to) of the request lie inside the ring; the rest is silence.
  const uint64_t from = std::clamp(ring_start, pos, pos + count);
  // For position 100, count 50 and a ring holding 120 to 140, the loops write 20 zeros, 20 samples
  // and 10 zeros.
  const uint64_t to = std::clamp(ring_end(), from, pos + count);
  size_t i = 0;
  for (; i < size_t(from - pos); ++i) out[i * stride] = 0.0f;
  if (to > from) {
    const float* src = ring.data() + ring_head + size_t(from - ring_start);
    for (; i < size_t(to - pos); ++i) out[i * stride] = *src++;
  }
  for (; i < count; ++i) out[i * stride] = 0.0f;
}

void HalfLane::drop_before(uint64_t written) {
  if (written > ring_start) {
    const uint64_t drop = std::min<uint64_t>(written - ring_start, ring.size() - ring_head);
    ring_head += size_t(drop);
    ring_start += drop;
    if (ring_head == ring.size()) {
      ring.clear();
      ring_head = 0;
      // The ring may run dry before `written`; starting again at `written` makes later packets for
      // the released stretch get cut.
      ring_start = written;
    } else if (ring_head > 65536 && ring_head * 2 > ring.size()) {
      // Dropping normally just advances `ring_head`; erasing waits until the released front is
      // over half the vector, so the samples are not shifted on every call.
      ring.erase(ring.begin(), ring.begin() + std::ptrdiff_t(ring_head));
      ring_head = 0;
    }
  }
}

void HalfLane::restart_for_rebuild() {
  window_sum_squares = 0;
  window_samples = 0;
  window_zeros = 0;
  loudest_window = 0;
  quietest_window = std::numeric_limits<float>::infinity();
  windows = 0;
  level_histogram.fill(0);
  // Filled once, so after several rebuilds it still holds the earliest start.
  if (!first_ever) first_ever = first;
  first.reset();
}

void HalfLane::end_track_at(uint64_t track_end) {
  if (pushes == 0 || end >= track_end) return;
  // Only the counters and `end` move, as copy_out already gives silence past the ring.
  gaps.trailing += track_end - end;
  silence_filled += track_end - end;
  end = track_end;
}

double HalfLane::mean_db() const { return samples == 0 ? -120.0 : to_db(std::sqrt(sum_squares / double(samples))); }

double HalfLane::peak_db() const { return samples == 0 ? -120.0 : to_db(peak); }

std::string describe_half_gaps(const HalfLane& lane) {
  const auto& g = lane.gaps;
  std::string out;
  char part[96];
  auto add = [&](const char* text) {
    if (!out.empty()) out += " · ";
    out += text;
  };
  if (g.leading) {
    std::snprintf(part, sizeof part, "start %.2fs", double(g.leading) / kSampleRate);
    add(part);
  }
  if (g.holes) {
    std::snprintf(part, sizeof part, "%u holes %.2fs, worst %.0fms", g.holes, double(g.holes_total) / kSampleRate,
                  double(g.longest_hole) / 48.0);
    add(part);
  }
  if (g.trailing) {
    std::snprintf(part, sizeof part, "end %.2fs", double(g.trailing) / kSampleRate);
    add(part);
  }
  if (g.moved) {
    std::snprintf(part, sizeof part, "moved %.2fs", double(g.moved) / kSampleRate);
    add(part);
  }
  return out;
}

}  // namespace vesk::capture
