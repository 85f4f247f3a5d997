// The imports folder: its making and failure texts, the sweep of old imports by their
// last-write time, the extension a chosen file is judged by, the import names, and
// discard_import deleting only a file directly inside.
#include "transfer/pick.h"

#include <gtest/gtest.h>

#include "tests/file_modes.h"
#include "tests/system_kit.h"
#include "tests/transfer/links.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <winerror.h>
#endif

#include <fstream>
#include <regex>
#include <set>

namespace vesk::transfer {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Checks the imports folder on a real disk: each test gets a fresh scratch folder, lets
// imports_folder make the folder inside it, lays out files, folders or links, and then looks at
// what is left. The sweep and the discard report little about what they deleted, so the proof is
// the state of the disk afterwards. Ages are set by hand against a fixed `now`, which keeps the
// sweep tests free of the real clock. The tests of extensions and random names need no disk and
// stand outside the fixture.
class Imports : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = testing::make_temp_folder("vesk-imports-");
    ASSERT_FALSE(scratch_.empty());
    // Only named, not made, so imports_folder has to create this level as well as its own.
    data_ = scratch_ / "data";
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a file that cannot be deleted does not
    // fail the test.
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }
  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << "x";
  }
  // Looks at the entry itself, so a link counts as there even when its target is gone.
  static bool there(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }
  fs::path scratch_, data_;
};

TEST_F(Imports, TheFolderIsMadePrivateOrItsFailureNamed) {
  auto folder = imports_folder(data_);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, data_ / "imports");
  if (testing::kModesKept) {
    EXPECT_EQ(fs::status(*folder).permissions(), fs::perms::owner_all);
  }
  EXPECT_TRUE(imports_folder(data_));  // already there

  // The opening "no local data folder: " is replaced by another one and only the reason is kept. A
  // text without that opening, like "cause" further down, is kept whole.
  EXPECT_EQ(imports_folder(Result<fs::path>(fail("no local data folder: HOME is not set"))).error(),
            "no data folder for \xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA: HOME is not set");

  // A file where the folder should be.
  touch(scratch_ / "flat" / "imports");
#ifndef _WIN32
  const std::string taken = "File exists (os error 17)";
#else
  const std::string taken = system_error(ERROR_ALREADY_EXISTS).text();
#endif
  EXPECT_EQ(imports_folder(scratch_ / "flat").error(), (scratch_ / "flat" / "imports").string() + ": " + taken);
  // A file where the data folder should be.
  touch(scratch_ / "plain");
  // The parent is a plain file here, yet the message still names the imports path.
  EXPECT_EQ(imports_folder(scratch_ / "plain").error(),
            (scratch_ / "plain" / "imports").string() + ": " + not_a_folder_error().text());
}

using testing::set_written;

TEST_F(Imports, TheSweepRemovesOnlyFilesOlderThanTwoDays) {
  const fs::path folder = *imports_folder(data_);
  // The quarter second matters: cut to whole seconds, the entries aged 172800 s and one nanosecond
  // more would have the same write time, and the sweep could not tell them apart.
  const std::chrono::nanoseconds now = 1'800'000'000s + 250ms;
  struct Entry {
    std::string name;
    std::chrono::nanoseconds age;
    bool removed;
  };
  // Two days are 172800 s, and a file of exactly that age stays. A write time after `now` gives a
  // negative age, which must not be taken for a large one. The .part entry shows that the name
  // does not matter.
  const Entry entries[] = {
      {"exactly.m4a", 172800s, false},
      {"half-more.m4a", 172800s + 500ms, true},
      {"one-ns-more.m4a", 172800s + 1ns, true},
      {"young.m4a", 3600s, false},
      {"future.m4a", -1s, false},
      {"left.part", 172801s, true},
  };
  for (const Entry& e : entries) {
    touch(folder / e.name);
    // Has to follow the touch, since writing the file sets its time to the present.
    set_written(folder / e.name, now - e.age);
  }
  fs::create_directory(folder / "old-folder");
  // Older than the limit by far, so it stays only because it is a folder.
  set_written(folder / "old-folder", now - 400000s);

  sweep_imports(folder, now);
  for (const Entry& e : entries) EXPECT_EQ(there(folder / e.name), !e.removed) << e.name;
  EXPECT_TRUE(there(folder / "old-folder"));

  sweep_imports(scratch_ / "no-such-folder", now);  // nothing to list: nothing happens
}

