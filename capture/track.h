// The recording file: one Ogg Opus stream, two channels at 48 kHz, left the microphone and
// right the meeting's sound. Meeting tracks and all-day pieces share this format.
//
// The writer holds the newest packet back, so that the packet that turns out to be the last
// one can still be written with the end-of-stream flag.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "capture/buffered_file.h"
#include "capture/ogg_pages.h"
#include "common/result.h"

namespace vesk::capture {

// The four bytes "vesk", most significant first.
inline constexpr uint32_t kMeetingSerial = 0x7665736B;
// Consecutive pieces carry different serials; piece 0 has the meeting's.
constexpr uint32_t piece_serial(uint32_t n) { return kMeetingSerial ^ n; }

// Samples per channel in one 20 ms packet at 48 kHz.
inline constexpr uint64_t kPacketSamples = 960;

class TrackWriter {
 public:
  // Writes the held packet (if any) with granule g − 960, then holds a copy of `packet`.
  // When the held packet cannot be written, it is lost and `packet` is not kept either.
  Status write_opus_packet(std::span<const uint8_t> packet, uint64_t granule);
  // Writes the held packet as the end of the stream at `granule`, then sends every buffered
  // byte to the file. Without a held packet the stream gets no end-of-stream page.
  Status flush_track(uint64_t granule);

  bool holds_packet() const { return held_.has_value(); }
  uint32_t serial() const { return serial_; }

 private:
  friend Result<TrackWriter> write_opus_headers(BufferedFile file, uint32_t serial);
  TrackWriter(BufferedFile file, uint32_t serial) : pages_(std::move(file), serial), serial_(serial) {}

  OggPageWriter pages_;
  uint32_t serial_;
  std::optional<std::vector<uint8_t>> held_;
};

// Writes the identification and the comment header, each on a page of its own with granule 0.
Result<TrackWriter> write_opus_headers(BufferedFile file, uint32_t serial);

// A meeting track at `path`, which must not exist yet: an earlier recording is never replaced.
Result<TrackWriter> create_track_file(const std::filesystem::path& path);

// The name of piece n inside its folder: "{n}.ogg".
std::filesystem::path piece_path(const std::filesystem::path& folder, uint32_t n);
// Piece n of an all-day recording, created only when no file of that name exists. A failure
// is "piece {n}: {the system's description}".
Result<TrackWriter> create_piece_file(const std::filesystem::path& folder, uint32_t n);

}  // namespace vesk::capture
