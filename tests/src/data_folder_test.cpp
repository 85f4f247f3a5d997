// The data folder: made private with its recordings folder, and one that cannot be used is
// refused with the reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/app/data_folder.h"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one test, removed with its content at the end. The process id and test
// name keep parallel runs apart; current_test_info() is null outside a running test, so make it
// only inside one.
struct Temp {
  fs::path dir = fs::temp_directory_path() / ("vesk-data-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  Temp() { fs::create_directories(dir); }
  ~Temp() { fs::remove_all(dir); }
};

// The mask drops the set-id and sticky bits, leaving the nine that are compared with owner_all,
// 0700.
fs::perms mode(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

TEST(DataFolder, IsMadePrivateWithItsRecordingsFolder) {
  Temp t;
  // Neither "fresh" nor the folder below it exists yet, so the parents are made too.
  ASSERT_TRUE(prepare_data_folder(t.dir / "fresh" / "io.vesk"));
  EXPECT_EQ(mode(t.dir / "fresh" / "io.vesk"), fs::perms::owner_all);
  EXPECT_EQ(mode(t.dir / "fresh" / "io.vesk" / "recordings"), fs::perms::owner_all);
  // One left open by an earlier run is closed.
  fs::create_directories(t.dir / "open" / "recordings");
  // create_directories is subject to the umask; setting the mode outright makes both folders open
  // to everyone whatever the umask is.
  fs::permissions(t.dir / "open", fs::perms::all);
  fs::permissions(t.dir / "open" / "recordings", fs::perms::all);
  ASSERT_TRUE(prepare_data_folder(t.dir / "open"));
  EXPECT_EQ(mode(t.dir / "open"), fs::perms::owner_all);
  EXPECT_EQ(mode(t.dir / "open" / "recordings"), fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(t.dir / "open" / "recordings"));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.dir / "open"), fs::directory_iterator()), 1);  // no probe left
}

TEST(DataFolder, OneThatCannotBeUsedIsRefusedWithTheReason) {
  Temp t;
  std::ofstream(t.dir / "a-file") << "x";
  struct Row {
    fs::path dir;
    std::string reason;
  };
  // Reasons are matched as part of the message. The /proc row fails for root as well, which a
  // folder merely lacking permissions would not.
  const Row rows[] = {
      {t.dir / "a-file", "it is not a folder"},
      {t.dir / "a-file" / "below", "Not a directory"},
      {"/proc/vesk-data", "No such file or directory"},
      {t.dir / std::string(300, 'x'), "File name too long"},
      {"relative/io.vesk", "it is not an absolute path"},
  };
  for (const auto& r : rows) {
    auto prepared = prepare_data_folder(r.dir);
    ASSERT_FALSE(prepared) << r.dir;
    EXPECT_NE(prepared.error().find(r.reason), std::string::npos) << r.dir << ": " << prepared.error();
  }
  setenv("VESK_DATA_DIR", (t.dir / "a-file").c_str(), 1);
  auto usable = usable_data_dir("io.vesk");
  // Unset before the first assertion, since a failing ASSERT returns at once and would leave the
  // variable to later tests.
  unsetenv("VESK_DATA_DIR");
  ASSERT_FALSE(usable);
  EXPECT_EQ(usable.error(), "the data folder " + (t.dir / "a-file").string() + " cannot be used: it is not a folder");
  EXPECT_NE(data_folder_off_line(usable.error()).find("placement"), std::string::npos);
}

}  // namespace
}  // namespace vesk::app
