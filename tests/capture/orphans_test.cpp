// The orphan inventory and the closing-files list it leans on.
#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

#include "capture/closing_files.h"
#include "capture/orphans.h"
#include "capture/track.h"
#include "tests/capture/track_files.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;
using Time = std::chrono::system_clock::time_point;

// A fixed time in whole seconds makes file ages and the expected numbers exact.
const Time kNow = Time(std::chrono::seconds(1'800'000'000));

// A link's own time is never read: the listing leaves links out.
void set_mtime(const std::filesystem::path& path, Time t) {
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(testing::set_modified_time(path, t)) << path_text(path);
}

void sealed_recording(const std::filesystem::path& path, int packets) {
  auto w = create_track_file(path);
  ASSERT_TRUE(w.ok());
  // Packet k ends at sample 960 * k. At the 48 kHz of Opus positions that is 20 ms each, so 150
  // packets make 3 s.
  for (int k = 1; k <= packets; ++k) ASSERT_TRUE(w->write_opus_packet(std::vector<uint8_t>(50, 1), 960 * uint64_t(k)).ok());
  ASSERT_TRUE(w->flush_track(960 * uint64_t(packets)).ok());
}

// Each file here tests one reason to be left out. A held or young file is missing from `files` but
// stays in the inventory, while the upper-case extension, the folder, the link and the text file
// appear in neither.
TEST(OrphanRecordings, ListsOnlyOldPlainOggFilesThatNoCaptureHolds) {
  TempFolder dir;
  const auto at = [&](const char* name) { return path_text(dir / name); };
  sealed_recording(dir / "a.ogg", 150);  // 3 s, sealed
  testing::write_bytes(dir / "B.OGG", {1});
  std::filesystem::create_directory(dir / "dir.ogg");
  // Where the system makes no link (Wine), the listing is checked without one.
  const bool linked = testing::make_file_link(dir / "a.ogg", dir / "l.ogg");
  if (!linked) std::cout << "the system made no link: the listing is checked without one\n";
  testing::write_bytes(dir / "run.ogg", {});
  testing::write_bytes(dir / "young.ogg", {});
  testing::write_bytes(dir / "notes.txt", {});
  for (const char* name : {"a.ogg", "B.OGG", "dir.ogg", "run.ogg", "notes.txt"})
    set_mtime(dir / name, kNow - 60s);
  // Must come after the loop, which stamps a.ogg as well. The quarter second shows that
  // `modifiedAt` keeps fractions: 1,800,000,000 - 60 + 0.25.
  set_mtime(dir / "a.ogg", kNow - 60s + 250ms);
  // At 3500 ms old this file is 6500 ms short of ten seconds, and the retry adds one more: 6501.
  set_mtime(dir / "young.ogg", kNow - 3500ms);

  // The running file comes from the capture, the closing one from the list.
  ClosingFiles closing;
  // The held path is made by the same `at` as the expected ones, so it has the form the listing
  // compares with.
  closing.hold_closing_file(at("run.ogg"));
  std::vector<std::string> live = closing.copy();
  auto got = orphan_recordings(dir.path(), live, kNow);
  ASSERT_TRUE(got.ok()) << got.error();

  const auto bytes = std::filesystem::file_size(dir / "a.ogg");
  // The outer braces after "files" make an array and the next pair its single object. The
  // comparison is on dumped text, so the order of the keys counts too.
  ordered_json expected = {
      {"files",
       {{{"path", at("a.ogg")},
         {"name", "a"},
         {"bytes", bytes},
         {"modifiedAt", 1'799'999'940.25},
         {"durationSec", 3.0},
         {"sealed", true}}}},
      {"inventory", {at("a.ogg"), at("run.ogg"), at("young.ogg")}},
      {"retryInMs", 6501}};
  EXPECT_EQ(to_json(*got).dump(), expected.dump());
}

struct AgeCase {
  // Also used as the test's name, so it may hold only letters, digits and underscores and must
  // differ from the others.
  const char* name;
  std::vector<std::chrono::milliseconds> ages;  // negative: last written in the future
  size_t listed;
  // Empty when no file is waiting to grow old enough.
  std::optional<uint64_t> retry;
};
// GoogleTest finds this by argument type and prints the case by name in its messages.
void PrintTo(const AgeCase& c, std::ostream* out) { *out << c.name; }

class OrphanAges : public ::testing::TestWithParam<AgeCase> {};

// The expected wait follows the youngest waiting file. Ages of 2000 and 8000 ms give 10000 - 2000
// + 1 = 8001, by which time both files are old enough.
TEST_P(OrphanAges, YoungFilesWaitUntilTheOldestOfThemIsTenSeconds) {
  TempFolder dir;
  const auto& c = GetParam();
  for (size_t i = 0; i < c.ages.size(); ++i) {
    const auto path = dir / (std::to_string(i) + ".ogg");
    testing::write_bytes(path, {});
    set_mtime(path, kNow - c.ages[i]);
  }
  auto got = orphan_recordings(dir.path(), {}, kNow);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->files.size(), c.listed);
  // Age does not matter for the inventory: young files and those dated in the future are counted
  // as well.
  EXPECT_EQ(got->inventory.size(), c.ages.size());
  EXPECT_EQ(got->retry_in_ms, c.retry);
  for (const auto& f : got->files) {
    EXPECT_FALSE(f.duration_sec.has_value());  // empty files hold no page
    EXPECT_FALSE(f.sealed);
  }
}

// The limit includes ten seconds itself: 10000 ms is listed, while 9999 ms waits 2 ms. A time in
// the future counts as age zero, so 5 s ahead gives 10001 and not 15001.
INSTANTIATE_TEST_SUITE_P(OrphanRecordings, OrphanAges,
                         ::testing::Values(AgeCase{"three_and_a_half_seconds", {3500ms}, 0, 6501},
                                           AgeCase{"two_and_eight_seconds", {2000ms, 8000ms}, 0, 8001},
                                           AgeCase{"exactly_ten_seconds", {10000ms}, 1, std::nullopt},
                                           AgeCase{"a_hair_under_ten", {9999ms}, 0, 2},
                                           AgeCase{"in_the_future", {-5000ms}, 0, 10001},
                                           AgeCase{"old_and_young", {60000ms, 1000ms}, 1, 9001}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrphanRecordings, SortsByNameBytesAndKeepsUnreadableNamesOutOfFiles) {
  TempFolder dir;
  // A name that is no text: bytes that are not UTF-8 here, a lone surrogate on Windows.
#ifdef _WIN32
  const std::filesystem::path unreadable(L"\xD800.ogg");
#else
  // The byte 0xFF occurs nowhere in valid UTF-8.
  const std::filesystem::path unreadable("\xff.ogg");
#endif
  // Wine keeps its names as UTF-8 and so cannot hold a lone surrogate: there the listing is
  // checked without it.
  const bool unreadable_made = bool(File::create(dir.path() / unreadable, CreateMode::exclusive));
  if (unreadable_made) set_mtime(dir.path() / unreadable, kNow - 1h);
  else std::cout << "the system keeps no name that is not text: the listing is checked without one\n";
  // A name beyond ASCII is text too, and found under the path the listing answers.
  const std::filesystem::path accented = path_from_text("r\xC3\xA9union.ogg");
  testing::write_bytes(dir.path() / accented, {});
  set_mtime(dir.path() / accented, kNow - 1h);
  // The two numbered files are made in the wrong order, so the sorting has work to do. The names
  // ".ogg" and "x.ogg.part" are expected in neither list, as their extension is not ".ogg".
  for (const char* name : {"1700000000010.ogg", "1700000000002.ogg", "b.ogg", "ab.ogg", "a.ogg", ".ogg", "x.ogg.part"}) {
    testing::write_bytes(dir / name, {});
    set_mtime(dir / name, kNow - 1h);
  }
  auto got = orphan_recordings(dir.path(), {}, kNow);
  ASSERT_TRUE(got.ok());
  const auto at = [&](const char* name) { return path_text(dir / name); };
  std::vector<std::string> inventory{at("1700000000002.ogg"), at("1700000000010.ogg"), at("a.ogg"), at("ab.ogg"),
                                     at("b.ogg"), path_text(dir.path() / accented)};
  // The replacement character stands where the name is no text, so this path does not lead back to
  // the file. Its first byte, 0xEF, sorts after every ASCII letter and puts it last.
  if (unreadable_made) inventory.push_back(path_text(dir.path() / path_from_text("\xEF\xBF\xBD.ogg")));
  EXPECT_EQ(got->inventory, inventory);
  std::vector<std::string> names;
  for (const auto& f : got->files) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"1700000000002", "1700000000010", "a", "ab", "b", "r\xC3\xA9union"}));
}

