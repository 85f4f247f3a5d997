/*
 * Checks the scan of a recorded piece from both ends. The child's side runs a program on Opus
 * files built here and reads back the single JSON line it prints. The parent's side calls
 * spawn_scan on a scripted child that finds its orders in the piece file itself. Both paths end in
 * a Scanned value: a piece that cannot be scanned still yields one carrying a reason, while
 * spawn_scan answers nullopt when the child gives no usable line. Tests that redirect the
 * temporary folders must create their own TempFolder first.
 */
#include "capture/day_scan.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/buffered_file.h"
#include "capture/day_model.h"
#include "capture/mixer.h"
#include "capture/ogg_pages.h"
#include "capture/track.h"
#include "child_run.h"
#include "platform/system/child_process.h"
#include "track_files.h"

namespace vesk::capture {
namespace {

using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

// The child's own work (arguments, decoding, the line) is shown by a scan child over the
// stand-in model, whose scores follow from the tone; the program itself runs at the end.
const std::filesystem::path kVesk = VESK_SCAN_STAND_IN;
// The parent's side is shown against a child that does what the test writes in its piece.
const std::filesystem::path kScriptChild = VESK_SCAN_SCRIPT_CHILD;

// A piece as the recorder writes it: the two headers, then `seconds` of 20 ms packets of
// `left`/`right` through the project's encoder.
void write_piece(const std::filesystem::path& path, double seconds, double left_hz, double left_amp) {
  auto file = File::create(path, CreateMode::truncate);
  ASSERT_TRUE(file);
  auto track = write_opus_headers(BufferedFile(file_sink(std::move(*file))), piece_serial(1));
  ASSERT_TRUE(track.ok());
  auto enc = new_meeting_encoder();
  ASSERT_TRUE(enc.ok());
  // Holds 960 frames of two interleaved channels, which is 20 ms at 48 kHz. Ten seconds are 480000
  // frames and so 500 packets. A length of zero skips the loop and leaves only the headers.
  std::vector<float> pcm(960 * 2);
  std::vector<unsigned char> packet(4000);
  const size_t total = size_t(seconds * 48000);
  uint64_t granule = 0;
  for (size_t at = 0; at < total; at += 960) {
    for (size_t i = 0; i < 960; ++i) {
      pcm[2 * i] = float(left_amp * std::sin(2 * std::numbers::pi * left_hz * double(at + i) / 48000));
      pcm[2 * i + 1] = 0.0f;
    }
    const int bytes = opus_encode_float(enc->get(), pcm.data(), 960, packet.data(), int(packet.size()));
    // The encoder returns a negative code on failure, which would turn into a huge size in the
    // span below.
    ASSERT_GT(bytes, 0);
    // The position counts frames up to the end of the packet, so it is raised before the write,
    // and the last value also closes the track.
    granule += 960;
    ASSERT_TRUE(track->write_opus_packet(std::span(packet.data(), size_t(bytes)), granule).ok());
  }
  ASSERT_TRUE(track->flush_track(granule).ok());
}

// Packets of our own choosing, each on its own page.
void write_packets(const std::filesystem::path& path, const std::vector<std::vector<uint8_t>>& packets) {
  auto file = File::create(path, CreateMode::truncate);
  ASSERT_TRUE(file);
  OggPageWriter pages(BufferedFile(file_sink(std::move(*file))), 7);
  for (const auto& p : packets) ASSERT_TRUE(pages.write_packet(p, 0, PacketEnd::end_page).ok());
  ASSERT_TRUE(pages.flush().ok());
}

std::vector<uint8_t> opus_head() {
  std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
  return head;
}
std::vector<uint8_t> opus_tags() { return {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0}; }

// Runs the built program with `args`, standard input and error on the null device.
testing::ChildRun run_vesk(const std::vector<std::string>& args) { return testing::run_child(kVesk, args); }

// The child's one line, read back.
Scanned scan_in_child(const std::filesystem::path& piece) {
  // Exit code 0 is expected even for a piece that cannot be scanned, because the failure is
  // reported in the line and not through the exit code.
  testing::ChildRun run = run_vesk({"--vesk-scan", path_text(piece)});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.back(), '\n');
  // The first newline has to be the last character, which rules out a second line or stray output
  // ahead of the answer.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
  auto s = parse_scanned(std::string_view(run.out).substr(0, run.out.size() - 1));
  EXPECT_TRUE(s.ok()) << run.out;
  return s.ok() ? *s : Scanned{};
}

TEST(ScanChild, ToneOnTheLeftSilenceOnTheRight) {
  TempFolder dir;
  write_piece(dir / "1.ogg", 10.0, 300, 0.1);
  const Scanned s = scan_in_child(dir / "1.ogg");
  ASSERT_TRUE(s.duration_sec);
  EXPECT_DOUBLE_EQ(*s.duration_sec, 10.0);
  ASSERT_TRUE(s.left && s.right);
  // Ten seconds correspond to 160000 samples here, so 16000 a second, and each side has to give
  // one score per window. The tone must reach 20, the lowest score the verdict table takes for
  // speech.
  EXPECT_EQ(s.left->size(), window_starts(160000).size());
  EXPECT_EQ(s.right->size(), s.left->size());
  for (int32_t v : *s.left) EXPECT_GE(v, 20);
  for (int32_t v : *s.right) EXPECT_EQ(v, 0);
  EXPECT_FALSE(s.why);
}

// With no audio at all, each side still gets one window with score 0 and not an empty list. The
// two are different answers to the verdict.
TEST(ScanChild, HeadersOnlyGiveOneWindowOfSilenceASide) {
  TempFolder dir;
  write_piece(dir / "1.ogg", 0.0, 300, 0.1);
  const Scanned s = scan_in_child(dir / "1.ogg");
  EXPECT_EQ(scanned_line(s), "{\"durationSec\":0.0,\"left\":[0],\"right\":[0],\"why\":null}\n");
}

TEST(ScanChild, FilesThatCannotBeScanned) {
  TempFolder dir;
  write_bytes(dir / "empty.ogg", {});
  // Contains a header packet but no tags packet after it, so it is refused just like the empty
  // file.
  write_packets(dir / "one.ogg", {opus_head()});
  // TOC code 3 with a frame count of 0: libopus refuses it.
  write_packets(dir / "refused.ogg", {opus_head(), opus_tags(), {0x03, 0x00}});
  struct Case {
    std::string file;
    std::string why;
  } cases[] = {
      {"empty.ogg", "not an Ogg/Opus file"},
      {"one.ogg", "not an Ogg/Opus file"},
      {"refused.ogg", "opus_decode_float: corrupted stream"},
      // The system's own text for a missing file.
      {"missing.ogg", File::open_read(dir / "missing.ogg").failure().message},
  };
  for (const auto& c : cases) {
    const Scanned s = scan_in_child(dir / c.file);
    // The whole value is compared, so neither a duration nor scores may accompany the reason.
    EXPECT_EQ(s, (Scanned{std::nullopt, std::nullopt, std::nullopt, c.why})) << c.file;
  }
}

TEST(ScanChild, ALastPageCutShortKeepsTheSecondsDecoded) {
  TempFolder dir;
  write_piece(dir / "1.ogg", 10.0, 300, 0.1);
  auto bytes = read_bytes(dir / "1.ogg");
  // Ten bytes fewer cut into the last page only. The pages before it still decode, so the duration
  // lies between 0 and 10 seconds, while the scores are dropped for both sides.
  bytes.resize(bytes.size() - 10);
  write_bytes(dir / "1.ogg", bytes);
  const Scanned s = scan_in_child(dir / "1.ogg");
  ASSERT_TRUE(s.duration_sec);
  EXPECT_GT(*s.duration_sec, 0.0);
  EXPECT_LT(*s.duration_sec, 10.0);
  EXPECT_FALSE(s.left);
  EXPECT_FALSE(s.right);
  ASSERT_TRUE(s.why);
  // Searching backwards from position 0 tests for a prefix. The number of packets that follows is
  // left open, since it depends on how they were laid out in pages.
  EXPECT_EQ(s.why->rfind("the file stopped reading after ", 0), 0u) << *s.why;
  EXPECT_NE(s.why->find(" packets: the file ends inside the body of page "), std::string::npos) << *s.why;
}

TEST(ScanChild, AFlippedByteInTheSecondPageIsTheReadersText) {
  TempFolder dir;
  write_piece(dir / "1.ogg", 1.0, 300, 0.1);
  auto bytes = read_bytes(dir / "1.ogg");
  // An Ogg page has 27 fixed bytes and one length byte per segment, and the first packet here is
  // 19 bytes long, so the second page starts at 47. Another 30 bytes lead past its fixed part,
  // where one changed bit spoils the checksum but leaves the page recognisable.
  const size_t first_page = 27 + 1 + 19;
  bytes[first_page + 30] ^= 0x40;
  write_bytes(dir / "1.ogg", bytes);
  const Scanned s = scan_in_child(dir / "1.ogg");
  EXPECT_EQ(s, (Scanned{std::nullopt, std::nullopt, std::nullopt, "page 2 fails its checksum"}));
}

TEST(ScanChild, OnlyTheFirstTwoArgumentsCount) {
  TempFolder dir;
  write_piece(dir / "1.ogg", 0.0, 300, 0.1);
  // Without a piece the child prints nothing and still exits with 0, so a caller must treat empty
  // output as no answer.
  const testing::ChildRun alone = run_vesk({"--vesk-scan"});
  EXPECT_EQ(alone.exit_code, 0);
  EXPECT_EQ(alone.out, "");
  const testing::ChildRun extra = run_vesk({"--vesk-scan", path_text(dir / "1.ogg"), "--another"});
  EXPECT_EQ(extra.exit_code, 0);
  EXPECT_EQ(extra.out, "{\"durationSec\":0.0,\"left\":[0],\"right\":[0],\"why\":null}\n");
}

// Scores have to be whole numbers within 32 bits. 2147483647 passes and 2147483648 does not, and
// 4294967296 must be refused because cutting it to 32 bits would give a believable 0. A repeated
// key or trailing text also spoils the line.
TEST(ParseScanned, WhatMakesALineUnusable) {
  struct Case {
    std::string line;
    bool usable;
  } cases[] = {
      {R"({"durationSec":1.5,"left":[1,2],"right":null,"why":"x"})", true},
      {R"({"other":{"a":[1]},"left":[-2147483648,2147483647]})", true},
      {R"({"left":[4294967296]})", false},
      {R"({"left":[2147483648]})", false},
      {R"({"left":[1.5]})", false},
      {R"({"left":["7"]})", false},
      {R"({"left":[1],"left":[1]})", false},
      {R"({"durationSec":"1"})", false},
      {R"({"why":3})", false},
      {R"({} x)", false},
      {R"([1])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_scanned(c.line).ok(), c.usable) << c.line;
  // Unknown keys are ignored and missing ones stay unset, so an object with no known key is usable
  // and equals an empty result.
  auto missing = parse_scanned(R"({"other":1})");
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, Scanned{});
}

// A scripted child: the piece the parent hands it holds its script.
std::filesystem::path script(const TempFolder& dir, const std::string& line) {
  const auto path = dir / "1.ogg";
  std::ofstream(path, std::ios::binary) << line << "\n";
  return path;
}

// Text before and after the answer is ignored, as are a carriage return and a missing final
// newline. If the last line starting with a brace is unusable, an earlier good one is not used
// instead. A brace after leading spaces does not count as a start.
TEST(SpawnScan, TheLastLineBeginningWithABraceDecides) {
  const Scanned one{1.0, std::vector<int32_t>{5}, std::vector<int32_t>{6}, std::nullopt};
  struct Case {
    std::string printf_text;
    std::optional<Scanned> answer;
  } cases[] = {
      {R"(noise\n{"durationSec":1.0,"left":[5],"right":[6],"why":null}\nafter\n\n)", one},
      {R"({"durationSec":1.0,"left":[5],"right":[6],"why":null}\r\n)", one},
      {R"({"durationSec":1.0,"left":[5],"right":[6],"why":null})", one},
      {R"({"durationSec":1.0,"left":[5],"right":[6],"why":null}\n{"left":[1.5]}\n)", std::nullopt},
      {R"({"left":[4294967296]}\n)", std::nullopt},
      {R"({"left":[1.5]}\n)", std::nullopt},
      {R"({"left":["7"]}\n)", std::nullopt},
      {R"(no brace here\n  {"left":[1]}\n)", std::nullopt},
      {R"({"why":"\377"}\n)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    EXPECT_EQ(spawn_scan(script(dir, "print " + c.printf_text), {.program = kScriptChild}), c.answer)
        << c.printf_text;
  }
}

// The scripted child puts its argument count and the arguments into `why`, so one comparison
// covers number, order and spelling.
TEST(SpawnScan, TheChildGetsExactlyTwoArgumentsAndNoStandardInput) {
  TempFolder dir;
  const auto piece = script(dir, "report");
  auto s = spawn_scan(piece, {.program = kScriptChild});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->why, "2|--vesk-scan|" + path_text(piece));
}

TEST(SpawnScan, AMissingProgramIsNoResult) {
  TempFolder dir;
  EXPECT_EQ(spawn_scan(dir / "1.ogg", {.program = dir / "no-such-program"}), std::nullopt);
}

TEST(SpawnScan, AHangingChildIsKilledAtTheFirstPollPastTheLimit) {
  TempFolder dir;
  const auto pid_file = dir / "pid";
  const auto piece = script(dir, "hang " + path_text(dir.path()));
  FakeClock clock;
  // spawn_scan blocks until the child ends, so it runs on another thread while this one moves the
  // fake clock.
  auto answer =
      std::async(std::launch::async, [&] { return spawn_scan(piece, {.program = kScriptChild, .clock = &clock}); });

  // Waits (for real, with a deadline) until the script has written its pid.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(pid_file));
  int64_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // The child's scratch folder, named by its pid, lies in the folder the parent made for it.
  std::string scratch_text;
  std::getline(std::ifstream(dir / "scratch"), scratch_text);
  const std::filesystem::path scratch = path_from_text(scratch_text);
  EXPECT_EQ(scratch.filename(), scan_temp_path(pid).filename());
  EXPECT_EQ(scratch.parent_path().filename().string().rfind("vesk-scan-child-", 0), 0u) << scratch;
  // The file shows that the folder is not empty when the child is killed, so its removal further
  // down needs a recursive delete by the parent.
  EXPECT_TRUE(std::filesystem::exists(scratch / "left-behind"));

  // The count shows that the n-th sleep has begun, and the last wait that somebody is asleep right
  // now. Advancing the clock earlier would start that sleep from the later time and shift its end.
  auto wait_for_sleep = [&](size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (clock.sleeps().size() < n && std::chrono::steady_clock::now() < until) clock.wait_for_sleepers(1);
    return clock.sleeps().size() >= n && clock.wait_for_sleepers(1);
  };
  ASSERT_TRUE(wait_for_sleep(1));
  clock.advance(std::chrono::seconds(180));
  // At 180.0 s the child is still allowed: the parent sleeps once more.
  ASSERT_TRUE(wait_for_sleep(2));
  EXPECT_TRUE(platform::process_runs(pid));
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // This brings the clock to 180.1 seconds, the first poll past the limit. The parent then has to
  // kill the child without sleeping again, so the count stays at 2.
  clock.advance(std::chrono::milliseconds(100));
  EXPECT_EQ(answer.get(), std::nullopt);
  EXPECT_EQ(clock.sleeps().size(), 2u);
  // Killed and waited for: gone.
  EXPECT_FALSE(platform::process_runs(pid));
  EXPECT_FALSE(std::filesystem::exists(scratch));
  EXPECT_FALSE(std::filesystem::exists(scratch.parent_path()));
}

// The parent's temporary (and here cache) folders, pointed at a folder of the test's own
// while it lives, and the inference engine's telemetry left as the user has it.
class OwnTempAndCache {
 public:
  OwnTempAndCache() {
    for (const auto& [name, folder] : platform::temp_folder_variables(dir_.path())) names_.push_back(name);
    names_.push_back("ORT_DISABLE_TELEMETRY");
    // Former values are copied before any variable is changed, since a pointer from getenv may not
    // survive the next change to the environment.
    for (const auto& name : names_)
      if (const char* v = std::getenv(name.c_str())) saved_.emplace_back(name, v);
    for (const auto& [name, folder] : platform::temp_folder_variables(dir_.path())) {
      std::filesystem::create_directories(folder);
      made_.push_back(folder);
      platform::set_environment_variable(name, path_text(folder));
    }
    platform::set_environment_variable("ORT_DISABLE_TELEMETRY", "");
  }
  ~OwnTempAndCache() {
    // Only variables that had a value are in saved_. This loop covers the ones that had none,
    // which would otherwise keep pointing into a deleted folder.
    for (const auto& name : names_) platform::set_environment_variable(name, "");
    for (const auto& [name, value] : saved_) platform::set_environment_variable(name, value);
  }
  const std::filesystem::path& folder() const { return dir_.path(); }
  // What is left below the folder, past the folders the test made.
  std::vector<std::string> left() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (std::find(made_.begin(), made_.end(), e.path()) == made_.end()) out.push_back(path_text(e.path()));
    return out;
  }

 private:
  // The folder outlives the destructor's body, so the variables are put back before the directory
  // they name is removed.
  TempFolder dir_;
  std::vector<std::string> names_;
  std::vector<std::filesystem::path> made_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

// `dir` is created first and so lies outside the redirected folder, which keeps the script and the
// child's report out of own.left().
TEST(SpawnScan, TheChildWritesOnlyIntoItsOwnFolderWhichGoesWithIt) {
  TempFolder dir;  // before the temporary folder moves
  OwnTempAndCache own;
  const auto seen = dir / "seen";
  ASSERT_TRUE(spawn_scan(script(dir, "environment " + path_text(seen)), {.program = kScriptChild}));
  std::map<std::string, std::string> values;
  std::ifstream in(seen, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  const std::filesystem::path folder = path_from_text(values["temp"]);
  EXPECT_EQ(folder.parent_path(), own.folder()) << values["temp"];
  EXPECT_EQ(path_text(folder.filename()).rfind("vesk-scan-child-", 0), 0u) << values["temp"];
  // The fixture does not set this to 1 in the test process, so the value must have been added by
  // spawn_scan for the child alone.
  EXPECT_EQ(values["ORT_DISABLE_TELEMETRY"], "1");
  for (const auto& [name, expected] : platform::temp_folder_variables(folder))
    EXPECT_EQ(values[name], path_text(expected)) << name;
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(own.left(), std::vector<std::string>{});
  // The parent's own environment is untouched.
  EXPECT_EQ(std::getenv("ORT_DISABLE_TELEMETRY"), nullptr);
}

TEST(SpawnScan, TheRealChildLeavesNothingInTheTemporaryOrCacheFolders) {
  TempFolder dir;  // before the temporary folder moves
  OwnTempAndCache own;
  write_piece(dir / "1.ogg", 3.0, 300, 0.1);
  auto s = spawn_scan(dir / "1.ogg", {.program = kVesk});
  ASSERT_TRUE(s);
  EXPECT_DOUBLE_EQ(*s->duration_sec, 3.0);
  EXPECT_EQ(own.left(), std::vector<std::string>{});
}

TEST(SpawnScan, TheRealChildEndToEnd) {
  TempFolder dir;
  write_piece(dir / "1.ogg", 3.0, 300, 0.1);
  // The program's child prints what the scan of the embedded model answers here.
  const Scanned printed = scan_piece(dir / "1.ogg");
  auto s = spawn_scan(dir / "1.ogg", {.program = VESK_PROGRAM});
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, printed);
  EXPECT_DOUBLE_EQ(*s->duration_sec, 3.0);
}

}  // namespace
}  // namespace vesk::capture
