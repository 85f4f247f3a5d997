// Recording in the real program: `vesk --headless` on a simulated machine (a scene file), driven
// through its drive socket as the main window's page would drive it. What a person would get is
// checked on the file itself: its length against the clocks, both tones in their channels, no
// hole where the pause was, and what a kill in the middle leaves behind.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/probe.h"
#include "common/json.h"
#include "tests/capture/program_drive.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using testing::decode_stereo;
using testing::exit_within;
using testing::expect_tones;
using testing::longest_silence;
using testing::Machine;
using testing::read_text;
using testing::written;

// Starts `vesk --headless` on the machine, its standard error into the machine's log.
pid_t spawn_vesk(const Machine& m, const std::filesystem::path& drive) {
  return testing::spawn_program(
      {.argv = {VESK_PROGRAM, "--headless"}, .env = testing::machine_environment(m, drive.string()), .errors = m.errors()});
}

// The program on the machine, and the page's calls to it through its drive socket.
class Program : public testing::PageCalls {
 public:
  Program(const Machine& m, const std::string& drive_name)
      : PageCalls([&m] { return read_text(m.errors()); }), machine_(m), drive_(m.folder / drive_name) {
    pid_ = spawn_vesk(m, drive_);
    connect_drive();
  }

  ~Program() {
    detach();
    if (pid_ > 0 && !exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // The exit code, once the program has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    exit_code_ = exit_within(pid_, limit);
    if (!exit_code_) exit_code_ = -1;  // killed by exit_within
    return exit_code_ == -1 ? std::nullopt : exit_code_;
  }

 private:
  void connect_drive() {
    // The program starts in well under a second; a loaded machine may take far longer.
    const auto deadline = Steady::now() + 60s;
    while (Steady::now() < deadline) {
      if (auto code = testing::ended(pid_)) {
        exit_code_ = code;
        ADD_FAILURE() << "the program ended at its start: " << read_text(machine_.errors());
        return;
      }
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", drive_.c_str());
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        attach(fd, fd);
        return;
      }
      ::close(fd);
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "the drive socket never opened: " << read_text(machine_.errors());
  }

  const Machine& machine_;
  std::filesystem::path drive_;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

TEST(RecordingInTheProgram, AStartThatCannotReadItsSceneOrDriveSaysSoInOneLine) {
  {
    Machine m;
    std::ofstream(m.scene()) << R"({"endpoints": {"capture": [{"id": "mic", "volume": 1}]}})";
    const pid_t pid = spawn_vesk(m, m.folder / "drive.sock");
    EXPECT_EQ(exit_within(pid, 60s), std::optional<int>(101));
    EXPECT_EQ(read_text(m.errors()), "vesk: the sound scene " + m.scene().string() +
                                         " cannot be read: `endpoints.capture[0].volume`: unknown key\n");
    EXPECT_FALSE(std::filesystem::exists(m.folder / "drive.sock"));
  }
  Machine m;
  std::ofstream(m.folder / "taken") << "keep";
  const pid_t pid = spawn_vesk(m, m.folder / "taken");
  EXPECT_EQ(exit_within(pid, 60s), std::optional<int>(101));
  const std::string said = read_text(m.errors());
  EXPECT_NE(said.find("vesk: the drive socket " + (m.folder / "taken").string() +
                      " cannot be used: something is there already\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(read_text(m.folder / "taken"), "keep");
}

TEST(RecordingInTheProgram, RecordsPausesAndSealsOneFileWithBothTones) {
  Machine m;
  Program vesk(m, "drive.sock");
  EXPECT_EQ(vesk.capture("capture_status").value("recording", true), false);

  const auto started_at = Steady::now();
  const json started = vesk.capture("start_capture", {{"payload", {{"meetingId", "e2e-1"}}}});
  const auto start_answered = Steady::now();
  const std::filesystem::path path = m.recordings() / "e2e-1.ogg";
  ASSERT_EQ(started.value("path", ""), path.string()) << started.dump();
  EXPECT_EQ(started["devices"]["micError"], "");
  EXPECT_EQ(started["devices"]["outputError"], "");
  EXPECT_EQ(started["microphone"], true);
  EXPECT_EQ(started["system"], true);

  const json before_pause = vesk.status_until([](const json& s) { return written(s) >= 4; });
  const json orphans = vesk.capture("orphan_recordings");
  EXPECT_EQ(orphans["files"], json::array()) << orphans.dump();
  EXPECT_EQ(orphans["inventory"], json::array({path.string()})) << orphans.dump();

  const auto pause_sent = Steady::now();
  EXPECT_EQ(vesk.capture("pause_capture"), json(nullptr));
  const auto pause_answered = Steady::now();
  std::this_thread::sleep_for(2s);  // the one timed wait: a pause a person would make
  const auto resume_sent = Steady::now();
  EXPECT_EQ(vesk.capture("resume_capture"), json(nullptr));
  const auto resumed = Steady::now();
  const double resumed_at = written(vesk.capture("capture_status"));
  vesk.status_until([&](const json& s) { return written(s) >= resumed_at + 4; });
  const auto stop_sent = Steady::now();
  const json summary = vesk.capture("stop_capture");
  const auto stopped_at = Steady::now();
  ASSERT_TRUE(summary.is_object()) << summary.dump();

  // The program's pause lies between the test's readings of it, however slow the machine: at
  // least from the pause's answer to the resume's question, at most from the pause's question
  // to the resume's answer (give or take the program's rounding).
  const auto seconds_of = [](Steady::duration d) { return std::chrono::duration<double>(d).count(); };
  EXPECT_GE(summary.value("pausedSec", 0.0), seconds_of(resume_sent - pause_answered) - 0.01) << summary.dump();
  EXPECT_LE(summary.value("pausedSec", 0.0), seconds_of(resumed - pause_sent) + 0.01) << summary.dump();
  EXPECT_EQ(summary["pauses"], 1);
  EXPECT_EQ(summary["stalls"], 0) << summary.dump();
  EXPECT_EQ(summary["restarts"], 0);
  EXPECT_EQ(summary["halvesDied"], 0);
  const double file_sec = summary.value("fileDurationSec", 0.0);
  const double wall_sec = summary.value("wallClockSec", 0.0);
  EXPECT_NEAR(file_sec, wall_sec, 0.25) << summary.dump();
  // Against the test's own readings, bracketed the same way (the file may lag by a buffer).
  EXPECT_GE(file_sec, seconds_of((stop_sent - start_answered) - (resumed - pause_sent)) - 0.25) << summary.dump();
  EXPECT_LE(file_sec, seconds_of((stopped_at - started_at) - (resume_sent - pause_answered)) + 0.25) << summary.dump();
  EXPECT_GE(file_sec, 8.0);

  int channels = 0;
  int err = 0;
  OggOpusFile* of = op_open_file(path_text(path).c_str(), &err);
  ASSERT_NE(of, nullptr) << err;
  channels = op_channel_count(of, -1);
  const double total_sec = double(op_pcm_total(of, -1)) / 48000;
  op_free(of);
  EXPECT_EQ(channels, 2);
  EXPECT_NEAR(total_sec, file_sec, 1e-6);

  const std::vector<float> pcm = decode_stereo(path);
  const size_t frames = pcm.size() / 2;
  ASSERT_GE(frames, size_t(8 * 48000));
  expect_tones(pcm, 0, "the first second");
  expect_tones(pcm, frames - 48000, "the last second");
  // No hole where the pause was, nor anywhere else, but for sound the program itself says it
  // lost: on a loaded machine a half can be kept off the processor past its device's buffer,
  // and the summary names that gap.
  const size_t reported_gap = size_t(std::ceil(summary.value("longestGapSec", 0.0) * 48000));
  const size_t allowed = std::max(size_t(2880), reported_gap + 2880);
  EXPECT_LE(longest_silence(pcm, 0), allowed) << summary.dump();
  EXPECT_LE(longest_silence(pcm, 1), allowed) << summary.dump();

  testing::expect_opusinfo_agrees(path, file_sec);

  auto probed = probe_recording_file(path);
  ASSERT_TRUE(probed.ok() && probed->has_value());
  EXPECT_TRUE((*probed)->sealed);
  EXPECT_NEAR((*probed)->duration_sec, file_sec, 1e-6);

  vesk.signal(SIGTERM);
  EXPECT_EQ(vesk.wait_exit(60s), std::optional<int>(0));
}

// The scene above, whose microphone is unplugged 10 s after the program loaded it and plugged
// back 4 s later.
constexpr const char* kUnplugScene = R"({
  "endpoints": {
    "capture": [{"id": "mic", "name": "Microphone", "format": {"channels": 2, "rate": 44100, "bits": 32, "float": true},
                 "delivers": {"tone": {"hz": 1000, "level": 0.3}}}],
    "render": [{"id": "spk", "name": "Speakers", "format": {"channels": 2, "rate": 48000, "bits": 32, "float": true}}]
  },
  "defaults": {"capture": "mic", "render": "spk"},
  "processLoopback": {"tone": {"hz": 440, "level": 0.3}},
  "events": [{"at": 10, "unplug": "mic"}, {"at": 14, "plug": "mic"}]
})";

TEST(RecordingInTheProgram, AMicrophoneUnpluggedMidMeetingIsTakenBackAndTheFileRunsOn) {
  Machine m;
  std::ofstream(m.scene(), std::ios::trunc) << kUnplugScene;
  Program vesk(m, "drive.sock");
  const json started = vesk.capture("start_capture", {{"payload", {{"meetingId", "unplugged"}}}});
  const std::filesystem::path path = m.recordings() / "unplugged.ogg";
  ASSERT_EQ(started.value("path", ""), path.string()) << started.dump();
  ASSERT_EQ(started["devices"]["micError"], "") << "the program started after the unplug";

  const auto mic_live = [](const json& s) { return s["sources"].value("micLive", false); };
  const json gone = vesk.status_until([&](const json& s) { return !mic_live(s); });
  EXPECT_EQ(gone["recording"], true);
  EXPECT_EQ(gone["stalled"], false) << "the meeting's sound still delivers";
  const json back = vesk.status_until(mic_live);
  vesk.status_until([&](const json& s) { return written(s) >= written(back) + 3; });
  const json summary = vesk.capture("stop_capture");
  ASSERT_TRUE(summary.is_object()) << summary.dump();

  EXPECT_EQ(summary["halvesDied"], 1) << summary.dump();
  EXPECT_EQ(summary["halvesBack"], 1) << summary.dump();
  EXPECT_EQ(summary["deviceChanges"], 0) << summary.dump();
  EXPECT_EQ(summary["microphone"], true);
  EXPECT_TRUE(summary["lastRestartError"].get<std::string>().starts_with("the microphone stopped delivering mid-meeting"))
      << summary.dump();
  ASSERT_TRUE(summary["micDownSec"].is_number()) << summary.dump();
  EXPECT_GT(summary["micDownSec"].get<double>(), 2.5) << summary.dump();
  EXPECT_LT(summary["micDownSec"].get<double>(), 8.0) << summary.dump();
  EXPECT_TRUE(summary["sysDownSec"].is_null()) << summary.dump();

  // One file, continuous in time: its length is the recorded time, the meeting's sound runs
  // through the unplug, and only the microphone's side is quiet while it was away.
  const double file_sec = summary.value("fileDurationSec", 0.0);
  EXPECT_NEAR(file_sec, summary.value("wallClockSec", 0.0), 0.5) << summary.dump();
  auto probed = probe_recording_file(path);
  ASSERT_TRUE(probed.ok() && probed->has_value());
  EXPECT_TRUE((*probed)->sealed);
  EXPECT_NEAR((*probed)->duration_sec, file_sec, 1e-6);
  const std::vector<float> pcm = decode_stereo(path);
  const size_t frames = pcm.size() / 2;
  EXPECT_NEAR(double(frames) / 48000, file_sec, 0.05);
  expect_tones(pcm, 0, "the first second");
  expect_tones(pcm, frames - 48000, "the last second, the microphone back");
  const double mic_quiet = double(longest_silence(pcm, 0)) / 48000;
  EXPECT_GT(mic_quiet, 2.5);
  EXPECT_LT(mic_quiet, 8.0);
  EXPECT_LE(longest_silence(pcm, 1), size_t(48000)) << "the meeting's sound has a hole";

  vesk.signal(SIGTERM);
  EXPECT_EQ(vesk.wait_exit(60s), std::optional<int>(0));
}

TEST(RecordingInTheProgram, AKillLeavesAFileThatTheNextStartListsAndKeeps) {
  Machine m;
  double w = 0;
  {
    Program vesk(m, "drive-1.sock");
    vesk.capture("start_capture", {{"payload", {{"meetingId", "kill-1"}}}});
    w = written(vesk.status_until([](const json& s) { return written(s) >= 20; }));
    vesk.signal(SIGKILL);
    EXPECT_EQ(vesk.wait_exit(30s), std::optional<int>(128 + SIGKILL));
  }
  const std::filesystem::path path = m.recordings() / "kill-1.ogg";
  auto probed = probe_recording_file(path);
  ASSERT_TRUE(probed.ok() && probed->has_value());
  EXPECT_FALSE((*probed)->sealed);
  const double d = (*probed)->duration_sec;
  // What a kill may take: the encoder's lag behind the halves (at most 3 s), the page still
  // open (at most 255 packets, 5.1 s), the packet held back, and a few milliseconds of sound
  // between the last status and the kill.
  EXPECT_LE(d, w + 0.1) << "W " << w;
  EXPECT_LE(w - d, 8.2) << "W " << w << " d " << d;
  // No full page was left in the write buffer: every audio page is larger than it.
  const auto bytes = testing::read_bytes(path);
  const auto stream = testing::read_ogg(bytes);
  ASSERT_GE(stream.pages.size(), 3u);
  for (size_t i = 2; i < stream.pages.size(); ++i) EXPECT_GT(stream.pages[i].bytes, 8192u) << "page " << i;
  const std::vector<float> pcm = decode_stereo(path);
  EXPECT_NEAR(double(pcm.size() / 2) / 48000, d, 0.001);
  expect_tones(pcm, 0, "the first second");
  expect_tones(pcm, pcm.size() / 2 - 48000, "the last second");

  Program again(m, "drive-2.sock");
  // As written just now: the checks above and the second start may take longer than the
  // minimum age on a loaded machine, so the file's time is set right before the question.
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now());
  const json young = again.capture("orphan_recordings");
  EXPECT_EQ(young["files"], json::array()) << young.dump();
  EXPECT_TRUE(young["retryInMs"].is_number_unsigned()) << young.dump();
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - 11s);
  const json old = again.capture("orphan_recordings");
  ASSERT_EQ(old["files"].size(), 1u) << old.dump();
  const json& file = old["files"][0];
  EXPECT_EQ(file["name"], "kill-1");
  EXPECT_EQ(file["sealed"], false);
  EXPECT_NEAR(file.value("durationSec", 0.0), d, 1e-9);
  EXPECT_EQ(file["bytes"], bytes.size());
  const json refused = again.call("plugin:capture|start_capture", {{"payload", {{"meetingId", "kill-1"}}}});
  EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
  EXPECT_EQ(testing::read_bytes(path), bytes);
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait_exit(60s), std::optional<int>(0));
}

