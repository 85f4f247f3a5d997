/*
 * Checks the packet reader by a round trip: the page writer turns packets into bytes in memory,
 * the bytes go to a temporary file, and the reader takes them apart again. Damage is done between
 * those steps, at offsets worked out from the page layout: 27 header bytes, the lacing values,
 * then the body. Where page flags are changed the checksum is written again, so that the flag rule
 * is what fails.
 */
#include "capture/ogg_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/ogg_pages.h"
#include "track_files.h"

namespace vesk::capture {
namespace {

using testing::MemorySink;
using testing::TempFolder;
using testing::write_bytes;

using Packets = std::vector<std::vector<uint8_t>>;

// The bytes our page writer makes of `packets`, the page closed after the ones marked.
std::vector<uint8_t> pages_of(const Packets& packets, const std::vector<bool>& close_after) {
  auto shared = std::make_shared<MemorySink::Shared>();
  {
    OggPageWriter writer(BufferedFile(std::make_unique<MemorySink>(shared)), 9);
    for (size_t i = 0; i < packets.size(); ++i) {
      // The last packet ends the stream whatever its mark says, so the final entry of
      // `close_after` is not read.
      const PacketEnd end = i + 1 == packets.size() ? PacketEnd::end_stream
                            : close_after[i]        ? PacketEnd::end_page
                                                    : PacketEnd::normal;
      EXPECT_TRUE(writer.write_packet(packets[i], i, end).ok());
    }
    EXPECT_TRUE(writer.flush().ok());
  }
  return shared->bytes;
}

struct ReadBack {
  Packets packets;
  std::optional<std::string> failure;
};

ReadBack read_back(const TempFolder& dir, const std::vector<uint8_t>& bytes) {
  write_bytes(dir / "f.ogg", bytes);
  auto reader = OggPacketReader::open(dir / "f.ogg");
  // Damaged bytes must still open: framing failures are expected from next_packet, after the
  // packets that came before them.
  EXPECT_TRUE(reader.ok());
  ReadBack back;
  for (;;) {
    auto p = reader->next_packet();
    if (!p) {
      back.failure = p.error();
      return back;
    }
    if (!p->has_value()) return back;
    back.packets.push_back(std::move(**p));
  }
}

std::vector<uint8_t> filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  // The sum wraps at 256 and the pattern repeats every 256 bytes, not 255, so a lost or moved
  // lacing segment changes the contents.
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
  return v;
}

TEST(OggPacketReader, PacketsComeBackAcrossPagesAndLacing) {
  TempFolder dir;
  // Sizes around the lacing edges, one packet long enough to span pages (255 lacing values),
  // an empty packet, and more than 8192 bytes in all so the buffer refills mid-page.
  const Packets packets = {filled(19, 1), filled(0, 2), filled(255, 3), filled(510, 4),
                           filled(70000, 5), filled(254, 6), filled(1, 7)};
  // The marks close pages after the 19 and 510 byte packets. The 70000 byte packet then needs 274
  // full lacing values and one of 130, which is 275 and too many for one page.
  const auto back = read_back(dir, pages_of(packets, {true, false, false, true, false, false, false}));
  EXPECT_FALSE(back.failure) << *back.failure;
  EXPECT_EQ(back.packets, packets);
}

TEST(OggPacketReader, DamagedFramingIsAFailureNeverAnEnd) {
  TempFolder dir;
  const auto good = pages_of({filled(100, 1), filled(300, 2), filled(40, 3)}, {true, true, false});
  // Page 2 has two lacing values, 255 and 45, for its 300 bytes. So its offset 28 cuts between
  // them, and offset 40 is in the body.
  const size_t second = 27 + 1 + 100;  // the second page's first byte
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t packets_before;
    std::string failure;
  };
  auto with = [&](size_t at, uint8_t value) {
    auto b = good;
    b[at] = value;
    return b;
  };
  auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + long(n)); };
  const Case cases[] = {
      {"capture pattern", with(second, 'X'), 1, "page 2 does not begin with \"OggS\""},
      {"version", with(second + 4, 1), 1, "page 2 has Ogg version 1, not 0"},
      {"checksum", with(second + 40, uint8_t(good[second + 40] ^ 1)), 1, "page 2 fails its checksum"},
      {"inside a header", cut(second + 10), 1, "the file ends inside the header of page 2"},
      {"inside the lacing", cut(second + 28), 1, "the file ends inside the lacing of page 2"},
      {"inside the body", cut(good.size() - 1), 2, "the file ends inside the body of page 3"},
      {"garbage", std::vector<uint8_t>(40, 'x'), 0, "page 1 does not begin with \"OggS\""},
  };
  for (const auto& c : cases) {
    const auto back = read_back(dir, c.bytes);
    EXPECT_EQ(back.packets.size(), c.packets_before) << c.what;
    // A clean end leaves `failure` empty, which is unequal to every text here, so damage taken for
    // an end fails too.
    EXPECT_EQ(back.failure, c.failure) << c.what;
  }
}

// Sets page flags at `page` (whose length is `length`) and writes its checksum again.
void set_flags(std::vector<uint8_t>& b, size_t page, size_t length, uint8_t flags) {
  b[page + 5] = flags;
  // The checksum is computed over the whole page with its own four bytes at zero, and then stored
  // low byte first.
  std::memset(b.data() + page + 22, 0, 4);
  const uint32_t crc = ogg_crc(std::span(b.data() + page, length));
  for (int i = 0; i < 4; ++i) b[page + 22 + size_t(i)] = uint8_t(crc >> (8 * i));
}

TEST(OggPacketReader, TheContinuedFlagMustMatchAnOpenPacket) {
  TempFolder dir;
  auto first = pages_of({filled(10, 1), filled(10, 2)}, {true, false});
  set_flags(first, 0, 27 + 1 + 10, 0x03);  // the first page claims to go on from a packet
  EXPECT_EQ(read_back(dir, first).failure, "page 1 continues a packet that no page began");

  // 70000 bytes need more than 255 lacing values: the second page goes on with the packet.
  auto spanning = pages_of({filled(70000, 1)}, {false});
  // Page 1 is full: 27 header bytes, 255 lacing values and 65025 body bytes. The remaining 4975
  // bytes of the packet are on page 2.
  const size_t second = 27 + 255 + 255 * 255;
  ASSERT_EQ(spanning[second + 5] & 0x01, 0x01);
  EXPECT_EQ(read_back(dir, spanning).packets.size(), 1u);
  // Only the last-page flag stays set, so page 2 no longer says that it continues the packet.
  set_flags(spanning, second, spanning.size() - second, 0x04);
  EXPECT_EQ(read_back(dir, spanning).failure, "page 2 leaves the packet before it unfinished");
}

TEST(OggPacketReader, AMissingFileIsTheSystemsText) {
  TempFolder dir;
  auto reader = OggPacketReader::open(dir / "none.ogg");
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error(), system_message(not_found_code()));
}

}  // namespace
}  // namespace vesk::capture