TEST_F(Imports, TheSweepLeavesAnOldLinkAndWhatItNames) {
  const fs::path folder = *imports_folder(data_);
  const std::chrono::nanoseconds now = 1'800'000'000s;
  touch(scratch_ / "target.m4a");
  testing::make_link(scratch_ / "target.m4a", folder / "old-link.m4a");
  // Both the link and its target are made old, so neither can be spared for its age.
  set_written(folder / "old-link.m4a", now - 400000s);
  set_written(scratch_ / "target.m4a", now - 400000s);
  sweep_imports(folder, now);
  EXPECT_TRUE(there(folder / "old-link.m4a"));
  EXPECT_TRUE(there(scratch_ / "target.m4a"));
}

TEST(FileExtension, IsTheLowerCasedTextAfterTheLastDot) {
  const std::pair<std::string, std::string> rows[] = {
      {"Talk.MP4", "mp4"},  {"talk", ""},          {".mp4", ""},
      {"a.", ""},           {"..mp4", "mp4"},      {"a.b.Mov", "mov"},
      {"..", ""},           {"", ""},              {"x.ÉCRAN", "écran"},
      {"x.ΣΑΣ", "σας"},     {"x.İ", "i\xCC\x87"},  {"x.\xFFMP4", "\xEF\xBF\xBDmp4"},
  };
  for (const auto& [name, extension] : rows) EXPECT_EQ(file_extension(name), extension) << name;
}

TEST(RandomImportName, Is24LowerCaseHexDigitsAndTheSuffix) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string name = random_import_name();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{24}\\.m4a"))) << name;
    seen.insert(name);
  }
  // 24 hex digits are 96 bits, so a repeat among 64 names would point to the generator and not to
  // chance.
  EXPECT_EQ(seen.size(), 64u);
}

TEST_F(Imports, DiscardImportDeletesOnlyAFileDirectlyInside) {
  const fs::path folder = *imports_folder(data_);
  touch(scratch_ / "outside.m4a");
  touch(folder / "sub" / "deeper.m4a");
  // Each answers null and deletes nothing.
  for (const fs::path& path : {scratch_ / "outside.m4a", folder / "sub" / "deeper.m4a", folder, folder / "sub",
                               folder / "missing.m4a", folder / ".." / "imports"}) {
    // True means only that the call gave no error; that nothing was deleted is checked after the
    // loop.
    EXPECT_TRUE(discard_import(data_, path.string())) << path;
  }
  EXPECT_TRUE(there(scratch_ / "outside.m4a"));
  EXPECT_TRUE(there(folder / "sub" / "deeper.m4a"));
  EXPECT_TRUE(there(folder));

  // Unusual forms of a file directly inside are that file.
  touch(folder / "a.m4a");
  const testing::InFolder in_data(data_);  // on the drive of the files
  // The data folder is the working folder now, so the path passed is relative to it and must be
  // resolved before it is compared with the imports folder.
  EXPECT_TRUE(discard_import(data_, fs::relative(folder / "a.m4a", fs::current_path()).string()));
  EXPECT_FALSE(there(folder / "a.m4a"));
  touch(folder / "b.m4a");
  // `sub` still exists from above, so the way through it and back can be walked on disk.
  EXPECT_TRUE(discard_import(data_, (folder / "sub" / ".." / "b.m4a").string()));
  EXPECT_FALSE(there(folder / "b.m4a"));

  // The imports folder is made when it is missing, and its failure is the answer.
  fs::remove_all(folder);
  EXPECT_TRUE(discard_import(data_, (folder / "c.m4a").string()));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(discard_import(Result<fs::path>(fail("cause")), "x").error(),
            "no data folder for \xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA: cause");
}

TEST_F(Imports, DiscardImportLeavesALinkAndWhatItNames) {
  const fs::path folder = *imports_folder(data_);
  touch(scratch_ / "outside.m4a");
  testing::make_link(scratch_ / "outside.m4a", folder / "link.m4a");
  // The link lies directly inside, so its place would allow the deletion; being a link is what
  // spares it.
  EXPECT_TRUE(discard_import(data_, (folder / "link.m4a").string()));
  EXPECT_TRUE(there(folder / "link.m4a"));
  EXPECT_TRUE(there(scratch_ / "outside.m4a"));
}

}  // namespace
}  // namespace vesk::transfer
