// The kept dictation audio: the file's pages, packets and headers read back byte by byte and
// by real decoders, every failure of the file work injected under the writer, the names of
// the partial and final files, the channel, the writer threads, and what `record_kept_audio`
// writes to the history and tells the pages.
#include "src/dictate/keep.h"

#include <gtest/gtest.h>
#include <opus/opusfile.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "src/dictation/history.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictate {
namespace {

using dictation::testing::file_text;
using dictation::testing::lines_of;
using dictation::testing::TempFolder;
using dictation::testing::write_file;
namespace fs = std::filesystem;

// The expected error texts are built through this same call, so the tests hold whatever wording
// the system's message table uses.
std::string os_text(int code) { return std::system_category().message(code); }

// `samples` samples of a 440 Hz tone as little-endian bytes, plus `extra` odd bytes.
std::vector<uint8_t> tone_block(size_t samples, size_t extra = 0, size_t start = 0) {
  // `start` is the index of the block's first sample in the whole tone. Blocks made with running
  // starts join without a jump in phase, as one long recording would.
  std::vector<uint8_t> out;
  for (size_t i = 0; i < samples; ++i) {
    const double t = double(start + i) / 16000.0;
    const auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    // The cast to unsigned comes before the shift so that a negative sample moves down without its
    // sign: -2 is 0xFFFE and gives the bytes FE, FF.
    out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF));
  }
  // With `extra` at 1 the block ends in half a sample, which the writer has to cope with.
  out.insert(out.end(), extra, 0x7F);
  return out;
}

// ---- An Ogg reader of the test's own ----

// The Ogg checksum worked out bit by bit, apart from the writer's table.
uint32_t crc_bit_by_bit(const std::vector<uint8_t>& bytes) {
  // This checksum starts from zero, takes the highest bit first and has no final inversion, unlike
  // the common zip CRC-32, so a library's crc32 can't stand in for it.
  uint32_t crc = 0;
  for (uint8_t b : bytes) {
    crc ^= uint32_t(b) << 24;
    for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// One page as read back. The serial is kept as raw bytes in file order, so its check doesn't
// depend on how a number would be put together.
struct Page {
  uint8_t flags = 0;
  uint64_t granule = 0;
  std::array<uint8_t, 4> serial_bytes{};
  uint32_t sequence = 0;
  bool crc_ok = false;
  std::vector<std::vector<uint8_t>> packets;
};

// Reads a little-endian number of up to 8 bytes by starting at the highest one. The cast to
// uint8_t stops a char above 0x7F from being sign-extended: bytes 38 01 give 0x0138, which is 312.
uint64_t le(const std::string& s, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | uint8_t(s[at + size_t(i)]);
  return v;
}

// Every page of a file whose packets all fit on one page; fails the test on a malformed page.
std::vector<Page> read_pages(const std::string& file) {
  std::vector<Page> pages;
  size_t at = 0;
  while (at < file.size()) {
    EXPECT_GE(file.size() - at, 27u);
    // The length is tested before anything is compared, since the fixed part of a page header is
    // 27 bytes. The function returns a value, so the ASSERT macros can't be used here; it records
    // the failure and returns the pages read so far.
    if (file.size() - at < 27 || file.compare(at, 4, "OggS") != 0) {
      ADD_FAILURE() << "no page at " << at;
      break;
    }
    Page p;
    p.flags = uint8_t(file[at + 5]);
    p.granule = le(file, at + 6, 8);
    for (int i = 0; i < 4; ++i) p.serial_bytes[size_t(i)] = uint8_t(file[at + 14 + size_t(i)]);
    p.sequence = uint32_t(le(file, at + 18, 4));
    const uint32_t stored_crc = uint32_t(le(file, at + 22, 4));
    const size_t segments = uint8_t(file[at + 26]);
    // The segment table has one byte for each segment and sits between the fixed header and the
    // packet data.
    size_t body = at + 27 + segments;
    size_t length = 0;
    std::vector<uint8_t> packet;
    for (size_t s = 0; s < segments; ++s) {
      // A lace of 255 means the packet goes on, and a smaller one ends it. A 300-byte packet has
      // the laces 255 and 45, and one of exactly 255 bytes has 255 and 0.
      const size_t lace = uint8_t(file[at + 27 + s]);
      packet.insert(packet.end(), file.begin() + std::ptrdiff_t(body + length),
                    file.begin() + std::ptrdiff_t(body + length + lace));
      length += lace;
      // The exchange hands the finished packet over and leaves an empty one for the next lace. A
      // lone lace of 0 yields an empty packet, which the table test then rejects.
      if (lace < 255) p.packets.push_back(std::exchange(packet, {}));
    }
    EXPECT_TRUE(packet.empty()) << "a packet runs over a page";
    std::vector<uint8_t> whole(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(body + length));
    // The stored checksum was worked out with its own four bytes at zero, so they are cleared in
    // the copy before the sum is taken again.
    for (int i = 0; i < 4; ++i) whole[22 + size_t(i)] = 0;
    p.crc_ok = crc_bit_by_bit(whole) == stored_crc;
    pages.push_back(std::move(p));
    at = body + length;
  }
  return pages;
}

// Returns only what the command prints to standard output, so a caller who wants the error text
// too must redirect it. If the pipe can't be opened the result is empty.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

// Both header packets are compared whole, so a change to any byte the writer puts in them has to
// be made here as well.
const std::vector<uint8_t> kOpusHead = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01,
                                        0x80, 0x3E, 0, 0, 0, 0, 0};
const std::vector<uint8_t> kOpusTags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0,
                                        'v', 'e', 's', 'k', 0, 0, 0, 0};

