#include "common/file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>

#ifndef _WIN32
#include <fcntl.h>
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

// Appends from two openers land one after the other, never over each other, and a new file
// is made only when asked and only when the name is free.
TEST_F(FileLayer, AppendsGoToTheEndForEveryOpener) {
  const fs::path log = dir_ / "history.jsonl";
  EXPECT_EQ(File::open_append(log, false).failure().kind, FileErrorKind::not_found);
  auto first = File::open_append(log, true);
  ASSERT_TRUE(first) << first.failure().text();
  EXPECT_EQ(File::open_append(log, true).failure().kind, FileErrorKind::exists);
  auto second = File::open_append(log, false);
  ASSERT_TRUE(second) << second.failure().text();
  ASSERT_TRUE(first->write_all(std::string_view("one\n")));
  ASSERT_TRUE(second->write_all(std::string_view("two\n")));
  ASSERT_TRUE(first->write_all(std::string_view("three\n")));
  ASSERT_TRUE(second->sync());
  uint8_t last = 0;
  auto n = second->read_at(std::span<uint8_t>(&last, 1), 13);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(last, '\n');
  EXPECT_EQ(read_all(log), "one\ntwo\nthree\n");
}

// An open file names the file it holds, links resolved, as its path does.
TEST_F(FileLayer, AnOpenFileKnowsItsRealPath) {
  std::ofstream(dir_ / "kept") << "x";
  auto resolved_dir = real_path(dir_);
  ASSERT_TRUE(resolved_dir) << resolved_dir.failure().text();
  auto file = File::open_read(dir_ / "kept");
  ASSERT_TRUE(file);
  auto held = file->real_path();
  ASSERT_TRUE(held) << held.failure().text();
  EXPECT_EQ(*held, *resolved_dir / "kept");
  EXPECT_EQ(*real_path(dir_ / "kept"), *held);
  EXPECT_EQ(real_path(dir_ / "absent").failure().kind, FileErrorKind::not_found);
}

// ... and where it is now, not the path it was opened by.
TEST_F(FileLayer, AnOpenFileFollowsARename) {
  std::ofstream(dir_ / "before") << "x";
  auto file = File::open_read(dir_ / "before");
  ASSERT_TRUE(file);
  ASSERT_TRUE(rename_over(dir_ / "before", dir_ / "after"));
  auto now = file->real_path();
  ASSERT_TRUE(now) << now.failure().text();
  EXPECT_EQ(*now, *real_path(dir_ / "after"));
}

// A folder held open: names are looked at and removed in it, a name is one component, and a
// folder is removed only as a folder and a file only as a file.
TEST_F(FileLayer, AnOpenFolderListsLooksAtAndRemovesItsNames) {
  fs::create_directories(dir_ / "segments" / "inner");
  std::ofstream(dir_ / "segments" / "piece") << "abc";
  auto folder = Folder::open(dir_ / "segments");
  ASSERT_TRUE(folder) << folder.failure().text();
  auto names = folder->names();
  ASSERT_TRUE(names);
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<fs::path>{"inner", "piece"}));
  EXPECT_EQ(folder->names()->size(), 2u);  // a second listing starts over
  EXPECT_EQ(folder->entry_facts("piece")->kind, EntryKind::file);
  EXPECT_EQ(folder->entry_facts("piece")->size, 3u);
  EXPECT_EQ(folder->entry_facts("inner")->kind, EntryKind::folder);
  EXPECT_EQ(folder->entry_facts("absent").failure().kind, FileErrorKind::not_found);
  for (const char* bad : {"", ".", "..", "inner/x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(folder->remove_file(bad));
    EXPECT_FALSE(folder->open_folder(bad));
  }
  EXPECT_FALSE(folder->remove_file("inner"));
  EXPECT_FALSE(folder->remove_folder("piece"));
  {
    auto inner = folder->open_folder("inner");
    ASSERT_TRUE(inner) << inner.failure().text();
    EXPECT_TRUE(inner->names()->empty());
  }
  EXPECT_TRUE(folder->remove_folder("inner"));
  EXPECT_TRUE(folder->remove_file("piece"));
  EXPECT_EQ(folder->remove_file("piece").failure().kind, FileErrorKind::not_found);
  EXPECT_TRUE(fs::is_empty(dir_ / "segments"));
  EXPECT_EQ(Folder::open(dir_ / "absent").failure().kind, FileErrorKind::not_found);
  std::ofstream(dir_ / "plain") << "x";
  EXPECT_EQ(Folder::open(dir_ / "plain").failure().kind, FileErrorKind::not_a_folder);
}

#ifndef _WIN32
// A link is removed as a link, never followed into, whether it names a file or a folder.
TEST_F(FileLayer, AnOpenFolderNeverFollowsALink) {
  fs::create_directories(dir_ / "held");
  fs::create_directories(dir_ / "elsewhere");
  std::ofstream(dir_ / "elsewhere" / "keep") << "x";
  fs::create_symlink(dir_ / "elsewhere", dir_ / "held" / "to-folder");
  fs::create_symlink(dir_ / "elsewhere" / "keep", dir_ / "held" / "to-file");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "link-to-folder");
  EXPECT_EQ(Folder::open(dir_ / "link-to-folder").failure().kind, FileErrorKind::too_many_links);
  auto held = Folder::open(dir_ / "held");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->entry_facts("to-folder")->kind, EntryKind::link);
  EXPECT_EQ(held->open_folder("to-folder").failure().kind, FileErrorKind::too_many_links);
  EXPECT_TRUE(held->remove_file("to-folder"));
  EXPECT_TRUE(held->remove_file("to-file"));
  EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / "keep"));
  EXPECT_TRUE(fs::is_empty(dir_ / "held"));
  // A path through a link resolves to where it leads.
  EXPECT_EQ(*real_path(dir_ / "link-to-folder" / "keep"), *real_path(dir_ / "elsewhere" / "keep"));
}

// A pipe opens at once with no_wait; its reads then answer at once with nothing to read, and
// wait for the writer again once no_wait is cleared.
TEST_F(FileLayer, NoWaitIsClearedAfterTheOpen) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  auto pipe = File::open_read(dir_ / "pipe", OpenOptions{.no_wait = true});
  ASSERT_TRUE(pipe) << pipe.failure().text();
  EXPECT_EQ(pipe->facts()->kind, EntryKind::other);
  const int writer = ::open((dir_ / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  uint8_t byte = 0;
  EXPECT_EQ(pipe->read(std::span<uint8_t>(&byte, 1)).failure().code, EAGAIN);
  ASSERT_TRUE(pipe->clear_no_wait());
  std::promise<void> reading;
  auto got = std::async(std::launch::async, [&] {
    reading.set_value();
    return pipe->read(std::span<uint8_t>(&byte, 1));
  });
  reading.get_future().wait();
  ASSERT_EQ(::write(writer, "x", 1), 1);
  ::close(writer);
  auto n = got.get();
  ASSERT_TRUE(n) << n.failure().text();
  EXPECT_EQ(*n, 1u);
  EXPECT_EQ(byte, 'x');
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