TEST(RecordingInTheProgram, TheTraysQuitIsRefusedWhileRecordingAndSigtermSealsTheFile) {
  Machine m;
  Program vesk(m, "drive.sock");
  vesk.capture("start_capture", {{"payload", {{"meetingId", "term-1"}}}});
  vesk.status_until([](const json& s) { return written(s) >= 1; });
  EXPECT_EQ(vesk.value("request_quit"), json(nullptr));
  const json still = vesk.capture("capture_status");
  EXPECT_EQ(still["recording"], true);
  const double then = written(still);
  vesk.status_until([&](const json& s) { return written(s) >= then + 1; });
  const std::string events = read_text(m.events());
  EXPECT_NE(events.find(R"("event":"vesk://tray")"), std::string::npos) << events;
  EXPECT_NE(events.find("quit-while-recording"), std::string::npos) << events;

  vesk.signal(SIGTERM);
  EXPECT_EQ(vesk.wait_exit(60s), std::optional<int>(0)) << read_text(m.errors());
  auto probed = probe_recording_file(m.recordings() / "term-1.ogg");
  ASSERT_TRUE(probed.ok() && probed->has_value());
  EXPECT_TRUE((*probed)->sealed);
  EXPECT_GE((*probed)->duration_sec, 1.0);
}

}  // namespace
}  // namespace vesk::capture
