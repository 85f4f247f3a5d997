// The sound-track extraction on disk: the limit on the index, the temporary ".part" file and
// the failure texts, the failure classes, and real videos made by ffmpeg whose M4A ffprobe and
// ffmpeg read back.
#include "transfer/sound_track.h"

#include <gtest/gtest.h>

#include "tests/file_modes.h"
#include "tests/system_kit.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <winerror.h>
#endif

#include "tests/transfer/m4a_check.h"
#include "tests/transfer/mp4_kit.h"
#include "tests/transfer/run_command.h"
#include "tests/transfer/system_words.h"

namespace vesk::transfer {
namespace {
namespace fs = std::filesystem;
using namespace vesk::kit;
using namespace vesk::m4a_check;

// A fresh private folder per test, removed at its end.
class Scratch {
 public:
  // A fatal assertion returns from its function, which a constructor cannot do, so an empty path
  // only marks the test as failed and construction goes on.
  Scratch() {
    path_ = testing::make_temp_folder("vesk-m4a-");
    EXPECT_FALSE(path_.empty());
  }
  ~Scratch() {
    // Passing an error code keeps `remove_all` from throwing a filesystem error out of the
    // destructor, which would end the whole test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Opening for output cuts an existing file to nothing, which `TheLargestIndex` relies on when it
// writes the same path a second time. Binary mode keeps Windows from widening newline bytes.
void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The buffer iterators hand over the raw bytes, white space included. A file that cannot be opened
// gives an empty string, not a failure, so callers check the extraction's own answer first.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SoundTrackFiles, WritesThroughThePartFileAndAnswersTheSizeAndDuration) {
  Scratch dir;
  const Movie movie;
  write_file(dir.path() / "video.mp4", movie.bytes());
  const fs::path dst = dir.path() / "sound.m4a";
  auto done = extract_sound_track(dir.path() / "video.mp4", dst);
  ASSERT_TRUE(done) << done.failure().text();
  const std::string written = read_file(dst);
  EXPECT_EQ(done->size, written.size());
  EXPECT_DOUBLE_EQ(done->durationSec, 6144.0 / 44100.0);
  // The extraction in memory serves as the reference: equal bytes show that the way over the disk
  // neither adds nor loses anything.
  auto in_memory = extract(movie.bytes());
  ASSERT_TRUE(in_memory);
  EXPECT_EQ(written, in_memory->bytes);
  EXPECT_FALSE(fs::exists(dir.path() / "sound.part"));
  // Where the system keeps permission bits, the result must carry exactly mode 0600.
  if (testing::kModesKept) {
    EXPECT_EQ(fs::status(dst).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }

  // An old ".part" of the same name is written over.
  write_file(dir.path() / "again.part", std::string(100000, 'x'));
  // Had the 100000 old bytes not been cut away, the `x` bytes beyond the end of the new sound
  // would still show up in this result.
  auto again = extract_sound_track(dir.path() / "video.mp4", dir.path() / "again.m4a");
  ASSERT_TRUE(again);
  EXPECT_EQ(read_file(dir.path() / "again.m4a"), written);
}

// Only the last extension is exchanged, so "a.b.m4a" keeps its "a.b"; a name without an extension
// gains one.
TEST(SoundTrackFiles, PartPath) {
  EXPECT_EQ(part_path("/i/abc.m4a"), "/i/abc.part");
  EXPECT_EQ(part_path("/i/abc"), "/i/abc.part");
  EXPECT_EQ(part_path("/i/a.b.m4a"), "/i/a.b.part");
  EXPECT_EQ(part_path("abc.m4a"), "abc.part");
}

// The first word of each text tells the side that went wrong: "unreadable" for the source,
// "failed" for the output. The words in brackets are the wording of `failure_class`, not the
// system's own message.
TEST(SoundTrackFiles, Failures) {
  Scratch dir;
  write_file(dir.path() / "video.mp4", Movie{}.bytes());

  auto missing = extract_sound_track(dir.path() / "nothing.mp4", dir.path() / "a.m4a");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.failure().text(), "unreadable: the video could not be opened (entity not found)");

  // The ".part" file would lie beside the target, so a missing folder already stops the writing.
  // The last check of this step holds the extraction to not creating the folder itself.
  auto no_folder = extract_sound_track(dir.path() / "video.mp4", dir.path() / "gone" / "a.m4a");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.failure().text(), "failed: writing the sound out (entity not found)");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));

  // A folder with content stands under the target's name, so the sound can be written in full to
  // "taken.part" but cannot take its final name.
  fs::create_directories(dir.path() / "taken.m4a" / "inside");
  auto folder = extract_sound_track(dir.path() / "video.mp4", dir.path() / "taken.m4a");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.failure().text(),
            "failed: keeping the copy (" + failure_class(io_failure(testing::folder_as_file_error())) + ")");
  // When only the last step fails, the finished ".part" stays. A failure while copying removes it,
  // as `ReadFailures` shows.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "taken.part"));

  auto nosound = extract_sound_track(dir.path() / "taken.part", dir.path() / "b.m4a");
  EXPECT_TRUE(nosound) << nosound.failure().text();  // the kept copy is a whole M4A
}

