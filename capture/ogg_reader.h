// Reading the packets of one Ogg stream (RFC 3533) back out of a file, through an 8192-byte
// read buffer. Packets are joined across pages by their lacing and the continued flag.
//
// Every fault in the framing is a failure with a readable text, never a quiet end of the
// stream: a scanner that skipped damaged bytes would score a piece it never fully read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <vector>

#include "common/file.h"
#include "common/result.h"

namespace vesk::capture {

class OggPacketReader {
 public:
  static constexpr size_t kBufferBytes = 8192;

  // Opens `path` for reading (close-on-exec); a failure is the system's description.
  static Result<OggPacketReader> open(const std::filesystem::path& path);

  OggPacketReader(OggPacketReader&& other) noexcept;
  OggPacketReader& operator=(OggPacketReader&&) = delete;
  ~OggPacketReader();

  // The next packet, nothing at the clean end of the stream, or what stopped the reading.
  Result<std::optional<std::vector<uint8_t>>> next_packet();

 private:
  explicit OggPacketReader(File file) : file_(std::move(file)), buffer_(kBufferBytes) {}
  // Fills `out` with up to its size; answers how many bytes came, or a read failure.
  Result<size_t> read_bytes(uint8_t* out, size_t n);
  Status read_page();

  File file_;
  std::vector<uint8_t> buffer_;
  size_t at_ = 0, end_ = 0;
  uint64_t pages_ = 0;
  std::deque<std::vector<uint8_t>> ready_;
  std::vector<uint8_t> partial_;  // a packet that the last page left open
  bool open_packet_ = false;
  bool ended_ = false;
};

}  // namespace vesk::capture
