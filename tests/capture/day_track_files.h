// Piece files as the capture writes them, for the all-day tests: the two headers and then
// 20 ms packets of a tone (or of silence) through the project's track writer and encoder.
#pragma once

#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <span>
#include <utility>
#include <vector>

#include "capture/buffered_file.h"
#include "capture/mixer.h"
#include "capture/track.h"
#include "tests/capture/track_files.h"

namespace vesk::capture::testing {

// Writes `frames` samples a channel at 48 kHz, each pair from `sample(i)` (left, right), as a
// piece. Answers false when any step failed.
template <typename Sample>
bool write_piece_frames(const std::filesystem::path& path, uint64_t frames, Sample sample) {
  auto file = File::create(path, CreateMode::truncate);
  if (!file) return false;
  auto track = write_opus_headers(BufferedFile(file_sink(std::move(*file))), piece_serial(1));
  if (!track) return false;
  auto enc = new_meeting_encoder();
  if (!enc) return false;
  std::vector<float> pcm(960 * 2);
  std::vector<unsigned char> packet(4000);
  uint64_t granule = 0;
  for (uint64_t at = 0; at < frames; at += 960) {
    for (size_t i = 0; i < 960; ++i) {
      const auto [left, right] = at + i < frames ? sample(at + i) : std::pair<float, float>{0.0f, 0.0f};
      pcm[2 * i] = left;
      pcm[2 * i + 1] = right;
    }
    const int bytes = opus_encode_float(enc->get(), pcm.data(), 960, packet.data(), int(packet.size()));
    if (bytes <= 0) return false;
    granule += 960;
    if (!track->write_opus_packet(std::span(packet.data(), size_t(bytes)), granule)) return false;
  }
  return track->flush_track(granule).ok();
}

// Writes `seconds` of a `hz` tone at `amp` on the left channel, silence on the right; a
// zero `amp` writes silence on both. Answers false when any step failed.
inline bool write_tone_piece(const std::filesystem::path& path, double seconds, double hz = 300,
                             double amp = 0.3) {
  // Whole packets, as the capture writes them.
  const uint64_t frames = (uint64_t(seconds * 48000) + 959) / 960 * 960;
  return write_piece_frames(path, frames, [&](uint64_t i) {
    return std::pair<float, float>{float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / 48000)), 0.0f};
  });
}

// Writes `left` (48 kHz) on the left channel and silence on the right.
inline bool write_left_piece(const std::filesystem::path& path, std::span<const float> left) {
  return write_piece_frames(path, left.size(), [&](uint64_t i) { return std::pair<float, float>{left[i], 0.0f}; });
}

// Sets the file's last-write time to `unix_seconds`.
inline bool set_modified(const std::filesystem::path& path, double unix_seconds) {
  const auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::duration<double>(unix_seconds));
  return set_modified_time(path, std::chrono::system_clock::time_point(since));
}

}  // namespace vesk::capture::testing