TEST(OrphanRecordings, AnEmptyFolderAnswersNothingAndAMissingOneFails) {
  TempFolder dir;
  auto empty = orphan_recordings(dir.path(), {}, kNow);
  ASSERT_TRUE(empty.ok());
  // Empty lists are written as arrays and a missing retry as null, so the keys are there in every
  // answer.
  EXPECT_EQ(to_json(*empty).dump(), R"({"files":[],"inventory":[],"retryInMs":null})");
  auto missing = orphan_recordings(dir / "gone", {}, kNow);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), testing::said(testing::folder_missing_code()));
}

TEST(ClosingFiles, ForgetsTheFirstEqualEntryAndKeepsTheOrder) {
  ClosingFiles list;
  for (const char* p : {"/r/1.ogg", "/r/2.ogg", "/r/1.ogg", "/r/3.ogg"}) list.hold_closing_file(p);
  list.forget_capture_files("/r/1.ogg");
  // Only the first of the two equal entries goes, so a path held twice needs forgetting twice.
  EXPECT_EQ(list.copy(), (std::vector<std::string>{"/r/2.ogg", "/r/1.ogg", "/r/3.ogg"}));
  // Paths are compared exactly: a difference in case matches nothing, and an unknown path leaves
  // the list as it was.
  list.forget_capture_files("/r/1.OGG");
  list.forget_capture_files("/r/9.ogg");
  EXPECT_EQ(list.copy(), (std::vector<std::string>{"/r/2.ogg", "/r/1.ogg", "/r/3.ogg"}));
}

