#include "common/file.h"

#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vesk {
namespace {

namespace fs = std::filesystem;

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vesk-file-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(FileLayer, WritesFlushesRenamesOverAndReadsBackAtAnOffset) {
  auto file = File::create(dir_ / "day.json.new", CreateMode::exclusive);
  ASSERT_TRUE(file) << file.failure().text();
  ASSERT_TRUE(file->write_all(std::string_view("hello, world")));
  ASSERT_TRUE(file->sync());
  ASSERT_TRUE(file->close());
  std::ofstream(dir_ / "day.json") << "old";
  ASSERT_TRUE(rename_over(dir_ / "day.json.new", dir_ / "day.json"));
  ASSERT_TRUE(sync_folder(dir_));
  EXPECT_EQ(read_all(dir_ / "day.json"), "hello, world");

  auto back = File::open_read(dir_ / "day.json");
  ASSERT_TRUE(back);
  uint8_t five[5] = {};
  auto n = back->read_at(five, 7);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(five), *n), "world");
  auto facts = back->facts();
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->kind, EntryKind::file);
  EXPECT_EQ(facts->size, 12u);

  auto entry = entry_facts(dir_ / "day.json");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, EntryKind::file);
  EXPECT_GT(entry->modified_ns, 0);
  auto names = folder_names(dir_);
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<fs::path>{"day.json"});
}

// The failures every module words from the layer: the system's code and message and the kind
// the module tells apart, for real refusals and for those a test makes the system give.
TEST_F(FileLayer, FailuresCarryTheSystemsCodeMessageAndKind) {
  std::ofstream(dir_ / "taken") << "x";
  std::ofstream(dir_ / "plain") << "x";
  fs::create_directories(dir_ / "locked");
  struct Case {
    const char* what;
    std::function<FileStatus()> call;
    FileErrorKind kind;
    int64_t code;  // 0: whatever the system answers
  };
  auto create = [](fs::path p, CreateMode m) -> FileStatus {
    auto f = File::create(p, m);
    if (!f) return std::move(f).take_error();
    return FileDone{};
  };
  const Case cases[] = {
      {"a name that exists", [&] { return create(dir_ / "taken", CreateMode::exclusive); }, FileErrorKind::exists, 0},
      {"a name that exists, as a folder", [&] { return make_folder(dir_ / "taken"); }, FileErrorKind::exists, 0},
      {"nothing there", [&]() -> FileStatus {
         auto f = File::open_read(dir_ / "absent");
         if (!f) return std::move(f).take_error();
         return FileDone{};
       }, FileErrorKind::not_found, 0},
#ifndef _WIN32
      // Windows answers "the path is not found" for a parent that is a file.
      {"a parent that is a file", [&] { return create(dir_ / "plain" / "child", CreateMode::truncate); },
       FileErrorKind::not_a_folder, 0},
#else
      {"a parent that is a file", [&] { return create(dir_ / "plain" / "child", CreateMode::truncate); },
       FileErrorKind::not_found, 0},
#endif
      {"a full disk", [&]() -> FileStatus {
         FileFault full(FileOp::write, dir_, disk_full_code());
         auto f = File::create(dir_ / "big", CreateMode::truncate);
         if (!f) return std::move(f).take_error();
         return f->write_all(std::string_view("more than fits"));
       }, FileErrorKind::disk_full, disk_full_code()},
      {"a folder that cannot be written", [&] {
         FileFault locked(FileOp::create, dir_ / "locked", access_denied_code());
         return create(dir_ / "locked" / "new", CreateMode::exclusive);
       }, FileErrorKind::access_denied, access_denied_code()},
      {"a folder that cannot be written, renamed into", [&] {
         FileFault locked(FileOp::rename, dir_ / "locked", access_denied_code());
         return rename_over(dir_ / "plain", dir_ / "locked" / "plain");
       }, FileErrorKind::access_denied, access_denied_code()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileStatus s = c.call();
    ASSERT_FALSE(s);
    const FileError& e = s.failure();
    EXPECT_EQ(e.kind, c.kind);
    if (c.code) {
      EXPECT_EQ(e.code, c.code);
    }
    EXPECT_EQ(e.message, system_message(e.code));
    EXPECT_FALSE(e.message.empty());
    EXPECT_EQ(e.text(), e.message + " (os error " + std::to_string(e.code) + ")");
  }
  // The refusals end with their FileFault: the same calls go through again.
  EXPECT_TRUE(create(dir_ / "locked" / "new", CreateMode::exclusive));
  EXPECT_FALSE(fs::exists(dir_ / "big") && fs::file_size(dir_ / "big") != 0);
}

// The system's own words, as a person reads them on each system.
TEST(FileLayerTexts, AreTheSystemsOwnMessages) {
#ifndef _WIN32
  EXPECT_EQ(system_error(disk_full_code()).text(), "No space left on device (os error 28)");
  EXPECT_EQ(system_error(access_denied_code()).text(), "Permission denied (os error 13)");
  EXPECT_EQ(system_error(ENOTDIR).text(), "Not a directory (os error 20)");
#else
  EXPECT_EQ(system_error(disk_full_code()).text(), "There is not enough space on the disk. (os error 112)");
  EXPECT_EQ(system_error(access_denied_code()).text(), "Access is denied. (os error 5)");
  EXPECT_EQ(system_error(3).text(), "The system cannot find the path specified. (os error 3)");
#endif
}

#ifndef _WIN32
// Windows gives new files the profile's own access list; here the modes are ours to set.
TEST_F(FileLayer, FilesAndFoldersArePrivate) {
  ::umask(022);
  ASSERT_TRUE(make_folder(dir_ / "mine"));
  std::ofstream(dir_ / "old") << "left by an earlier run";
  fs::permissions(dir_ / "old", fs::perms(0644));
  ASSERT_TRUE(File::create(dir_ / "new", CreateMode::exclusive));
  ASSERT_TRUE(File::create(dir_ / "old", CreateMode::truncate));
  EXPECT_EQ(fs::status(dir_ / "mine").permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(dir_ / "new").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(dir_ / "old").permissions(), fs::perms(0600));
}

TEST_F(FileLayer, ALinkIsSeenAndRefusedWhenAsked) {
  std::ofstream(dir_ / "target") << "x";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  auto link = entry_facts(dir_ / "link");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->kind, EntryKind::link);
  EXPECT_EQ(followed_facts(dir_ / "link")->kind, EntryKind::file);
  auto refused = File::open_read(dir_ / "link", OpenOptions{.no_follow = true});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure().kind, FileErrorKind::too_many_links);
}
#endif

TEST(PathText, RoundTripsUtf8) {
  const std::string name = "Besprechung \xC3\xA4\xE2\x80\x94\xF0\x9F\x8E\x99.ogg";
  EXPECT_EQ(path_text(path_from_text(name)), name);
#ifndef _WIN32
  // Here a name is bytes, and bytes that are not UTF-8 name the same file again.
  EXPECT_EQ(path_text(path_from_text("a\xFF" "b")), "a\xFF" "b");
#else
  EXPECT_EQ(path_text(path_from_text("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
#endif
}

}  // namespace
}  // namespace vesk
