// The probe of a recording file's end: which page it trusts, and how little it reads.
#include <gtest/gtest.h>

#include "capture/probe.h"
#include "capture/track.h"
#include "tests/capture/track_files.h"

namespace vesk::capture {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// A finished recording of `packets` packets of 100 bytes, as bytes.
std::vector<uint8_t> recording(const TempFolder& dir, int packets, bool seal = true,
                               std::vector<uint8_t> last_packet = {}) {
  // The name depends on the packet count alone, so a second call with the same count in one folder
  // would meet the first call's file; removing it lets every call start fresh.
  const auto path = dir / ("src-" + std::to_string(packets) + ".ogg");
  std::filesystem::remove(path);
  {
    // The writer lives only in this block, so it is destroyed before the file is read back below.
    auto w = create_track_file(path);
    EXPECT_TRUE(w.ok());
    for (int k = 1; k <= packets; ++k) {
      std::vector<uint8_t> p(100, uint8_t(k));
      if (k == packets && !last_packet.empty()) p = last_packet;
      // The position is where the packet ends, in 48 kHz samples: 960 is 20 ms, so packet 300 ends
      // at 288000, which is 6.0 s.
      EXPECT_TRUE(w->write_opus_packet(p, 960 * uint64_t(k)).ok());
    }
    if (seal) {
      // With 0 packets this still runs, at position 0; the headers_only case expects that file to
      // probe as unsealed.
      EXPECT_TRUE(w->flush_track(960 * uint64_t(packets)).ok());
    }
  }
  return read_bytes(path);
}

// One page holding the first 255 × 255 bytes of a longer packet: no packet ends on it.
std::vector<uint8_t> continued_only(const TempFolder& dir) {
  auto shared = std::make_shared<testing::MemorySink::Shared>();
  OggPageWriter pages(BufferedFile(std::make_unique<testing::MemorySink>(shared)), kMeetingSerial);
  // An Ogg page holds at most 255 segments of 255 bytes, so the last 10 bytes do not fit and the
  // packet's end falls outside the page.
  EXPECT_TRUE(pages.write_packet(std::vector<uint8_t>(255 * 255 + 10, 1), 960, PacketEnd::normal).ok());
  EXPECT_TRUE(pages.flush().ok());
  // The bytes are copied out before `pages` is destroyed, so nothing its destruction might do can
  // change them.
  return shared->bytes;
}

struct ProbeCase {
  const char* name;
  std::function<std::vector<uint8_t>(const TempFolder&)> make;
  // Empty means that the probe succeeds and finds no recording, which is different from a failure.
  std::optional<ProbedRecording> expected;
};
void PrintTo(const ProbeCase& c, std::ostream* out) { *out << c.name; }

class Probe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(Probe, TrustsOnlyTheLastWholeIntactPage) {
  TempFolder dir;
  const auto path = dir / "probed.ogg";
  write_bytes(path, GetParam().make(dir));
  auto got = probe_recording_file(path);
  ASSERT_TRUE(got.ok()) << got.error();
  const auto& expected = GetParam().expected;
  // Stops here on a mismatch, so that the dereferences below never touch an empty result.
  ASSERT_EQ(got->has_value(), expected.has_value());
  if (expected) {
    EXPECT_DOUBLE_EQ((*got)->duration_sec, expected->duration_sec);
    EXPECT_EQ((*got)->sealed, expected->sealed);
  }
}

// 300 packets: page 2 ends at packet 255 (5.1 s), page 3 seals the stream at 6.0 s.
INSTANTIATE_TEST_SUITE_P(
    TrackFile, Probe,
    ::testing::Values(
        ProbeCase{"sealed", [](auto& d) { return recording(d, 300); }, ProbedRecording{6.0, true}},
        ProbeCase{"cut_mid_page",
                  [](auto& d) {
                    auto b = recording(d, 300);
                    // The last page holds 45 packets of 100 bytes, so losing 30 bytes breaks that
                    // page alone and the answer falls back to page 2: 255 × 20 ms.
                    b.resize(b.size() - 30);
                    return b;
                  },
                  ProbedRecording{5.1, false}},
        ProbeCase{"headers_only", [](auto& d) { return recording(d, 0); }, ProbedRecording{0.0, false}},
        ProbeCase{"shorter_than_a_page_header",
                  [](auto&) { return std::vector<uint8_t>{'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
                  std::nullopt},
        ProbeCase{"only_pages_without_a_position", continued_only, std::nullopt},
        ProbeCase{"bad_checksum_on_the_last_page",
                  [](auto& d) {
                    auto b = recording(d, 300);
                    // One bit flipped inside the last packet leaves the page's length and header
                    // as they were; only the checksum can tell.
                    b[b.size() - 50] ^= 0x40;
                    return b;
                  },
                  ProbedRecording{5.1, false}},
        ProbeCase{"capture_pattern_inside_a_payload",
                  [](auto& d) {
                    std::vector<uint8_t> tricky(100, 0);
                    const std::vector<uint8_t> fake = {'O', 'g', 'g', 'S', 0, 4, 0, 0, 0, 0, 0, 0, 0, 1,
                                                       0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0};
                    // The fake header lies later in the file than the last page's real one, so a
                    // probe trusting the last pattern it meets would be misled. The right answer
                    // is still 3 × 20 ms.
                    std::copy(fake.begin(), fake.end(), tricky.end() - 40);
                    return recording(d, 3, true, tricky);
                  },
                  ProbedRecording{0.06, true}},
        ProbeCase{"a_large_file_is_read_from_its_tail",
                  [](auto& d) {
                    std::vector<uint8_t> b(1 << 20, 0);
                    auto r = recording(d, 300);
                    b.insert(b.end(), r.begin(), r.end());
                    return b;
                  },
                  ProbedRecording{6.0, true}},
        // A sealed stream followed by more than the tail of zeros: nothing in reach.
        ProbeCase{"pages_out_of_reach",
                  [](auto& d) {
                    auto b = recording(d, 300);
                    // The last kProbeTailBytes bytes are now all zeros, with the whole stream
                    // before them.
                    b.resize(b.size() + kProbeTailBytes, 0);
                    return b;
                  },
                  std::nullopt},
        ProbeCase{"empty", [](auto&) { return std::vector<uint8_t>{}; }, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Probe, AMissingFileIsAFailure) {
  TempFolder dir;
  auto got = probe_recording_file(dir / "nothing.ogg");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), system_message(not_found_code()));
}

}  // namespace
}  // namespace vesk::capture