// A source whose reads fail where they touch [bad_from, bad_to), as a disk that goes bad would.
class FailingSource final : public MediaSource {
 public:
  FailingSource(std::string bytes, uint64_t bad_from, uint64_t bad_to, IoFailure failure)
      : bytes_(std::move(bytes)), inner_(bytes_), bad_from_(bad_from), bad_to_(bad_to), failure_(failure) {}
  Result<uint64_t, IoFailure> size() override { return inner_.size(); }
  std::optional<IoFailure> read_at(uint64_t offset, char* out, size_t length) override {
    // Both ranges are half open. With [100, 101) bad, 10 bytes read from 90 end before byte 100
    // and pass, while 10 bytes read from 91 include it and fail.
    if (offset < bad_to_ && offset + length > bad_from_) return failure_;
    return inner_.read_at(offset, out, length);
  }

 private:
  // Must stay declared before `inner_`: members are initialised in the order of declaration, and
  // `inner_` is built from these bytes.
  std::string bytes_;
  MemorySource inner_;
  uint64_t bad_from_, bad_to_;
  IoFailure failure_;
};

TEST(SoundTrackFiles, ReadFailures) {
  Scratch dir;
  const Movie movie;
  // Reading the index: the failure's full text.
  const uint64_t moov_at = movie.bytes().size() - movie.moov().size();
  // The index is the movie's last box, so its start is the total size less its own. Byte 20 lies
  // beyond even the long 16-byte box header, so the fault sits in the index's content.
  FailingSource index_fails(movie.bytes(), moov_at + 20, moov_at + 21, io_failure(write_stalled_error()));
  auto index = extract_sound_track(index_fails, dir.path() / "a.m4a");
  ASSERT_FALSE(index);
  EXPECT_EQ(index.failure().text(), "unreadable: " + write_stalled_error().text());

  // Copying the chunks: the class, and the ".part" is gone.
  const uint64_t last_chunk = movie.chunk_offsets()[2];
  // One bad byte at the start of the third chunk leaves the index and the first two chunks
  // readable, so the failure comes while copying.
  FailingSource chunk_fails(movie.bytes(), last_chunk, last_chunk + 1, early_end_failure());
  auto chunk = extract_sound_track(chunk_fails, dir.path() / "b.m4a");
  ASSERT_FALSE(chunk);
  EXPECT_EQ(chunk.failure().text(), "failed: writing the sound out (unexpected end of file)");
  // Both sources live in memory, so an empty folder proves that neither call left a file behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// `failure_class` folds many system codes into a few fixed wordings, with "uncategorized error"
// for codes such as EIO, while `failure_text` keeps the system's message and appends the code's
// number.
TEST(SoundTrackFiles, FailureClassesAndTexts) {
  struct Row {
    int64_t code;
    std::string wording;
  };
  // The codes are each system's own: errno values here, Windows error codes there.
#ifndef _WIN32
  const Row rows[] = {
      {ENOENT, "entity not found"},   {EACCES, "permission denied"},
      {EPERM, "permission denied"},   {ENOSPC, "no storage space"},
      {EISDIR, "is a directory"},     {ENOTDIR, "not a directory"},
      {ENAMETOOLONG, "invalid filename"}, {EROFS, "read-only filesystem or storage medium"},
      {EBUSY, "resource busy"},       {EIO, "uncategorized error"},
  };
#else
  const Row rows[] = {
      {ERROR_FILE_NOT_FOUND, "entity not found"},     {ERROR_PATH_NOT_FOUND, "entity not found"},
      {ERROR_ACCESS_DENIED, "permission denied"},     {ERROR_SHARING_VIOLATION, "permission denied"},
      {ERROR_DISK_FULL, "no storage space"},          {is_a_folder_error().code, "is a directory"},
      {ERROR_DIRECTORY, "not a directory"},           {ERROR_FILENAME_EXCED_RANGE, "invalid filename"},
      {ERROR_WRITE_PROTECT, "read-only filesystem or storage medium"},
      {ERROR_BUSY, "resource busy"},                  {ERROR_WRITE_FAULT, "uncategorized error"},
  };
#endif
  for (const Row& row : rows) EXPECT_EQ(failure_class(errno_failure(row.code)), row.wording) << row.code;
  EXPECT_EQ(failure_class(early_end_failure()), "unexpected end of file");
#ifndef _WIN32
  EXPECT_EQ(failure_text(errno_failure(ENOENT)), "No such file or directory (os error 2)");
#else
  EXPECT_EQ(failure_text(errno_failure(ERROR_FILE_NOT_FOUND)), system_message(ERROR_FILE_NOT_FOUND) + " (os error 2)");
#endif
  EXPECT_EQ(failure_text(early_end_failure()), "failed to fill whole buffer");
}

// A sparse file whose `moov` payload is as large as an index may be; one byte more is refused.
TEST(SoundTrackFiles, TheLargestIndex) {
  Scratch dir;
  // With 0 extra bytes the index is read and found to hold no track, hence "nosound"; with 1 it is
  // refused for its size. The two different texts show on which side of the limit the file fell.
  for (uint64_t extra : {uint64_t{0}, uint64_t{1}}) {
    SCOPED_TRACE(extra);
    const uint64_t payload = kLargestIndex + extra;
    const fs::path path = dir.path() / "big.mp4";
    // The payload: a movie header, then a free box that runs to its end.
    const std::string head = u32(static_cast<uint32_t>(payload + 8)) + "moov" + mvhd() + open_box("free", "");
    write_file(path, head);
    std::error_code grown;
    // Growing the file fills it with zero bytes. The `free` box has size 0 and so covers them all;
    // without it they would be parsed as boxes of their own.
    fs::resize_file(path, payload + 8, grown);
    ASSERT_FALSE(grown) << grown.message();
    auto done = extract_sound_track(path, dir.path() / "big.m4a");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.failure().text(), extra == 0 ? "nosound" : "unreadable: the index is larger than any recording's");
  }
}

