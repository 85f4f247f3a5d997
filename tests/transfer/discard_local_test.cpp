// Deleting a kept recording: the pieces folder first, the file second, missing things as
// deleted, the home-folder fallback for the file, and nothing touched outside the recordings
// folder or through a link.
#include "transfer/discard.h"

#include <gtest/gtest.h>

#include "tests/file_modes.h"
#include "tests/system_kit.h"
#include "tests/transfer/links.h"
#include "tests/transfer/system_words.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>

namespace vesk::transfer {
namespace {
namespace fs = std::filesystem;

// A private data folder with its recordings folder, removed at the end.
class DiscardLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_ = testing::make_temp_folder("vesk-discard-");
    ASSERT_FALSE(scratch_.empty());
    use_data(scratch_ / "data");
    fs::create_directories(scratch_ / "elsewhere");
  }
  void TearDown() override {
    runtime_.shutdown();
    std::error_code ec;
    fs::remove_all(scratch_, ec);
    if (had_home_)
      testing::set_env("HOME", home_);
    else
      testing::unset_env("HOME");
  }

  void use_data(const fs::path& data) {
    fs::create_directories(data);
    fs::permissions(data, fs::perms::owner_all);
    recordings_ = data / "recordings";
    fs::create_directories(recordings_);
  }

