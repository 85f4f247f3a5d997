// The recording file: header pages byte for byte, how packets fall onto pages, what real
// decoders make of it, and what a failed write costs.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <opus/opusfile.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "capture/track.h"
#include "tests/capture/track_files.h"

namespace vesk::capture {
namespace {

using testing::MemorySink;
using testing::read_bytes;
using testing::read_ogg;
using testing::TempFolder;

// The Ogg checksum bit by bit, independent of the writer's table.
uint32_t slow_crc(const std::vector<uint8_t>& bytes) {
  uint32_t crc = 0;
  // The checksum runs from the high bit down, starting at 0 with no final inversion, which is why
  // each byte enters at the top of the register.
  for (uint8_t b : bytes) {
    crc ^= uint32_t(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
  }
  return crc;
}

std::vector<uint8_t> header_page(uint8_t flags, uint32_t sequence, const std::string& body) {
  // The fixed part is 28 bytes with a granule position of 0, and the sequence number and the body
  // length each get a single byte. The body must stay under 255 bytes, since one lacing value ends
  // a packet only when it is below 255.
  std::vector<uint8_t> p = {'O', 'g', 'g', 'S', 0, flags, 0, 0, 0, 0, 0, 0, 0, 0,
                            'k', 's', 'e', 'v',  // the serial 0x7665736B, little-endian
                            uint8_t(sequence), 0, 0, 0, 0, 0, 0, 0, 1, uint8_t(body.size())};
  p.insert(p.end(), body.begin(), body.end());
  // The sum is taken while bytes 22 to 25 are still zero, as Ogg requires, and is then stored
  // there low byte first. Patching before summing would give another value.
  uint32_t crc = slow_crc(p);
  for (int i = 0; i < 4; ++i) p[22 + i] = uint8_t(crc >> (8 * i));
  return p;
}

// A writer over an in-memory sink whose headers are already written. The test keeps its own
// pointer to the shared part, so it can read the bytes and set failures after the sink itself has
// moved into the writer.
struct Written {
  std::shared_ptr<MemorySink::Shared> sink = std::make_shared<MemorySink::Shared>();
  std::optional<TrackWriter> writer;
  Written() {
    auto w = write_opus_headers(BufferedFile(std::make_unique<MemorySink>(sink)), kMeetingSerial);
    EXPECT_TRUE(w.ok());
    writer.emplace(std::move(*w));
  }
};

// Packet k (1-based) carries its own number so a reader can tell which ones arrived.
std::vector<uint8_t> numbered_packet(uint32_t k, size_t size) {
  std::vector<uint8_t> p(size, uint8_t(k * 7));
  // The number goes in low byte first over the filler: packet 300 begins 2C 01 00 00 and continues
  // with 2100 mod 256 = 52. A packet shorter than four bytes would carry a truncated number.
  for (size_t i = 0; i < 4 && i < size; ++i) p[i] = uint8_t(k >> (8 * i));
  return p;
}

uint32_t packet_number(const std::vector<uint8_t>& p) {
  uint32_t k = 0;
  for (size_t i = 0; i < 4 && i < p.size(); ++i) k |= uint32_t(p[i]) << (8 * i);
  return k;
}

TEST(TrackFile, HeaderPagesAreTheGoldenBytes) {
  Written w;
  ASSERT_TRUE(w.writer->flush_track(0).ok());
  // The explicit lengths keep the embedded zero bytes, at which a plain C string would end. Here
  // 80 BB 00 00 is 48000, the input sample rate, and the two zero bytes after the channel count
  // are the pre-skip.
  std::string head("OpusHead\x01\x02\x00\x00\x80\xBB\x00\x00\x00\x00\x00", 19);
  std::string tags("OpusTags\x04\x00\x00\x00vesk\x00\x00\x00\x00", 20);
  std::vector<uint8_t> expected = header_page(0x02, 0, head);
  ASSERT_EQ(expected.size(), 47u);
  std::vector<uint8_t> page1 = header_page(0x00, 1, tags);
  ASSERT_EQ(page1.size(), 48u);
  expected.insert(expected.end(), page1.begin(), page1.end());
  // A stream that never received audio: the two header pages, no end of stream.
  EXPECT_EQ(w.sink->bytes, expected);
}

// What one page must look like. Flag 0x01 marks a page that continues a packet, 0x02 the first
// page and 0x04 the last; the granule is the 48 kHz sample position where the last packet
// completed on the page ends.
struct PageShape {
  uint8_t flags;
  int64_t granule;
  size_t lacing;
};

// The packets go in by size, in order; the expected pages leave out the two header pages.
struct StreamCase {
  const char* name;
  std::vector<size_t> packet_sizes;
  std::vector<PageShape> audio_pages;
};
void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class PacketStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PacketStream, PacketsFallOntoPagesAsLaced) {
  const StreamCase& c = GetParam();
  Written w;
  uint64_t g = 0;
  for (size_t k = 0; k < c.packet_sizes.size(); ++k) {
    // The position handed over is the end of the packet, not its start, so the first 20 ms packet
    // comes with 960.
    g += 960;
    ASSERT_TRUE(w.writer->write_opus_packet(numbered_packet(uint32_t(k + 1), c.packet_sizes[k]), g).ok());
  }
  ASSERT_TRUE(w.writer->flush_track(g).ok());

  auto stream = read_ogg(w.sink->bytes);
  EXPECT_EQ(stream.bad_spans, 0);
  ASSERT_EQ(stream.pages.size(), 2 + c.audio_pages.size());
  for (size_t i = 0; i < stream.pages.size(); ++i) {
    EXPECT_EQ(stream.pages[i].sequence, long(i));
    EXPECT_EQ(stream.pages[i].serial, kMeetingSerial);
  }
  for (size_t i = 0; i < c.audio_pages.size(); ++i) {
    SCOPED_TRACE("audio page " + std::to_string(i));
    const auto& page = stream.pages[2 + i];
    EXPECT_EQ(page.flags, c.audio_pages[i].flags);
    EXPECT_EQ(page.granule, c.audio_pages[i].granule);
    EXPECT_EQ(page.lacing.size(), c.audio_pages[i].lacing);
  }
  // Comparing whole packets also covers those split over two pages, which the page shapes alone
  // would not prove to be joined correctly.
  ASSERT_EQ(stream.packets.size(), 2 + c.packet_sizes.size());
  for (size_t k = 0; k < c.packet_sizes.size(); ++k) {
    EXPECT_EQ(stream.packets[2 + k], numbered_packet(uint32_t(k + 1), c.packet_sizes[k]));
  }
}

// A packet takes size / 255 + 1 lacing values, so 510 bytes need 255, 255, 0. In the overflow case
// 4000 = 15 * 255 + 175 gives 16 values: 15 packets use 240, the next adds 15 to reach 255, and 1
// + 4 * 16 = 65 remain. The first page's position stays at packet 15 because packet 16 has not
// ended there, and 0x05 is continued plus last.
INSTANTIATE_TEST_SUITE_P(
    TrackFile, PacketStream,
    ::testing::Values(
        StreamCase{"none", {}, {}},
        StreamCase{"one", {100}, {{0x04, 960, 1}}},
        StreamCase{"a_full_page_that_also_ends_the_stream", std::vector<size_t>(255, 40), {{0x04, 244800, 255}}},
        StreamCase{"one_past_a_full_page", std::vector<size_t>(256, 40), {{0x00, 244800, 255}, {0x04, 245760, 1}}},
        StreamCase{"six_hundred_bytes", {600}, {{0x04, 960, 3}}},
        StreamCase{"a_multiple_of_255", {510}, {{0x04, 960, 3}}},
        // 16 lacing values each: the 16th packet's first 15 fill page 2, its last goes on.
        StreamCase{"overflow", std::vector<size_t>(20, 4000), {{0x00, 15 * 960, 255}, {0x05, 20 * 960, 65}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrackFile, SixHundredBytesTakeLacing255_255_90) {
  Written w;
  ASSERT_TRUE(w.writer->write_opus_packet(numbered_packet(1, 600), 960).ok());
  ASSERT_TRUE(w.writer->flush_track(960).ok());
  auto stream = read_ogg(w.sink->bytes);
  ASSERT_EQ(stream.pages.size(), 3u);
  // The shape cases count lacing values; this one checks the values themselves, 255 + 255 + 90 =
  // 600.
  EXPECT_EQ(stream.pages[2].lacing, (std::vector<uint8_t>{255, 255, 90}));
}

TEST(TrackFile, TheNewestPacketIsHeldBackUntilTheNextArrives) {
  // Pages of 255 packets of 40 bytes outgrow the buffer, so each goes out as it closes.
  Written w;
  for (uint32_t k = 1; k <= 255; ++k) ASSERT_TRUE(w.writer->write_opus_packet(numbered_packet(k, 40), 960 * k).ok());
  // Packet 255 would fill the page, but it is still held, so the page cannot close and even the
  // headers remain buffered. Holding it lets a flush at this point mark that same page as the
  // last.
  EXPECT_TRUE(w.sink->bytes.empty());
  EXPECT_TRUE(w.writer->holds_packet());
  ASSERT_TRUE(w.writer->write_opus_packet(numbered_packet(256, 40), 960 * 256).ok());
  auto stream = read_ogg(w.sink->bytes);
  // Packet 256 released packet 255 and is now held in its place, so the sink has two header pages
  // and one full page without the end flag.
  ASSERT_EQ(stream.pages.size(), 3u);
  EXPECT_EQ(stream.pages[2].granule, 244800);
  EXPECT_EQ(stream.pages[2].flags, 0);
}

// One failure of the sink: which of its write calls fails, and how much that call takes first.
// `loses` says whether the writer reports the failure and drops two packets.
struct FailureCase {
  const char* name;
  int fail_call;
  size_t fail_after;
  bool loses;  // a half-taken page still goes out whole, later
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class WriteFailure : public ::testing::TestWithParam<FailureCase> {};

// A failed write costs the packet being written and the one handed in, nothing else: every
// other packet arrives in order on intact pages with its true granule position.
TEST_P(WriteFailure, LosesTheHeldAndTheNewPacketOnly) {
  const FailureCase& c = GetParam();
  Written w;
  w.sink->fail_call = c.fail_call;
  w.sink->fail_after = c.fail_after;
  constexpr uint32_t kPackets = 1200;
  std::vector<uint32_t> lost;
  for (uint32_t k = 1; k <= kPackets; ++k) {
    // Sizes vary so that buffer drains and direct writes both happen.
    Status st = w.writer->write_opus_packet(numbered_packet(k, 20 + (k * 37) % 120), 960 * k);
    if (!st) {
      EXPECT_EQ(st.error(), "No space left on device");
      // While packet k is handed in, the writer still holds k - 1, so an error at k = 300 costs
      // 299 and 300.
      lost.push_back(k - 1);
      lost.push_back(k);
    }
  }
  ASSERT_TRUE(w.writer->flush_track(960 * kPackets).ok());
  // Without this, a run that never reached the failing call would pass the cases that expect no
  // loss.
  ASSERT_GE(w.sink->calls, c.fail_call);
  EXPECT_EQ(lost.size(), c.loses ? 2u : 0u);

  auto stream = read_ogg(w.sink->bytes);
  EXPECT_EQ(stream.bad_spans, 0);
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k <= kPackets; ++k)
    if (std::find(lost.begin(), lost.end(), k) == lost.end()) expected.push_back(k);
  std::vector<uint32_t> got;
  for (size_t i = 2; i < stream.packets.size(); ++i) got.push_back(packet_number(stream.packets[i]));
  EXPECT_EQ(got, expected);
  // Each page's position is the end of the last packet that ends on it.
  size_t seen = 0;
  for (size_t i = 2; i < stream.pages.size(); ++i) {
    // A lacing value below 255 ends a packet, so `seen` counts the packets completed up to this
    // page. If 255 and 256 were lost, the 255th survivor is packet 257 and a page ending there
    // stands at 246720: positions keep the gap instead of closing it.
    for (uint8_t l : stream.pages[i].lacing) seen += l < 255;
    ASSERT_GT(seen, 0u);
    EXPECT_EQ(stream.pages[i].granule, int64_t(960) * expected[seen - 1]) << "page " << i;
  }
  EXPECT_EQ(stream.pages.back().flags & 0x04, 0x04);
}

// A half-taken drain still costs two packets, whereas a half-taken direct page costs none.
INSTANTIATE_TEST_SUITE_P(TrackFile, WriteFailure,
                         ::testing::Values(FailureCase{"first_drain_refused", 1, 0, true},
                                           FailureCase{"first_direct_page_refused", 2, 0, true},
                                           FailureCase{"a_later_write_refused", 4, 0, true},
                                           FailureCase{"a_direct_page_half_taken", 3, 5000, false},
                                           FailureCase{"a_drain_half_taken", 1, 10, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrackFile, FilesAreCreatedOnlyWhereNoneExists) {
  TempFolder dir;
  testing::write_bytes(dir / "old.ogg", {1, 2, 3});
  auto again = create_track_file(dir / "old.ogg");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), testing::said(testing::name_taken_code()));
  // The refusal must leave the existing recording's contents untouched.
  EXPECT_EQ(read_bytes(dir / "old.ogg"), (std::vector<uint8_t>{1, 2, 3}));

  testing::write_bytes(dir / "7.ogg", {9});
  auto piece = create_piece_file(dir.path(), 7);
  ASSERT_FALSE(piece.ok());
  EXPECT_EQ(piece.error(), "piece 7: " + testing::said(testing::name_taken_code()));
  EXPECT_EQ(create_piece_file(dir.path() / "missing", 1).error(),
            "piece 1: " + testing::said(testing::folder_missing_code()));

  auto fresh = create_piece_file(dir.path(), 12);
  ASSERT_TRUE(fresh.ok());
  // The writer is still open when the file is read back, so the flush itself has to bring the
  // headers out.
  ASSERT_TRUE(fresh->flush_track(0).ok());
  auto stream = read_ogg(read_bytes(dir / "12.ogg"));
  ASSERT_EQ(stream.pages.size(), 2u);
  // A piece's serial is the meeting serial with the piece number XORed in, so piece 0 shares the
  // meeting's own.
  EXPECT_EQ(stream.pages[0].serial, kMeetingSerial ^ 12u);
  EXPECT_EQ(piece_serial(0), kMeetingSerial);
  EXPECT_EQ(piece_serial(1) ^ kMeetingSerial, 1u);
}

// Real Opus packets of a stereo tone, as the recording writes them.
std::vector<std::vector<uint8_t>> encode_tone(int packets) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
  EXPECT_EQ(err, OPUS_OK);
  std::vector<std::vector<uint8_t>> out;
  std::vector<float> pcm(960 * 2);
  for (int k = 0; k < packets; ++k) {
    for (int i = 0; i < 960; ++i) {
      // Time counts on across packets, so packet 1 starts at 0.02 s and the tone has no phase jump
      // at the seams.
      double t = double(k * 960 + i) / 48000.0;
      pcm[2 * i] = float(0.3 * std::sin(2 * std::numbers::pi * 1000 * t));
      pcm[2 * i + 1] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t));
    }
    std::vector<uint8_t> packet(4000);
    // The frame size is per channel, though the buffer holds 1920 interleaved floats. The result
    // is the number of bytes used, to which the packet is then cut.
    int n = opus_encode_float(enc, pcm.data(), 960, packet.data(), 4000);
    EXPECT_GT(n, 0);
    packet.resize(size_t(n));
    out.push_back(std::move(packet));
  }
  opus_encoder_destroy(enc);
  return out;
}

class Decoders : public ::testing::TestWithParam<int> {};

TEST_P(Decoders, ReadEveryPacketAsTwentyMillisecondsOfStereo) {
  const int packets = GetParam();
  TempFolder dir;
  const auto path = dir / "t.ogg";
  {
    // The writer lives in this inner block so that it is gone before the decoders open the file.
    auto writer = create_track_file(path);
    ASSERT_TRUE(writer.ok()) << writer.error();
    auto encoded = encode_tone(packets);
    for (int k = 0; k < packets; ++k) ASSERT_TRUE(writer->write_opus_packet(encoded[size_t(k)], 960 * uint64_t(k + 1)).ok());
    ASSERT_TRUE(writer->flush_track(960 * uint64_t(packets)).ok());
  }

  int err = 0;
  OggOpusFile* of = op_open_file(path_text(path).c_str(), &err);
  ASSERT_NE(of, nullptr) << err;
  const OpusHead* head = op_head(of, -1);
  EXPECT_EQ(head->channel_count, 2);
  EXPECT_EQ(head->input_sample_rate, 48000u);
  EXPECT_EQ(head->pre_skip, 0u);
  // With no pre-skip to subtract, the total equals the last granule position, for instance 2880960
  // for 3001 packets.
  EXPECT_EQ(op_pcm_total(of, -1), 960 * packets);
  // Room for 120 ms of stereo, the longest an Opus packet can last.
  std::vector<float> pcm(5760 * 2);
  long total = 0;
  for (;;) {
    // The size passed is in floats over both channels, while the result counts samples per
    // channel; 0 is the end and a negative value an error or a gap in the data.
    int n = op_read_float(of, pcm.data(), int(pcm.size()), nullptr);
    ASSERT_GE(n, 0);
    if (n == 0) break;
    total += n;
  }
  EXPECT_EQ(total, 960L * packets);
  op_free(of);

  // The opusinfo tool has to be installed for this part. Its error output is merged in so that
  // warnings are seen too.
  const std::string info = testing::command_output("opusinfo '" + path.string() + "' 2>&1");
  EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Original sample rate: 48000 Hz"), std::string::npos) << info;
  // The only complaint allowed is about the pre-skip, which the format leaves at 0 on purpose.
  std::string rest = info;
  const std::string preskip = "WARNING: Implausibly low preskip";
  // One occurrence is removed, so a repeated complaint would still fail the check below.
  if (auto at = rest.find(preskip); at != std::string::npos) rest.erase(at, preskip.size());
  EXPECT_EQ(rest.find("WARNING"), std::string::npos) << info;
  EXPECT_EQ(rest.find("ERROR"), std::string::npos) << info;
  int minutes = -1;
  double secs = -1;
  auto at = info.find("Playback length: ");
  ASSERT_NE(at, std::string::npos) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Playback length: %dm:%lfs", &minutes, &secs), 2) << info;
  EXPECT_NEAR(minutes * 60 + secs, packets * 0.02, 0.002) << info;
}

// 3001 packets last 60.02 s, which takes the playback length past a minute and exercises the
// minutes field.
INSTANTIATE_TEST_SUITE_P(TrackFile, Decoders, ::testing::Values(1, 2, 255, 256, 3001));

}  // namespace
}  // namespace vesk::capture