TEST(ClosingFiles, APoisonedListIsLeftAloneAndReadsEmpty) {
  ClosingFiles list;
  list.hold_closing_file("/r/1.ogg");
  try {
    // The guard needs a name so that it lives until the throw. Its release while the exception
    // unwinds is what poisons the lock.
    auto held = list.guarded().lock();
    throw std::runtime_error("a stop failed half way");
  } catch (const std::runtime_error&) {
  }
  list.forget_capture_files("/r/1.ogg");
  list.hold_closing_file("/r/2.ogg");
  EXPECT_TRUE(list.copy().empty());
  // Reading past the poison shows that neither call changed the list: the first path is still
  // there and the second was not added.
  EXPECT_EQ(*list.guarded().lock_ignoring_poison(), (std::vector<std::string>{"/r/1.ogg"}));
}

// This list is shared by the whole process, so the test relies on others leaving it empty and
// removes its own entry at the end.
TEST(ClosingFiles, TheProcessListStartsEmpty) {
  EXPECT_TRUE(closing_files().copy().empty());
  hold_closing_file("/r/x.ogg");
  EXPECT_EQ(closing_files().copy(), std::vector<std::string>{"/r/x.ogg"});
  forget_capture_files("/r/x.ogg");
  EXPECT_TRUE(closing_files().copy().empty());
}

}  // namespace
}  // namespace vesk::capture
