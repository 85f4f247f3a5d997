/*
 * Frames packets into Ogg pages and passes each finished page to a buffered file. write_packet
 * splits a packet into segments that gather in lacing_ and body_; write_page builds header,
 * checksum and body from them and then empties both. Page state moves on only after a successful
 * write. An open page lives in memory alone, so flushing the file does not send it out.
 */
#include "capture/ogg_pages.h"

#include <array>

namespace vesk::capture {
namespace {

// Holds the remainder for each possible top byte, highest bit first; entry 1 is the generator
// itself.
constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}
constexpr auto kCrcTable = make_crc_table();

void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

uint32_t ogg_crc(std::span<const uint8_t> bytes) {
  uint32_t crc = 0;
  for (uint8_t b : bytes) crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

OggPageWriter::OggPageWriter(BufferedFile file, uint32_t serial) : file_(std::move(file)), serial_(serial) {}

Status OggPageWriter::write_packet(std::span<const uint8_t> packet, uint64_t granule, PacketEnd end) {
  const size_t lacing_before = lacing_.size();
  const size_t body_before = body_.size();
  const uint64_t granule_before = granule_;
  const bool continued_before = continued_;
  bool some_written = false;
  // Valid only until a page of this packet is out, since write_page empties the vectors these
  // sizes refer to.
  auto take_back = [&] {
    lacing_.resize(lacing_before);
    body_.resize(body_before);
    granule_ = granule_before;
    continued_ = continued_before;
  };

  // A segment shorter than 255 ends a packet, so exact multiples need an empty one: 600 bytes give
  // 255, 255, 90 and 510 give 255, 255, 0.
  const size_t segments = packet.size() / 255 + 1;
  size_t offset = 0;
  for (size_t i = 0; i < segments; ++i) {
    const bool last = i + 1 == segments;
    const size_t length = last ? packet.size() % 255 : 255;
    lacing_.push_back(static_cast<uint8_t>(length));
    body_.insert(body_.end(), packet.begin() + offset, packet.begin() + offset + length);
    offset += length;
    if (last) granule_ = granule;
    if (lacing_.size() == 255) {
      const bool ends_stream = last && end == PacketEnd::end_stream;
      Status st = write_page(ends_stream);
      if (!st) {
        if (!some_written) take_back();
        return st;
      }
      some_written = true;
      // Set after write_page, which clears it, so that the next page is marked as starting inside
      // this packet.
      continued_ = !last;
      if (last) return {};  // the page this packet asked to close is already out
    }
  }
  if (end == PacketEnd::normal) return {};
  Status st = write_page(end == PacketEnd::end_stream);
  if (!st && !some_written) take_back();
  return st;
}

Status OggPageWriter::write_page(bool end_of_stream) {
  std::vector<uint8_t> page;
  page.reserve(27 + lacing_.size() + body_.size());
  page.insert(page.end(), {'O', 'g', 'g', 'S', 0});
  uint8_t flags = (continued_ ? 0x01 : 0) | (first_page_ ? 0x02 : 0) | (end_of_stream ? 0x04 : 0);
  page.push_back(flags);
  put_le(page, granule_, 8);
  put_le(page, serial_, 4);
  put_le(page, sequence_, 4);
  put_le(page, 0, 4);  // checksum, filled in below
  page.push_back(static_cast<uint8_t>(lacing_.size()));
  page.insert(page.end(), lacing_.begin(), lacing_.end());
  page.insert(page.end(), body_.begin(), body_.end());
  // The checksum covers the whole page with its own field at zero, then goes into bytes 22 to 25.
  const uint32_t crc = ogg_crc(page);
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<uint8_t>(crc >> (8 * i));

  // A failed write leaves the sequence number unused for the next attempt.
  VESK_TRY(file_.write(page));
  ++sequence_;
  first_page_ = false;
  lacing_.clear();
  body_.clear();
  granule_ = UINT64_MAX;
  continued_ = false;
  return {};
}

}  // namespace vesk::capture
