// The meeting road of vesk.exe under Wine, as a person's recording goes: the Windows program
// starts headless on a simulated machine, the page's lines reach its drive's named pipe
// through the relay, a recording is started, runs a few seconds and is stopped, the summary and
// the file are checked here with the Linux tools, and the program quits in order.
//
// VESK_WINDOWS_BUILD names the Windows build folder (build/windows); without it, or without
// vesk.exe, the relay or Wine, the road is skipped and says why. One road runs at a time on a
// build's Wine prefix, where the program keeps to one copy.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/environment.h"
#include "common/json.h"
#include "common/random.h"
#include "tests/capture/program_drive.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::Machine;
using testing::read_text;

// What Wine's processes are started with.
constexpr const char* kWine = "/usr/lib/wine/wine64";

// A Linux path as a Windows program names it: Wine shows this machine's root as Z:.
std::string windows_name(const std::filesystem::path& p) { return "Z:" + p.string(); }

std::string unique_pipe() {
  uint8_t random[6] = {};
  (void)random_bytes(random);
  std::string name = "\\\\.\\pipe\\vesk-road-" + std::to_string(::getpid()) + "-";
  for (uint8_t b : random) name += "0123456789abcdef"[b % 16];
  return name;
}

// A program under Wine, on the standard streams it is given; ended (TERM, then KILL) when the
// test leaves early.
class WineProgram {
 public:
  WineProgram(const std::filesystem::path& build, const std::filesystem::path& exe, std::vector<std::string> args,
              testing::Launch launch) {
    launch.argv = {VESK_WINE_RUN, build.string(), "--streams", exe.string()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    pid_ = testing::spawn_program(launch);
  }
  ~WineProgram() {
    if (pid_ <= 0 || code_) return;
    ::kill(pid_, SIGTERM);
    if (!testing::exit_within(pid_, 60s)) ADD_FAILURE() << "a program under Wine had to be killed";
  }
  std::optional<int> ended() {
    if (!code_) code_ = testing::ended(pid_);
    return code_;
  }
  std::optional<int> exit_within(std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    while (!ended() && Steady::now() < deadline) std::this_thread::sleep_for(20ms);
    return code_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> code_;
};

double seconds_since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

TEST(MeetingRoadUnderWine, RecordsBothHalvesAndQuitsInOrder) {
  const auto build_text = environment_value("VESK_WINDOWS_BUILD");
  if (!build_text) GTEST_SKIP() << "VESK_WINDOWS_BUILD names no Windows build folder (build/windows)";
  const std::filesystem::path build = std::filesystem::absolute(*build_text);
  const auto vesk_exe = build / "vesk.exe";
  const auto relay_exe = build / "tests" / "windows" / "drive_relay.exe";
  for (const auto& needed : {vesk_exe, relay_exe})
    if (!std::filesystem::exists(needed)) GTEST_SKIP() << needed << " is not built";
  if (::access(kWine, X_OK) != 0) GTEST_SKIP() << "Wine is not installed (" << kWine << ")";

  Machine m;
  const std::string pipe = unique_pipe();
  const auto relay_log = m.folder / "relay.log";
  const int quiet = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const auto began = Steady::now();
  WineProgram vesk(build, vesk_exe, {"--headless"},
                   {.env = testing::machine_environment(m, pipe, windows_name), .errors = m.errors(), .in = quiet});

  // The program says it runs once its drive is open. The relay starts after it: two Wine
  // programs started at the same moment on one prefix may have the second not found.
  const auto start_deadline = Steady::now() + 120s;
  while (read_text(m.errors()).find("vesk: running headless") == std::string::npos && Steady::now() < start_deadline) {
    // The program keeps to one copy a Wine prefix: a copy already running there takes the
    // start over, and this one ends with 0.
    if (auto code = vesk.ended())
      FAIL() << "vesk.exe ended at its start with exit code " << *code << ": " << read_text(m.errors());
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(read_text(m.errors()).find("vesk: running headless"), std::string::npos)
      << "vesk.exe did not start within two minutes: " << read_text(m.errors());
  const double start_sec = seconds_since(began);

  // The relay's standard input and output are the test's end of the drive.
  int to_relay[2], from_relay[2];
  ASSERT_EQ(::pipe2(to_relay, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_relay, O_CLOEXEC), 0);
  WineProgram relay(build, relay_exe, {pipe}, {.errors = relay_log, .in = to_relay[0], .out = from_relay[1]});
  ::close(to_relay[0]);
  ::close(from_relay[1]);
  ::close(quiet);
  testing::PageCalls page([&] { return read_text(m.errors()) + read_text(relay_log); });
  page.attach(to_relay[1], from_relay[0]);

  // The first answer comes once the relay has found the pipe: under Wine on a loaded machine
  // a program takes seconds to start.
  const json first = page.call("plugin:capture|capture_status", json::object(), 120s);
  ASSERT_TRUE(first.is_object() && first.value("ok", false)) << first.dump();
  EXPECT_EQ(first["value"].value("recording", true), false);
  const double relay_sec = seconds_since(began) - start_sec;

  const auto recording_began = Steady::now();
  const json started = page.capture("start_capture", {{"payload", {{"meetingId", "road-1"}}}});
  const std::filesystem::path path = m.recordings() / "road-1.ogg";
  ASSERT_TRUE(started.value("path", "").ends_with("road-1.ogg")) << started.dump();
  EXPECT_EQ(started["devices"]["micError"], "") << started.dump();
  EXPECT_EQ(started["devices"]["outputError"], "") << started.dump();
  EXPECT_EQ(started["microphone"], true);
  EXPECT_EQ(started["system"], true);
  page.status_until([](const json& s) { return testing::written(s) >= 3; });
  const json summary = page.capture("stop_capture");
  const double recording_sec = seconds_since(recording_began);
  ASSERT_TRUE(summary.is_object()) << summary.dump();

  // The summary: every key, and what this road must have said.
  EXPECT_EQ(summary.size(), 59u) << summary.dump();
  EXPECT_EQ(summary["path"], started["path"]);
  EXPECT_EQ(summary["mime"], "audio/ogg");
  EXPECT_EQ(summary["microphone"], true);
  EXPECT_EQ(summary["system"], true);
  EXPECT_EQ(summary["pauses"], 0);
  EXPECT_EQ(summary["halvesDied"], 0) << summary.dump();
  EXPECT_EQ(summary["lastRestartError"], "") << summary.dump();
  EXPECT_TRUE(summary.value("os", "").starts_with("Windows ")) << "the system's own registry names it: " << summary["os"];
  const double file_sec = summary.value("fileDurationSec", 0.0);
  EXPECT_GE(file_sec, 3.0) << summary.dump();
  EXPECT_NEAR(file_sec, summary.value("wallClockSec", 0.0), 0.5) << summary.dump();

  // The file, as a person's player reads it: both tones in their channels, all the way.
  const std::vector<float> pcm = testing::decode_stereo(path);
  const size_t frames = pcm.size() / 2;
  ASSERT_GE(frames, size_t(3 * 48000)) << path;
  EXPECT_NEAR(double(frames) / 48000, file_sec, 1e-3);
  testing::expect_tones(pcm, 0, "the first second");
  testing::expect_tones(pcm, frames - 48000, "the last second");
  const size_t reported_gap = size_t(std::ceil(summary.value("longestGapSec", 0.0) * 48000));
  const size_t allowed = std::max(size_t(2880), reported_gap + 2880);
  EXPECT_LE(testing::longest_silence(pcm, 0), allowed) << summary.dump();
  EXPECT_LE(testing::longest_silence(pcm, 1), allowed) << summary.dump();
  testing::expect_opusinfo_agrees(path, file_sec);

  // The tray's quit, with nothing recording, ends the program in order; the relay follows.
  const auto quit_asked = Steady::now();
  EXPECT_EQ(page.value("request_quit"), json(nullptr));
  EXPECT_EQ(vesk.exit_within(120s), std::optional<int>(0)) << read_text(m.errors());
  const double quit_sec = seconds_since(quit_asked);
  // Wine cannot wake the relay's read of a Linux pipe, so its standard input is closed for it.
  page.detach();
  EXPECT_EQ(relay.exit_within(60s), std::optional<int>(0)) << read_text(relay_log);
  std::printf("road under Wine: %.1f s to start vesk.exe, %.1f s to the first answer through the relay, "
              "%.1f s recording, %.1f s to quit, %.1f s in all\n",
              start_sec, relay_sec, recording_sec, quit_sec, seconds_since(began));
}

}  // namespace
}  // namespace vesk::capture