// Real videos from ffmpeg's own encoders.
using testing_run::quoted;
using testing_run::Ran;
using testing_run::run;

// Both videos are made once, before the first test of the suite, and shared through the static
// folder. `video()` and `sound()` call `GetParam()`, so they work only inside a running test.
class FfmpegVideos : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new Scratch();
    for (std::string ext : {"mp4", "mov"}) {
      // One second of a test picture with a tone, the tone in AAC at 44.1 kHz, stereo.
      const Ran made = run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi -i "
                           "sine=frequency=440:sample_rate=44100 -ac 2 -t 1 -c:v mpeg4 -c:a aac -b:a 64k " +
                           quoted(scratch_->path() / ("video." + ext)) + " 2>&1");
      // This failure is not fatal, so the other format is still tried; the test then stops at its
      // own check that the video exists.
      if (made.status != 0) ADD_FAILURE() << "ffmpeg (installed by scripts/setup) could not make a video: " << made.out;
    }
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static fs::path video() { return scratch_->path() / ("video." + GetParam()); }
  static fs::path sound() { return scratch_->path() / ("sound-" + GetParam() + ".m4a"); }

  static Scratch* scratch_;
};
Scratch* FfmpegVideos::scratch_ = nullptr;

// Answers the codec and duration of the first sound stream as `key=value` lines, so two files can
// be compared as plain text.
std::string probe(const fs::path& file) {
  return run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,duration -of default=nw=1 " +
             quoted(file))
      .out;
}

// Hashes the decoded 16-bit samples instead of the file, so a video and its extracted sound agree
// although their containers differ.
std::string decoded_digest(const fs::path& file) {
  return run("ffmpeg -nostdin -v error -i " + quoted(file) + " -map 0:a:0 -c:a pcm_s16le -f hash -hash sha256 -").out;
}

TEST_P(FfmpegVideos, TheSoundTrackComesOutWhole) {
  ASSERT_TRUE(fs::exists(video()));
  auto done = extract_sound_track(video(), sound());
  ASSERT_TRUE(done) << done.failure().text();
  const std::string source = read_file(video());
  keep_seed("ffmpeg." + GetParam(), source);
  const std::string written = read_file(sound());
  ASSERT_EQ(done->size, written.size());
  EXPECT_EQ(written.substr(0, 28), kFtyp);

  const std::string source_probe = probe(video());
  EXPECT_NE(source_probe.find("codec_name=aac\n"), std::string::npos) << source_probe;
  EXPECT_EQ(probe(sound()), source_probe);
  // AAC packs 1024 samples to a packet, and 44100 is no multiple of that: 44 packets already last
  // about 1.022 seconds.
  EXPECT_NEAR(done->durationSec, 1.0, 0.1);

  const std::string digest = decoded_digest(video());
  // The prefix is checked first because two failed runs could give equal answers too.
  EXPECT_EQ(digest.rfind("SHA256=", 0), 0u) << digest;
  EXPECT_EQ(decoded_digest(sound()), digest);

  // The same bytes as the extraction in memory, which `check_output` takes apart chunk by chunk.
  auto in_memory = extract(source);
  ASSERT_TRUE(in_memory) << in_memory.failure().text();
  EXPECT_EQ(in_memory->bytes, written);
  // More than one span means that the sound was scattered in the source, so the joining of chunks
  // is really exercised.
  EXPECT_GT(in_memory->plan.spans.size(), 1u);
  check_output(*in_memory);
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, FfmpegVideos, ::testing::Values("mp4", "mov"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace vesk::transfer
