// Ogg framing (RFC 3533) of one logical stream: lacing, pages, the page checksum.
//
// Pages close only when they hold 255 lacing values or when a packet asks for it, never by
// size or time: a recording's pages stay predictable, and its last packet can still carry the
// end-of-stream flag.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "capture/buffered_file.h"
#include "common/result.h"

namespace vesk::capture {

// The Ogg checksum: CRC-32, generator 0x04C11DB7, initial 0, not reflected, no final xor.
uint32_t ogg_crc(std::span<const uint8_t> bytes);

enum class PacketEnd {
  normal,      // the page stays open
  end_page,    // the page closes after this packet
  end_stream,  // the page closes with the end-of-stream flag, and the stream ends
};

class OggPageWriter {
 public:
  OggPageWriter(BufferedFile file, uint32_t serial);

  // Appends one packet whose end lies at `granule`. A failure before any byte of the packet
  // reached the buffer takes the packet back out, so the stream goes on as if it had never
  // been handed in.
  Status write_packet(std::span<const uint8_t> packet, uint64_t granule, PacketEnd end);
  Status flush() { return file_.flush(); }

 private:
  Status write_page(bool end_of_stream);

  BufferedFile file_;
  uint32_t serial_;
  uint32_t sequence_ = 0;
  bool first_page_ = true;
  // The open page.
  std::vector<uint8_t> lacing_;
  std::vector<uint8_t> body_;
  uint64_t granule_ = UINT64_MAX;  // of the last packet that ends on the page; all bits: none
  bool continued_ = false;         // the page starts inside a packet
};

}  // namespace vesk::capture
