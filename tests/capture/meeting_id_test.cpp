// Meeting ids from the random device and from the hashed fallback.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>

#include "capture/meeting_id.h"
#include "tests/capture/track_files.h"

namespace vesk::capture {
namespace {

TEST(MeetingIds, EveryRoadGivesDistinctVersionFourIds) {
  testing::TempFolder temp;
  const auto empty = temp / "empty";
  testing::write_bytes(empty, {});
  // One byte short of an id. If these constant bytes were used in spite of that, the second id
  // would repeat the first and the set below would catch it.
  testing::write_bytes(temp / "short", std::vector<uint8_t>(15, 0xab));
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

  struct Road {
    std::string name;
    std::function<std::string()> mint;
  };
  const std::vector<Road> roads = {
      {"the device", [] { return mint_meeting_id(); }},
      {"no device", [&] { return mint_meeting_id_from(temp / "missing"); }},
      {"an empty device", [&] { return mint_meeting_id_from(empty); }},
      {"a device that ends early", [&] { return mint_meeting_id_from(temp / "short"); }},
  };
  // Shared by the four roads, so the 40,000 ids must differ across roads as well as within one.
  std::set<std::string> seen;
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    for (int k = 0; k < 10'000; ++k) {
      const std::string id = road.mint();
      ASSERT_TRUE(std::regex_match(id, shape)) << id;
      ASSERT_TRUE(seen.insert(id).second) << "twice: " << id;
    }
  }
}

TEST(MeetingIds, TheDevicesBytesAreTheId) {
  testing::TempFolder temp;
  // An id keeps the bytes but for the version and variant bits: byte 6 turns from ff into 4f and
  // byte 8 from ff into bf. From zeros the same two become 40 and 80, so the two files show both
  // the bits that are set and those that are cleared.
  std::vector<uint8_t> bytes(16, 0xff);
  bytes.push_back(0x00);  // more than 16 bytes: only the first 16 count
  testing::write_bytes(temp / "ones", bytes);
  EXPECT_EQ(mint_meeting_id_from(temp / "ones"), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  testing::write_bytes(temp / "zeros", std::vector<uint8_t>(16, 0));
  EXPECT_EQ(mint_meeting_id_from(temp / "zeros"), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace vesk::capture
