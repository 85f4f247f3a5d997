/*
 * Turns a file into a queue of whole packets, one checked page at a time. next_packet hands out
 * queued packets and calls read_page only when the queue is empty; read_page pulls header, lacing
 * and body through read_bytes, which hides the refills of the shared buffer. A page has to pass
 * its checksum and continuation checks before any of its bytes reach partial_, which carries an
 * unfinished packet over to the next page.
 */
#include "capture/ogg_reader.h"

#include <cstring>
#include <string>

#include "capture/ogg_pages.h"

namespace vesk::capture {

namespace {
// The fixed part of a page header, up to and including the segment count at byte 26; the lacing
// values follow it.
constexpr size_t kHeaderBytes = 27;
}  // namespace

Result<OggPacketReader> OggPacketReader::open(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return fail(file.failure().message);
  return OggPacketReader(std::move(*file));
}

OggPacketReader::OggPacketReader(OggPacketReader&& other) noexcept
    : file_(std::move(other.file_)),
      buffer_(std::move(other.buffer_)),
      at_(other.at_),
      end_(other.end_),
      pages_(other.pages_),
      ready_(std::move(other.ready_)),
      partial_(std::move(other.partial_)),
      open_packet_(other.open_packet_),
      ended_(other.ended_) {}

OggPacketReader::~OggPacketReader() = default;

// Comes back short only when the file ends, so callers compare the count with what they asked for.
// With 10 bytes buffered and 27 wanted, it copies 10, refills, then copies 17.
Result<size_t> OggPacketReader::read_bytes(uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (at_ == end_) {
      auto r = file_.read(std::span<uint8_t>(buffer_.data(), buffer_.size()));
      if (!r) return fail(r.failure().message);
      if (*r == 0) break;
      at_ = 0;
      end_ = *r;
    }
    const size_t take = std::min(n - got, end_ - at_);
    std::memcpy(out + got, buffer_.data() + at_, take);
    at_ += take;
    got += take;
  }
  return got;
}

Status OggPacketReader::read_page() {
  const std::string page = "page " + std::to_string(pages_ + 1);
  std::vector<uint8_t> bytes(kHeaderBytes);
  auto got = read_bytes(bytes.data(), kHeaderBytes);
  if (!got) return fail(got.error());
  // Zero bytes exactly at a page boundary is the one place where the stream may end; a partial
  // header is a failure.
  if (*got == 0) {
    ended_ = true;
    if (open_packet_) return fail("the file ends inside a packet that " + page + " should have finished");
    return {};
  }
  if (*got < kHeaderBytes) return fail("the file ends inside the header of " + page);
  if (std::memcmp(bytes.data(), "OggS", 4) != 0) return fail(page + " does not begin with \"OggS\"");
  if (bytes[4] != 0) return fail(page + " has Ogg version " + std::to_string(bytes[4]) + ", not 0");
  const uint8_t flags = bytes[5];
  const size_t segments = bytes[26];
  bytes.resize(kHeaderBytes + segments);
  got = read_bytes(bytes.data() + kHeaderBytes, segments);
  if (!got) return fail(got.error());
  if (*got < segments) return fail("the file ends inside the lacing of " + page);
  // With at most 255 segments of at most 255 bytes each, the body cannot exceed 65025 bytes, which
  // bounds the resize.
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += bytes[kHeaderBytes + i];
  const size_t body_at = bytes.size();
  bytes.resize(body_at + body);
  got = read_bytes(bytes.data() + body_at, body);
  if (!got) return fail(got.error());
  if (*got < body) return fail("the file ends inside the body of " + page);

  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= uint32_t(bytes[22 + size_t(i)]) << (8 * i);
  // The checksum is defined over the page with its own field zeroed, so the stored value is taken
  // out first.
  std::memset(bytes.data() + 22, 0, 4);
  if (ogg_crc(bytes) != stored) return fail(page + " fails its checksum");

  const bool continued = (flags & 0x01) != 0;
  if (continued && !open_packet_) return fail(page + " continues a packet that no page began");
  if (!continued && open_packet_) return fail(page + " leaves the packet before it unfinished");
  ++pages_;
  size_t at = body_at;
  for (size_t i = 0; i < segments; ++i) {
    const size_t lace = bytes[kHeaderBytes + i];
    partial_.insert(partial_.end(), bytes.begin() + long(at), bytes.begin() + long(at + lace));
    at += lace;
    // A value below 255 closes a packet: 255, 255, 10 is one packet of 520 bytes, and one of
    // exactly 255 needs a closing 0.
    if (lace < 255) {
      ready_.push_back(std::move(partial_));
      partial_.clear();
    }
  }
  if (segments > 0) open_packet_ = bytes[kHeaderBytes + segments - 1] == 255;
  return {};
}

Result<std::optional<std::vector<uint8_t>>> OggPacketReader::next_packet() {
  // A loop, because a page may finish no packet at all when a long one runs through it.
  while (ready_.empty()) {
    if (ended_) return std::optional<std::vector<uint8_t>>{};
    if (auto s = read_page(); !s) return std::move(s).take_error();
  }
  std::vector<uint8_t> packet = std::move(ready_.front());
  ready_.pop_front();
  return std::optional<std::vector<uint8_t>>(std::move(packet));
}

}  // namespace vesk::capture
