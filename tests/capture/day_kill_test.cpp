// The day must survive a kill at any write: a scripted day runs in a child program that is
// killed at its k-th file call that changes the disk, for k = 1, 2, … until the script runs
// through, and each time a fresh run opens what was left.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/day.h"
#include "tests/capture/child_run.h"
#include "tests/capture/day_track_files.h"
#include "tests/capture/track_files.h"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The child's exit code (platform::kKilledExit when it was killed), -1 when it did not start.
int run_child(const std::vector<std::string>& args) {
  const testing::ChildRun run = testing::run_child(VESK_DAY_KILL_DAY, args);
  if (!run.started) ADD_FAILURE() << "the child did not start: " << run.failure;
  return run.started ? run.exit_code : -1;
}

// How many files below `folder` hold exactly `bytes`.
int copies_of(const fs::path& folder, const std::vector<uint8_t>& bytes) {
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file() && e.file_size() == bytes.size() && testing::read_bytes(e.path()) == bytes) ++n;
  return n;
}

TEST(DayKill, EveryWriteLeavesADayThatOpensWhole) {
  TempFolder originals;
  std::vector<std::vector<uint8_t>> pieces;
  for (int n = 0; n < 5; ++n) {
    const fs::path path = originals / (std::to_string(n) + ".ogg");
    ASSERT_TRUE(testing::write_tone_piece(path, 0.4 + 0.2 * n, 200 + 100 * n));
    pieces.push_back(testing::read_bytes(path));
  }

  int kills = 0;
  bool whole = false;
  for (int k = 1; k <= 1000 && !whole; ++k) {
    SCOPED_TRACE(k);
    TempFolder dir;
    const fs::path folder = dir / "allday";
    fs::create_directories(folder / "pieces");
    for (int n = 0; n < 5; ++n) testing::write_bytes(folder / "pieces" / (std::to_string(n) + ".ogg"), pieces[n]);

    const int status = run_child({"day", path_text(folder), std::to_string(k)});
    if (status == platform::kKilledExit) {
      ++kills;
    } else {
      ASSERT_EQ(status, 0);
      whole = true;
    }
    const int opened = run_child({"open", path_text(folder)});
    ASSERT_EQ(opened, 0);

    for (const auto& e : fs::directory_iterator(folder))
      EXPECT_FALSE(e.path().filename().string().starts_with("day.json.bad-")) << e.path();
    // Piece 0 is the held piece the script disposes of; every other is in exactly one place.
    for (int n = 1; n < 5; ++n) EXPECT_EQ(copies_of(folder, pieces[n]), 1) << "piece " << n;

    const auto bytes = testing::read_bytes(folder / "day.json");
    auto journal = read_journal(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(journal.ok()) << journal.error();
    EXPECT_TRUE(journal->day.faults.empty()) << journal->day.faults.front();
    EXPECT_FALSE(journal->day.running);
    for (const Meeting& m : journal->plan.closed) {
      if (fs::exists(folder / "meetings" / (m.id + ".ogg"))) {
        EXPECT_TRUE(m.placed) << m.id;
      }
    }
  }
  EXPECT_TRUE(whole);
  EXPECT_GT(kills, 50);
}

}  // namespace
}  // namespace vesk::capture