// The names the folder holds, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // With the error code given, a folder that doesn't exist yields an empty list instead of an
  // exception. Checks for "no names" therefore also pass where the folder was not made.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Sends each block, then finishes under `stem`.
Result<KeptFile> keep(const fs::path& data, const std::vector<std::vector<uint8_t>>& blocks,
                      std::shared_ptr<KeepFiles> files = nullptr, const std::string& stem = "s-d1") {
  // The same stem serves the partial and the final name here; the test of the two names covers a
  // press and a release that differ.
  Keeper keeper = start_keep(data, stem, std::move(files));
  for (const auto& b : blocks) keeper.send(b);
  return finish_keep_file(std::move(keeper), stem);
}

// ---- The file ----

struct FormatRow {
  const char* name;
  std::vector<size_t> block_samples;
  size_t odd_bytes;  // one more byte at the end of the last block
  // Granules count samples at 48 kHz while the blocks are at 16 kHz, so each input sample counts
  // three. The last granule also includes the 312 samples of pre-skip.
  std::vector<uint64_t> audio_granules;
  uint64_t ms;
};

TEST(KeptFile, PagesPacketsAndHeadersTable) {
  std::vector<uint64_t> ten_blocks;
  for (uint64_t g = 4800; g <= 48000; g += 4800) ten_blocks.push_back(g);
  ten_blocks.push_back(48612);
  // One block of 1600 samples fills a page at 3 * 1600 = 4800, and the closing page stands at 4800
  // + 312 = 5112. With 16100 samples the end is 48300 + 312 = 48612, and 16100 / 16 = 1006.25 is
  // cut to 1006 ms.
  const std::vector<FormatRow> rows = {
      {"no block", {}, 0, {312}, 0},
      {"one block", {1600}, 0, {4800, 5112}, 100},
      {"one block and an odd byte", {1600}, 1, {4800, 5112}, 100},
      {"10 blocks + 100 samples", {1600, 1600, 1600, 1600, 1600, 1600, 1600, 1600, 1600, 1600, 100}, 0, ten_blocks,
       1006},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder data;
    std::vector<std::vector<uint8_t>> blocks;
    size_t n = 0;
    for (size_t i = 0; i < row.block_samples.size(); ++i) {
      // Only the last block gets the odd byte. `n` counts whole samples, so the byte must add
      // nothing to the lengths checked below.
      blocks.push_back(tone_block(row.block_samples[i], i + 1 == row.block_samples.size() ? row.odd_bytes : 0, n));
      n += row.block_samples[i];
    }
    auto kept = keep(data.path, blocks);
    ASSERT_TRUE(kept.ok()) << kept.error();
    EXPECT_EQ(kept->ms, row.ms);
    EXPECT_EQ(kept->path, data.path / "dictations" / "s-d1.ogg");
    // The folder is compared as a whole, so a partial file left beside the final one fails the
    // test.
    EXPECT_EQ(names_in(data.path / "dictations"), std::vector<std::string>{"s-d1.ogg"});
    const std::string file = file_text(kept->path);
    EXPECT_EQ(kept->bytes, file.size());

    const auto pages = read_pages(file);
    ASSERT_EQ(pages.size(), 2 + row.audio_granules.size());
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(i);
      const Page& p = pages[i];
      EXPECT_TRUE(p.crc_ok);
      EXPECT_EQ(p.sequence, i);
      EXPECT_EQ(p.serial_bytes, (std::array<uint8_t, 4>{0x6B, 0x73, 0x65, 0x76}));
      // The first page carries the start-of-stream flag and the last one the end-of-stream flag,
      // without which a reader would take the file as cut off.
      const uint8_t flags = i == 0 ? 0x02 : i + 1 == pages.size() ? 0x04 : 0x00;
      EXPECT_EQ(p.flags, flags);
      if (i < 2) {
        EXPECT_EQ(p.granule, 0u);
        ASSERT_EQ(p.packets.size(), 1u);
        EXPECT_EQ(p.packets[0], i == 0 ? kOpusHead : kOpusTags);
        continue;
      }
      EXPECT_EQ(p.granule, row.audio_granules[i - 2]);
      // Full pages hold five packets of 960 granules, 20 ms each. What is left, including the
      // pre-skip, fits in one packet on the closing page: 612 granules in the longest row.
      EXPECT_EQ(p.packets.size(), i + 1 == pages.size() ? 1u : 5u);
      for (const auto& packet : p.packets) EXPECT_FALSE(packet.empty());
    }

    int err = 0;
    OggOpusFile* of = op_open_file(kept->path.c_str(), &err);
    ASSERT_NE(of, nullptr) << err;
    EXPECT_EQ(op_head(of, -1)->pre_skip, 312u);
    EXPECT_EQ(op_head(of, -1)->input_sample_rate, 16000u);
    EXPECT_EQ(op_head(of, -1)->channel_count, 1);
    // The decoder takes the pre-skip off and trims the end by the last granule, so exactly three
    // output samples per input sample must remain, and none for the row without blocks.
    EXPECT_EQ(op_pcm_total(of, -1), ogg_int64_t(3 * n));
    std::vector<float> pcm(5760);
    long decoded = 0;
    for (;;) {
      const int got = op_read_float(of, pcm.data(), int(pcm.size()), nullptr);
      // A negative result is a decoding error or a hole in the stream and zero is the end, so the
      // sign is tested before the count is added.
      ASSERT_GE(got, 0);
      if (got == 0) break;
      decoded += got;
    }
    op_free(of);
    EXPECT_EQ(decoded, long(3 * n));

    const std::string info = run("opusinfo '" + kept->path.string() + "' 2>&1");
    EXPECT_EQ(info.find("ERROR"), std::string::npos) << info;
    EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    // These two lines must be present, so the test also fails when opusinfo is not installed and
    // its output has no errors to find.
    EXPECT_NE(info.find("Channels: 1"), std::string::npos) << info;
    EXPECT_NE(info.find("Pre-skip: 312"), std::string::npos) << info;
  }
}

