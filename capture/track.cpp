/*
 * Creates a new recording file, starts an Ogg Opus stream on it and feeds that stream its packets
 * one call late. The create functions open the file and pass it to write_opus_headers, which
 * returns the writer once both header pages are written. The caller then gives packets in order
 * and ends with flush_track, because until then the newest packet exists only in memory.
 */
#include "capture/track.h"

#include <array>
#include <string>

namespace vesk::capture {
namespace {

// RFC 7845 identification header: version 1, two channels, no pre-skip, 48 kHz, gain 0,
// mapping family 0.
constexpr std::array<uint8_t, 19> kOpusHead = {
    'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0};
// Comment header: vendor "vesk", no comments.
constexpr std::array<uint8_t, 20> kOpusTags = {
    'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0, 'v', 'e', 's', 'k', 0, 0, 0, 0};

}  // namespace

Result<TrackWriter> write_opus_headers(BufferedFile file, uint32_t serial) {
  TrackWriter writer(std::move(file), serial);
  VESK_TRY(writer.pages_.write_packet(kOpusHead, 0, PacketEnd::end_page));
  VESK_TRY(writer.pages_.write_packet(kOpusTags, 0, PacketEnd::end_page));
  return writer;
}

// With 960-sample packets, the second call passes granule 1920 and writes the first packet at 960.
// A granule below 960 gives 0, as the unsigned subtraction would otherwise wrap.
Status TrackWriter::write_opus_packet(std::span<const uint8_t> packet, uint64_t granule) {
  if (held_) {
    std::vector<uint8_t> held = std::move(*held_);
    // Emptied before the write, so a failed packet is not written again by a later call.
    held_.reset();
    VESK_TRY(pages_.write_packet(held, granule >= kPacketSamples ? granule - kPacketSamples : 0, PacketEnd::normal));
  }
  held_.emplace(packet.begin(), packet.end());
  return {};
}

Status TrackWriter::flush_track(uint64_t granule) {
  if (held_) {
    std::vector<uint8_t> held = std::move(*held_);
    held_.reset();
    VESK_TRY(pages_.write_packet(held, granule, PacketEnd::end_stream));
  }
  return pages_.flush();
}

Result<TrackWriter> create_track_file(const std::filesystem::path& path) {
  auto sink = create_new_file(path);
  if (!sink) return std::move(sink).take_error();
  return write_opus_headers(BufferedFile(std::move(*sink)), kMeetingSerial);
}

std::filesystem::path piece_path(const std::filesystem::path& folder, uint32_t n) {
  return folder / (std::to_string(n) + ".ogg");
}

Result<TrackWriter> create_piece_file(const std::filesystem::path& folder, uint32_t n) {
  auto sink = create_new_file(piece_path(folder, n));
  if (!sink) return fail("piece " + std::to_string(n) + ": " + sink.error());
  return write_opus_headers(BufferedFile(std::move(*sink)), piece_serial(n));
}

}  // namespace vesk::capture
