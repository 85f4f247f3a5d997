// Where a recording's pieces lie, the numbers their files carry, stored paths moved under this
// user's home, and the head size of a media type.
#include "transfer/segments.h"

#include <gtest/gtest.h>

#include "tests/system_kit.h"

#include <cstdlib>

namespace vesk::transfer {
namespace {

// Feeds tables of inputs and expected answers to small functions that work on paths and type
// names, none of which needs a file on disk. A SCOPED_TRACE names the row at hand, so a failure
// inside a loop tells which input broke. The home folder cases also depend on the HOME variable,
// which their fixture saves and puts back. Rows with bytes that are not valid UTF-8 expect no
// answer at all.
TEST(SegmentsFolder, BesideTheRecordingUnderItsStem) {
  struct Row {
    std::string recording;
    std::optional<std::filesystem::path> folder;  // compared part by part, either separator
  };
  const Row rows[] = {
      {"/x/a.b.ogg", "/x/segments/a.b"},
      {"a.ogg", "segments/a"},
      {"/rec/2024-05-01 10-00.ogg", "/rec/segments/2024-05-01 10-00"},
      {"/x/.hidden", "/x/segments/.hidden"},
      {"/", std::nullopt},
      {"/x/", std::nullopt},
      {"/x/..", std::nullopt},
#ifndef _WIN32  // a Windows name is UTF-16: these bytes are no name there
      {"/x/\xff\xfe.ogg", std::nullopt},
#endif
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.recording);
    auto folder = segments_folder(row.recording);
    EXPECT_EQ(folder, row.folder);
  }
}

TEST(PieceNumber, ReadsTheStem) {
  struct Row {
    std::string file;
    std::optional<uint32_t> number;
  };
  // Two kinds of "no number" are kept apart: the exact stem "merged" gives nullopt, while a stem
  // that does not parse as a 32-bit number gives 0. So 4294967295 is still read, 4294967296
  // becomes 0, and "Merged" becomes 0 because case counts.
  const Row rows[] = {
      {"/s/7.ogg", 7},          {"/s/merged.ogg", std::nullopt}, {"/s/Merged.ogg", 0},
      {"/s/4294967295.ogg", 4294967295u}, {"/s/4294967296.ogg", 0}, {"/s/-3.ogg", 0},
      {"/s/+5.ogg", 5},         {"/s/0007.ogg", 7},              {"/s/+.ogg", 0},
      {"/s/meeting.ogg", 0},    {"/s/1 2.ogg", 0},
#ifndef _WIN32
      {"/s/\xff.ogg", std::nullopt},
#endif
      {"/", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(piece_number(row.file), row.number);
  }
  // The given order is kept, not sorted by number; merged.ogg is left out and rec.ogg stays in as
  // piece 0.
  auto pieces = list_pieces({"/s/2.ogg", "/s/merged.ogg", "/s/1.ogg", "/s/rec.ogg"});
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0], (std::pair<uint32_t, std::filesystem::path>{2, "/s/2.ogg"}));
  EXPECT_EQ(pieces[1], (std::pair<uint32_t, std::filesystem::path>{1, "/s/1.ogg"}));
  EXPECT_EQ(pieces[2], (std::pair<uint32_t, std::filesystem::path>{0, "/s/rec.ogg"}));
}

// Each test is a process of its own under ctest, so setting HOME here reaches no other test.
class HomeLibraryFolder : public ::testing::Test {
 protected:
  // An unset HOME leaves saved_ empty, so TearDown can tell it from a HOME set to an empty string.
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) saved_ = h;
  }
  void TearDown() override {
    if (saved_)
      testing::set_env("HOME", *saved_);
    else
      testing::unset_env("HOME");
  }
  std::optional<std::string> saved_;
};

TEST_F(HomeLibraryFolder, MovesThePathUnderTheCurrentHome) {
  struct Row {
    std::optional<std::string> home;
    std::string path;
    std::optional<std::string> moved;
  };
  // Slashes at the end of HOME are dropped before joining. A path already under the current home
  // gives nullopt, as does one without a "Library" folder in that exact case.
  const Row rows[] = {
      {"/Users/b", "/Users/a/Library/Caches/note.m4a", "/Users/b/Library/Caches/note.m4a"},
      {"/Users/b/", "/Users/a/Library/x.jpg", "/Users/b/Library/x.jpg"},
      {"/Users/b//", "/Users/a/Library/x.jpg", "/Users/b/Library/x.jpg"},
      {std::nullopt, "/Users/a/Library/x.jpg", std::nullopt},
      {"/Users/b", "/Users/a/Documents/x.jpg", std::nullopt},
      {"/Users/a", "/Users/a/Library/x.jpg", std::nullopt},
      {"/Users/b", "C:\\Users\\a\\Library\\x.jpg", std::nullopt},
      {"/Users/b", "/Users/a/library/x.jpg", std::nullopt},
      {"/Users/\xff", "/Users/a/Library/x.jpg", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path + " under " + row.home.value_or("no HOME"));
    if (row.home)
      testing::set_env("HOME", *row.home);
    else
      testing::unset_env("HOME");
    EXPECT_EQ(home_library_folder(row.path), row.moved);
  }
}

TEST(MimeEssence, OnlyTheMp4AudioTypesResendTheirHead) {
  struct Row {
    std::string type;
    uint64_t bytes;
  };
  // Parameters after the semicolon, outer blanks and letter case do not count, but the rest must
  // match whole: "audio/mp4a" gives 0. 262144 bytes is 256 KiB.
  const Row rows[] = {
      {" Audio/MP4 ; codecs=mp4a", 262144}, {"audio/x-m4a", 262144}, {"audio/mp4", 262144},
      {"audio/mpeg", 0}, {"", 0}, {"   ", 0}, {";audio/mp4", 0}, {"audio/mp4a", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(mime_essence(row.type), row.bytes) << row.type;
}

}  // namespace
}  // namespace vesk::transfer