TEST(KeptFile, AStalePartialFileOfTheSameNameIsEmptiedAndRewritten) {
  TempFolder data;
  // The old content is far longer than the new file. If the writer opened it without cutting it to
  // zero, a tail of x bytes would stay behind the last page.
  write_file(data.path / "dictations" / ".s-d1.ogg.part", std::string(100'000, 'x'));
  auto kept = keep(data.path, {tone_block(1600)});
  ASSERT_TRUE(kept.ok()) << kept.error();
  const std::string file = file_text(kept->path);
  EXPECT_EQ(file.size(), kept->bytes);
  EXPECT_LT(file.size(), 2000u);
  const auto pages = read_pages(file);
  // Two header pages, one full page for the block and the closing page.
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages.back().flags, 0x04);
  EXPECT_EQ(names_in(data.path / "dictations"), std::vector<std::string>{"s-d1.ogg"});
}

TEST(KeptFile, AFileOfTheFinalNameIsReplaced) {
  TempFolder data;
  write_file(data.path / "dictations" / "s-d1.ogg", "old");
  auto kept = keep(data.path, {tone_block(1600)});
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(read_pages(file_text(kept->path)).size(), 4u);
}

TEST(KeptFile, FoldersAndFileArePrivate) {
  TempFolder data;
  // Neither "deeper" nor the folder below it exists yet, so both have to be created, and both are
  // checked for owner-only access.
  auto kept = keep(data.path / "deeper", {tone_block(1600)});
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(fs::status(data.path / "deeper").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(data.path / "deeper" / "dictations").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(kept->path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// ---- Failures under the writer ----

// The real file calls, with the failures a test asks for put in front of them.
class FaultyFiles : public KeepFiles {
 public:
  // An unset value lets the real call through; a set one is the errno whose text the call fails
  // with.
  std::optional<int> create_error, sync_error, rename_error;
  bool create_throws = false;
  // The budget belongs to this object and not to one file, so writers that share it also use it up
  // together.
  size_t write_budget = SIZE_MAX;  // bytes that reach the file before writes fail
  int write_error = ENOSPC;
  int failed_writes = 0;  // how often a write was refused
  std::vector<std::string> created_on;  // the thread of each create

  Result<std::unique_ptr<KeepFile>> create(const fs::path& file) override {
    {
      // Two writers may create their files at the same time, so the list is filled under the lock,
      // which is released before the file work starts.
      std::lock_guard<std::mutex> l(mutex_);
      created_on.push_back(current_thread_name());
    }
    if (create_throws) throw std::runtime_error("the writer broke");
    // The failure is returned before the real create runs, so no partial file appears in this
    // case.
    if (create_error) return fail(os_text(*create_error));
    auto real = KeepFiles::create(file);
    if (!real) return real;
    return std::unique_ptr<KeepFile>(std::make_unique<Faulty>(*this, std::move(*real)));
  }
  Status rename(const fs::path& from, const fs::path& to) override {
    // The real rename is not tried, so a complete partial file stays under its old name.
    if (rename_error) return fail(os_text(*rename_error));
    return KeepFiles::rename(from, to);
  }

 private:
  std::mutex mutex_;
  class Faulty final : public KeepFile {
   public:
    // The wrapper keeps a reference to its owner, for the budget and the lock, so the FaultyFiles
    // object must outlive the files it hands out.
    Faulty(FaultyFiles& owner, std::unique_ptr<KeepFile> real) : owner_(owner), real_(std::move(real)) {}
    capture::SinkWrite write(std::span<const uint8_t> bytes) override {
      std::lock_guard<std::mutex> l(owner_.mutex_);
      // A write that crosses the limit is split: the part within the budget reaches the disk and
      // then the error is reported. A budget of 1000 thus leaves a file of exactly 1000 bytes.
      const size_t allowed = std::min(bytes.size(), owner_.write_budget);
      capture::SinkWrite w = real_->write(bytes.first(allowed));
      owner_.write_budget -= w.written;
      // An error from the real file is passed on as it is; the injected one is added only when
      // bytes are left over without a reason.
      if (!w.error && w.written < bytes.size()) {
        ++owner_.failed_writes;
        w.error = os_text(owner_.write_error);
      }
      return w;
    }
    Status sync() override {
      if (owner_.sync_error) return fail(os_text(*owner_.sync_error));
      return real_->sync();
    }

   private:
    FaultyFiles& owner_;
    std::unique_ptr<KeepFile> real_;
  };
};

struct FailureRow {
  const char* name;
  // Runs before the keeper starts, so a row can put something in the way on disk as well as set
  // the faults.
  std::function<void(const fs::path& data, FaultyFiles& files)> arrange;
  std::string error;
  // What stays in the `dictations` folder; a ".part" listed here must end its stream when
  // `part_complete` says so.
  std::vector<std::string> left;
  bool part_complete = false;
  size_t part_bytes = 0;  // of a partial file that is not complete
};

TEST(KeptFile, FailuresTable) {
  std::vector<std::vector<uint8_t>> blocks;
  for (size_t i = 0; i < 10; ++i) blocks.push_back(tone_block(1600, 0, i * 1600));
  const std::vector<FailureRow> rows = {
      {"the folder path is a file", [](const fs::path& d, FaultyFiles&) { write_file(d / "dictations", "x"); },
       "keep folder: " + os_text(ENOTDIR), {}},
      {"the create fails", [](const fs::path&, FaultyFiles& f) { f.create_error = EACCES; },
       "keep create: " + os_text(EACCES), {}},
      {"the first write (the headers) fails", [](const fs::path&, FaultyFiles& f) { f.write_budget = 0; },
       "keep flush: " + os_text(ENOSPC), {".s-d1.ogg.part"}, false, 0},
      {"a write fails mid-stream", [](const fs::path&, FaultyFiles& f) { f.write_budget = 1000; },
       "keep flush: " + os_text(ENOSPC), {".s-d1.ogg.part"}, false, 1000},
      {"the sync fails", [](const fs::path&, FaultyFiles& f) { f.sync_error = EIO; },
       "keep sync: " + os_text(EIO), {".s-d1.ogg.part"}, true},
      {"the rename fails", [](const fs::path&, FaultyFiles& f) { f.rename_error = EXDEV; },
       "keep rename: " + os_text(EXDEV), {".s-d1.ogg.part"}, true},
      {"the writer throws", [](const fs::path&, FaultyFiles& f) { f.create_throws = true; },
       "keep: the writer panicked", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempFolder data;
    auto files = std::make_shared<FaultyFiles>();
    row.arrange(data.path, *files);
    auto kept = keep(data.path, blocks, files);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error(), row.error);
    // Only the row where `dictations` is a plain file comes here; there is no folder to list, so
    // the row must expect nothing in it.
    if (!fs::is_directory(data.path / "dictations")) {
      EXPECT_TRUE(row.left.empty());
      continue;
    }
    EXPECT_EQ(names_in(data.path / "dictations"), row.left);
    if (row.left.empty()) continue;
    const std::string part = file_text(data.path / "dictations" / row.left[0]);
    if (row.part_complete) {
      const auto pages = read_pages(part);
      // Two headers, ten full pages and the closing one.
      ASSERT_EQ(pages.size(), 13u);
      EXPECT_EQ(pages.back().flags, 0x04);
      // The same sum in 16 kHz samples: 104 of pre-skip and 16000 of audio, times three, is 48312.
      EXPECT_EQ(pages.back().granule, 3u * (104 + 16000));
    } else {
      // As far as written: the pages up to the failure, the last one torn.
      EXPECT_EQ(part.size(), row.part_bytes);
      EXPECT_GE(files->failed_writes, 1);
    }
  }
}

TEST(KeptFile, AFailureMidStreamIsReportedOnceWithTheFirstText) {
  TempFolder data;
  auto files = std::make_shared<FaultyFiles>();
  files->write_budget = 500;
  files->sync_error = EIO;  // never reached: the writer failed long before the end
  {
    Keeper keeper = start_keep(data.path, "s-d1", files);
    for (size_t i = 0; i < 20; ++i) keeper.send(tone_block(1600, 0, i * 1600));
    // Unlike a finish, this leaves the Keeper with the test, so its destructor still runs at the
    // end of the block.
    auto ms = stop_keep(keeper);
    ASSERT_FALSE(ms.ok());
    EXPECT_EQ(ms.error(), "keep flush: " + os_text(ENOSPC));
    // Once failed, nothing more was handed to the file but the close's last try.
    EXPECT_LE(files->failed_writes, 2);
  }
  // A stopped Keeper is finished with: dropping it leaves the partial file as far as written.
  EXPECT_EQ(fs::file_size(data.path / "dictations" / ".s-d1.ogg.part"), 500u);
}

TEST(KeptFile, WithoutADataFolderTheTextStaysAndNothingIsWritten) {
  TempFolder data;
  const std::string text = "no local data folder: neither XDG_DATA_HOME nor HOME is set";
  Keeper keeper = start_keep(Result<fs::path>(fail(text)), "s-d1");
  EXPECT_TRUE(keeper.partial_path().empty());
  keeper.send(tone_block(1600));
  auto kept = finish_keep_file(std::move(keeper), "s-d1");
  ASSERT_FALSE(kept.ok());
  // The reason for the missing folder comes through unchanged, without the "keep" prefix that the
  // writer's own errors carry.
  EXPECT_EQ(kept.error(), text);
  EXPECT_TRUE(names_in(data.path).empty());
}

TEST(KeptFile, WithoutAWriterThreadTheFinishSaysSoAndNothingIsWritten) {
  TempFolder data;
  auto no_thread = [](std::string, std::function<void()>) -> Result<NamedThread> { return fail("no threads left"); };
  Keeper keeper = start_keep(data.path, "s-d1", nullptr, no_thread);
  EXPECT_FALSE(keeper.has_writer());
  keeper.send(tone_block(1600));  // dropped
  auto kept = finish_keep_file(std::move(keeper), "s-d1");
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error(), "keep: no writer thread");
  // Not even the `dictations` folder is there: making it is the writer thread's work, not that of
  // `start_keep`.
  EXPECT_TRUE(names_in(data.path).empty());
}

// ---- Names, dropping, threads ----

TEST(Keeper, DroppedUnfinishedAfterAShortPressLeavesNoFile) {
  TempFolder data;
  {
    Keeper keeper = start_keep(data.path, "s-d1");
    keeper.send(tone_block(1600));
    keeper.send(tone_block(300));
  }
  // Nothing waits here, so the partial file must be gone by the time the Keeper's destructor
  // returns.
  EXPECT_TRUE(names_in(data.path / "dictations").empty());
  {
    Keeper keeper = start_keep(data.path, "s-d2");
    Keeper moved = std::move(keeper);  // the moved-from one owns nothing
  }
  EXPECT_TRUE(names_in(data.path / "dictations").empty());
}

TEST(Keeper, OneWriterThreadPerDictationEachEndedByItsFinish) {
  auto writers = [] {
    auto names = running_thread_names();
    return std::count(names.begin(), names.end(), std::string(kKeepThreadName));
  };
  // Counted as a difference, so a thread of that name left from elsewhere doesn't upset the
  // result.
  const auto before = writers();
  TempFolder data;
  auto files = std::make_shared<FaultyFiles>();
  Keeper first = start_keep(data.path, "a-d1", files);
  Keeper second = start_keep(data.path, "b-d2", files);
  // Each writer registers its name once it runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (writers() < before + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(writers(), before + 2);
  first.send(tone_block(1600));
  second.send(tone_block(3200));
  auto a = finish_keep_file(std::move(first), "a-d1");
  auto b = finish_keep_file(std::move(second), "b-d2");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->ms, 100u);
  EXPECT_EQ(b->ms, 200u);
  // Checked without waiting: a finish may return only after its writer has ended.
  EXPECT_EQ(writers(), before);
  EXPECT_EQ(files->created_on, (std::vector<std::string>{kKeepThreadName, kKeepThreadName}));
}

TEST(Keeper, ThePartialNameCarriesThePressAndTheFinalNameTheRelease) {
  TempFolder data;
  const uint64_t press = 1'700'000'000'000 - 3000;
  const std::string press_stem = history_id(press, 7);
  const std::string release_stem = history_id(press + 3000, 7);
  Keeper keeper = start_keep(data.path, press_stem);
  EXPECT_EQ(keeper.partial_path(), data.path / "dictations" / ("." + press_stem + ".ogg.part"));
  keeper.send(tone_block(1600));
  auto kept = finish_keep_file(std::move(keeper), release_stem);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_NE(press_stem, release_stem);
  EXPECT_TRUE(press_stem.ends_with("-d7"));
  // The stem is the release time in milliseconds as hexadecimal, then "-d" and the dictation's id.
  EXPECT_EQ(release_stem, "18bcfe56800-d7");
  EXPECT_EQ(names_in(data.path / "dictations"), std::vector<std::string>{"18bcfe56800-d7.ogg"});
}

TEST(KeepChannel, InOrderNeverWaitingAndDroppedOnceTheReceiverIsGone) {
  auto [sender, receiver] = keep_channel();
  // Nobody reads yet: every send still returns at once.
  for (uint8_t i = 0; i < 200; ++i) sender.send({i});
  // The stop queues behind the blocks, so they are all received first; it arrives as a message
  // without a block.
  sender.stop();
  for (uint8_t i = 0; i < 200; ++i) {
    auto m = receiver.receive();
    ASSERT_TRUE(m && m->block);
    EXPECT_EQ(*m->block, std::vector<uint8_t>{i});
  }
  auto stop = receiver.receive();
  ASSERT_TRUE(stop);
  EXPECT_FALSE(stop->block);

  {
    KeepSender copy = sender;
    copy.send({1});
  }
  // The copy is gone but its block is still delivered, and the original sender keeps the channel
  // open.
  EXPECT_TRUE(receiver.receive());
  receiver.close();
  sender.send({2});  // dropped without a word
  KeepSender last = std::move(sender);
  { KeepSender gone = std::move(last); }
  // The moved-from senders must not count as live ones, or the channel would still seem to have a
  // sender.
  EXPECT_FALSE(receiver.receive());  // no sender left
}

TEST(KeepChannel, TheLossOfEverySenderEndsTheWriterWithACompleteFile) {
  TempFolder data;
  auto [sender, receiver] = keep_channel();
  sender.send(tone_block(1600));
  { KeepSender gone = std::move(sender); }
  KeepFiles files;
  const fs::path partial = data.path / "dictations" / ".x.ogg.part";
  // The writer runs on the test's own thread, which can't hang because the block is queued and the
  // senders are gone. It doesn't rename, so the file is read under its partial name.
  auto ms = keep_writer(partial, receiver, files);
  ASSERT_TRUE(ms.ok()) << ms.error();
  EXPECT_EQ(*ms, 100u);
  EXPECT_EQ(read_pages(file_text(partial)).back().granule, 5112u);
}

// ---- Recording it ----

constexpr uint64_t kReleased = 1'700'000'000'000;

struct KeptShell {
  TempFolder data;
  app::testing::CommandShell shell;
  std::optional<std::string> saved;

  KeptShell() {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* d = std::getenv("VESK_DATA_DIR")) saved = d;
    // The shell member is already built at this point, so this only works because the history
    // looks its folder up later.
    setenv("VESK_DATA_DIR", data.path.c_str(), 1);
  }
  ~KeptShell() {
    if (saved)
      setenv("VESK_DATA_DIR", saved->c_str(), 1);
    else
      unsetenv("VESK_DATA_DIR");
  }
  dictation::History& history() { return shell.app->state<dictation::History>(); }
  // Keeps one block for dictation 7 and records it on a thread of its own, as the release does.
  void record(const Result<fs::path>& keep_data) {
    Keeper keeper = start_keep(keep_data, history_id(kReleased - 3000, 7));
    keeper.send(tone_block(1600));
    // A thread copies its arguments, hence the std::ref for the app and the move for the keeper.
    // The join makes the file, the history and the events final before a test looks at them.
    std::thread recorder(record_kept_audio, std::ref(*shell.app), std::move(keeper), 7, kReleased);
    recorder.join();
  }
  std::vector<std::string> kept_events() {
    std::vector<std::string> out;
    for (const auto& e : shell.app->emitted())
      if (e.event == kKeptEvent) {
        EXPECT_EQ(e.target.kind, shell::EventTarget::Kind::Any);
        out.push_back(e.payload);
      }
    return out;
  }
  std::string history_file() { return file_text(data.path / dictation::kHistoryFile); }
};

const fs::path kKeptPath = fs::path("dictations") / "18bcfe56800-d7.ogg";

// `error_json` is put in as it stands, so callers pass either null or a string with its quotes.
std::string kept_payload(uint64_t ms, uint64_t bytes, const std::string& error_json) {
  return R"({"id":7,"historyId":"18bcfe56800-d7","ms":)" + std::to_string(ms) + R"(,"bytes":)" +
         std::to_string(bytes) + R"(,"error":)" + error_json + "}";
}

TEST(RecordKeptAudio, RecordsTheFileAndTellsEveryWindow) {
  KeptShell s;
  s.record(s.data.path);
  // The size is read from the disk instead of being fixed, so the tests don't depend on how well
  // the encoder packs the tone.
  const auto bytes = fs::file_size(s.data.path / kKeptPath);
  EXPECT_EQ(s.kept_events(), std::vector<std::string>{kept_payload(100, bytes, "null")});
  EXPECT_EQ(s.history_file(),
            R"({"id":"18bcfe56800-d7","at":"2023-11-14T22:13:20.000Z","audio":"dictations/18bcfe56800-d7.ogg","ms":100})"
            "\n");
  EXPECT_EQ(names_in(s.data.path / "dictations"), std::vector<std::string>{"18bcfe56800-d7.ogg"});
}

TEST(RecordKeptAudio, TheOwnerSetByThePagesIsTheRecordsUser) {
  KeptShell s;
  EXPECT_EQ(app::testing::said(s.shell.call("dictation_set_owner", R"({"user":"u-42"})")), "value null");
  s.record(s.data.path);
  EXPECT_EQ(
      s.history_file(),
      R"({"id":"18bcfe56800-d7","at":"2023-11-14T22:13:20.000Z","audio":"dictations/18bcfe56800-d7.ogg","ms":100,"user":"u-42"})"
      "\n");
}

// Every write of the history fails as a full disk does.
class FullHistory : public dictation::HistoryFiles {
 public:
  // Returns the error number without writing, so the history fails while the audio file, which
  // goes through KeepFiles, is still completed.
  int write(File&, std::string_view) override { return ENOSPC; }
};

TEST(RecordKeptAudio, AHistoryThatCannotBeWrittenStillReportsTheFile) {
  KeptShell s;
  *s.history().history_lock.lock_ignoring_poison() = std::make_shared<FullHistory>();
  s.record(s.data.path);
  const auto bytes = fs::file_size(s.data.path / kKeptPath);
  ASSERT_GT(bytes, 0u);
  EXPECT_EQ(s.kept_events(), std::vector<std::string>{kept_payload(100, bytes, "\"history: history write: " +
                                                                                   os_text(ENOSPC) + "\"")});
}

TEST(RecordKeptAudio, WithoutADataFolderTheHistoryErrorSaysSo) {
  KeptShell s;
  // The audio folder is handed to the keeper, while the history finds its own from the
  // environment. That is how the file can succeed here and the history entry fail.
  TempFolder elsewhere;
  std::optional<std::string> home, xdg;
  if (const char* h = std::getenv("HOME")) home = h;
  if (const char* x = std::getenv("XDG_DATA_HOME")) xdg = x;
  setenv("VESK_DATA_DIR", "", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  s.record(elsewhere.path);
  // Put back before the checks, so a failed one can't leave later tests without a home folder; the
  // KeptShell destructor restores VESK_DATA_DIR.
  if (home) setenv("HOME", home->c_str(), 1);
  if (xdg) setenv("XDG_DATA_HOME", xdg->c_str(), 1);
  const auto bytes = fs::file_size(elsewhere.path / kKeptPath);
  EXPECT_EQ(s.kept_events(),
            std::vector<std::string>{kept_payload(
                100, bytes, R"("history: no local data folder: neither XDG_DATA_HOME nor HOME is set")")});
}

TEST(RecordKeptAudio, AFileThatCannotBeCompletedIsReportedWithoutLengthOrSize) {
  KeptShell s;
  s.record(Result<fs::path>(fail("no local data folder: gone")));
  // No "history:" prefix here, since the audio itself failed; the next check shows that no history
  // entry is written for it.
  EXPECT_EQ(s.kept_events(), std::vector<std::string>{kept_payload(0, 0, R"("no local data folder: gone")")});
  EXPECT_FALSE(fs::exists(s.data.path / dictation::kHistoryFile));
  EXPECT_TRUE(names_in(s.data.path).empty());
}

}  // namespace
}  // namespace vesk::dictate