  static void touch(const fs::path& p, const std::string& bytes = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static bool there(const fs::path& p) { return fs::exists(fs::symlink_status(p)); }

  // "null" or the failure text.
  std::string discard(const fs::path& path) {
    auto done =
        asio::co_spawn(runtime_.io(), discard_local(runtime_, recordings_, path_text(path)), asio::use_future).get();
    return done ? "null" : done.error();
  }

  fs::path scratch_, recordings_;
  Runtime runtime_{1, 1};
  bool had_home_ = std::getenv("HOME") != nullptr;
  std::string home_ = had_home_ ? std::getenv("HOME") : "";
};

TEST_F(DiscardLocal, DeletesTheFileAndItsPiecesAndThenFindsNothingToDelete) {
  // No pieces folder: only the file.
  const fs::path lone = recordings_ / "2024-05-01 10-00.ogg";
  touch(lone);
  EXPECT_EQ(discard(lone), "null");
  EXPECT_FALSE(there(lone));
  EXPECT_EQ(discard(lone), "null");

  // The file already gone, its pieces there (a folder inside them too).
  const fs::path pieced = recordings_ / "day" / "meeting.ogg";
  touch(recordings_ / "day" / "segments" / "meeting" / "0.ogg");
  touch(recordings_ / "day" / "segments" / "meeting" / "deeper" / "1.ogg");
  touch(recordings_ / "day" / "segments" / "other" / "0.ogg");
  EXPECT_EQ(discard(pieced), "null");
  EXPECT_FALSE(there(recordings_ / "day" / "segments" / "meeting"));
  EXPECT_TRUE(there(recordings_ / "day" / "segments" / "other" / "0.ogg"));
  EXPECT_EQ(discard(pieced), "null");

  // A folder that holds nothing at all.
  EXPECT_EQ(discard(recordings_ / "never" / "made.ogg"), "null");
}

TEST_F(DiscardLocal, PiecesThatCannotGoKeepTheFile) {
  const fs::path file = recordings_ / "r.ogg";
  touch(file);
  touch(recordings_ / "segments");  // a file where the pieces' folder should be: fails even as root
  const std::string expected = "cannot delete the segments of " + file.string() +
                               ": " + not_a_folder_error().text() +
                               "                      "  // 22 spaces
                               "\xE2\x80\x94 the recording is kept rather than half-deleted";
  EXPECT_EQ(discard(file), expected);
  EXPECT_TRUE(there(file));
  EXPECT_EQ(expected.find('\n'), std::string::npos);
}

TEST_F(DiscardLocal, AFileThatCannotGoLeavesItsPiecesGone) {
  const fs::path file = recordings_ / "r.ogg";
  touch(file / "inside");  // the "file" is a folder with something in it
  touch(recordings_ / "segments" / "r" / "0.ogg");
  EXPECT_EQ(discard(file), "cannot delete " + file.string() + ": " + testing::folder_as_file_error().text());
  EXPECT_FALSE(there(recordings_ / "segments" / "r"));
  EXPECT_TRUE(there(file / "inside"));
}

TEST_F(DiscardLocal, AMissingFileIsLookedForUnderThisUsersHome) {
  // The recording was stored under another home; this user's copy of the same path is deleted.
  const fs::path tail = fs::path("Library") / "Application Support" / "vesk";
  use_data(scratch_ / "b" / tail);
  testing::set_env("HOME", (scratch_ / "b"));
  const fs::path moved = recordings_ / "r.ogg";
  touch(moved);
  // The stored path is written with forward slashes, as a home's "/Library/" is found in it.
  const fs::path stored = (scratch_ / "a" / tail / "recordings" / "r.ogg").generic_string();
  EXPECT_EQ(discard(stored), "null");
  EXPECT_FALSE(there(moved));

  // The alternative that cannot go is the one named.
  touch(moved / "inside");
  const std::string moved_text = path_text(scratch_ / "b") + "/" + (tail / "recordings" / "r.ogg").generic_string();
  EXPECT_EQ(discard(stored), "cannot delete " + moved_text + ": " + testing::folder_as_file_error().text());

  // An alternative outside the recordings folder counts as none.
  testing::set_env("HOME", (scratch_ / "elsewhere"));
  touch(scratch_ / "elsewhere" / tail / "recordings" / "r.ogg");
  EXPECT_EQ(discard(stored), "`path` lies outside the recordings folder");
  EXPECT_TRUE(there(scratch_ / "elsewhere" / tail / "recordings" / "r.ogg"));
}

TEST_F(DiscardLocal, NothingOutsideTheRecordingsFolderIsTouched) {
  const fs::path outside = scratch_ / "elsewhere" / "x.ogg";
  touch(outside);
  touch(scratch_ / "elsewhere" / "segments" / "x" / "0.ogg");
  // The refusal names the argument, never the path it was given.
  for (const fs::path& path : {outside, recordings_ / ".." / ".." / "elsewhere" / "x.ogg"}) {
    EXPECT_EQ(discard(path), "`path` lies outside the recordings folder") << path;
    EXPECT_TRUE(there(outside)) << path;
    EXPECT_TRUE(there(scratch_ / "elsewhere" / "segments" / "x" / "0.ogg")) << path;
  }
}

TEST_F(DiscardLocal, NothingIsTouchedThroughALinkOutOfTheRecordingsFolder) {
  const fs::path outside = scratch_ / "elsewhere" / "x.ogg";
  touch(outside);
  touch(scratch_ / "elsewhere" / "segments" / "x" / "0.ogg");
  testing::make_link(scratch_ / "elsewhere", recordings_ / "out");
  EXPECT_EQ(discard(recordings_ / "out" / "x.ogg"), "`path` lies outside the recordings folder");
  EXPECT_TRUE(there(outside));
  EXPECT_TRUE(there(scratch_ / "elsewhere" / "segments" / "x" / "0.ogg"));
  EXPECT_TRUE(there(recordings_ / "out"));
}

TEST_F(DiscardLocal, LinksAreRemovedAsLinks) {
  const fs::path target = scratch_ / "elsewhere" / "x.ogg";
  touch(target);
  touch(scratch_ / "elsewhere" / "kept" / "0.ogg");

  // A file link inside: the link goes, what it names stays.
  testing::make_link(target, recordings_ / "link.ogg");
  EXPECT_EQ(discard(recordings_ / "link.ogg"), "null");
  EXPECT_FALSE(there(recordings_ / "link.ogg"));
  EXPECT_TRUE(there(target));

  // A link among the pieces: removed, never walked into.
  touch(recordings_ / "r.ogg");
  touch(recordings_ / "segments" / "r" / "0.ogg");
  testing::make_link(scratch_ / "elsewhere" / "kept", recordings_ / "segments" / "r" / "walk");
  EXPECT_EQ(discard(recordings_ / "r.ogg"), "null");
  EXPECT_FALSE(there(recordings_ / "segments" / "r"));
  EXPECT_TRUE(there(scratch_ / "elsewhere" / "kept" / "0.ogg"));

  // "segments" itself a link out of the folder: nothing through it goes, and the file stays.
  touch(recordings_ / "day" / "s.ogg");
  touch(scratch_ / "elsewhere" / "pieces" / "s" / "0.ogg");
  testing::make_link(scratch_ / "elsewhere" / "pieces", recordings_ / "day" / "segments");
  const std::string text = discard(recordings_ / "day" / "s.ogg");
  EXPECT_EQ(text.rfind("cannot delete the segments of " + (recordings_ / "day" / "s.ogg").string() + ": ", 0), 0u)
      << text;
  EXPECT_TRUE(there(recordings_ / "day" / "s.ogg"));
  EXPECT_TRUE(there(scratch_ / "elsewhere" / "pieces" / "s" / "0.ogg"));
}

TEST_F(DiscardLocal, APathThatNamesNoFileIsRefused) {
  touch(recordings_ / "segments" / "0.ogg");
  for (const fs::path& path : {recordings_ / "..", recordings_ / "."}) {
    EXPECT_EQ(discard(path), "cannot delete " + path.string() + ": it names no file") << path;
  }
  EXPECT_TRUE(there(recordings_ / "segments" / "0.ogg"));
}

}  // namespace
}  // namespace vesk::transfer
