// The meeting road of vesk.exe under Wine, as a person's recording goes: the Windows program
// starts headless on a simulated machine, the page's lines reach its drive's named pipe
// through the relay, a recording is started, runs a few seconds and is stopped, the summary and
// the file are checked here with the Linux tools, and the program quits in order. A dictation's
// delivery takes the same program to the system's own desktop, where no text field has the
// focus, and so to the pill's card.
//
// VESK_WINDOWS_BUILD names the Windows build folder (build/windows); without it, or without
// vesk.exe, the relay or Wine, the road is skipped and says why. One road runs at a time on a
// build's Wine prefix, where the program keeps to one copy.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <algorithm>
#include <string>

#include "common/environment.h"
#include "common/json.h"
#include "common/random.h"
#include "tests/capture/program_drive.h"
#include "tests/peers/update_feed.h"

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

// The Windows build's programs, or why they cannot be run.
struct WindowsBuild {
  std::filesystem::path folder, vesk_exe, relay_exe;
};
std::optional<WindowsBuild> windows_build(std::string& why) {
  const auto text = environment_value("VESK_WINDOWS_BUILD");
  if (!text) {
    why = "VESK_WINDOWS_BUILD names no Windows build folder (build/windows)";
    return std::nullopt;
  }
  WindowsBuild b;
  b.folder = std::filesystem::absolute(*text);
  b.vesk_exe = b.folder / "vesk.exe";
  b.relay_exe = b.folder / "tests" / "windows" / "drive_relay.exe";
  for (const auto& needed : {b.vesk_exe, b.relay_exe})
    if (!std::filesystem::exists(needed)) {
      why = needed.string() + " is not built";
      return std::nullopt;
    }
  if (::access(kWine, X_OK) != 0) {
    why = std::string("Wine is not installed (") + kWine + ")";
    return std::nullopt;
  }
  return b;
}

// A Windows tool of the prefix (reg, wineboot) run to its end; its exit code.
int run_in_prefix(const WindowsBuild& b, std::vector<std::string> args, const std::filesystem::path& log) {
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  testing::Launch launch{.errors = log, .out = out};
  launch.argv = {VESK_WINE_RUN, b.folder.string()};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  const int code = testing::exit_within(testing::spawn_program(launch), 120s).value_or(-1);
  if (out >= 0) ::close(out);
  return code;
}

// The processes whose environment holds `entry` ("VESK_DRIVE=…"): a program under Wine is a
// process of this machine's, and one the program started itself is no child of the test's.
std::vector<pid_t> processes_with(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = read_text(e.path() / "environ");
    for (size_t at = 0; at < env.size();) {
      const size_t end = std::min(env.find('\0', at), env.size());
      if (env.compare(at, end - at, entry) == 0) {
        found.push_back(pid_t(std::stol(name)));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

// One vesk.exe on a machine of its own, and the page's end of its drive through the relay.
class Road {
 public:
  Road(const WindowsBuild& b) : build_(b), pipe_(unique_pipe()), page([this] { return said(); }) {}
  ~Road() {
    page.detach();
    relay_.reset();
    vesk_.reset();
  }

  Machine m;

  const std::string& pipe() const { return pipe_; }
  std::string said() const { return read_text(m.errors()) + read_text(m.folder / "relay.log"); }
  bool running() const { return read_text(m.errors()).find("vesk: running headless") != std::string::npos; }

  // Starts vesk.exe, on the simulated machine's scene or, without one, on the sound devices
  // the system has; answers at once.
  void launch(bool on_scene = true) {
    const int quiet = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto env = testing::machine_environment(m, pipe_, windows_name);
    if (!on_scene) std::erase_if(env, [](const auto& v) { return v.first == "VESK_SIM_AUDIO"; });
    vesk_.emplace(build_.folder, build_.vesk_exe, std::vector<std::string>{"--headless"},
                  testing::Launch{.env = std::move(env), .errors = m.errors(), .in = quiet});
    ::close(quiet);
  }
  WineProgram& vesk() { return *vesk_; }

  // Waits until the program says it runs (its drive is open); false, with the failure said,
  // when it ended first or took more than two minutes.
  bool wait_running() {
    const auto deadline = Steady::now() + 120s;
    while (!running() && Steady::now() < deadline) {
      if (auto code = vesk_->ended()) {
        ADD_FAILURE() << "vesk.exe ended at its start with exit code " << *code << ": " << said();
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (!running()) ADD_FAILURE() << "vesk.exe did not start within two minutes: " << said();
    return running();
  }

  // Starts the relay (after the program: two Wine programs started at the same moment on one
  // prefix may have the second not found) and waits for the first answer through it.
  bool connect() {
    int to_relay[2], from_relay[2];
    if (::pipe2(to_relay, O_CLOEXEC) != 0 || ::pipe2(from_relay, O_CLOEXEC) != 0) return false;
    relay_.emplace(build_.folder, build_.relay_exe, std::vector<std::string>{pipe_},
                   testing::Launch{.errors = m.folder / "relay.log", .in = to_relay[0], .out = from_relay[1]});
    ::close(to_relay[0]);
    ::close(from_relay[1]);
    page.attach(to_relay[1], from_relay[0]);
    // Under Wine on a loaded machine a program takes seconds to start.
    const json first = page.call("plugin:capture|capture_status", json::object(), 120s);
    EXPECT_TRUE(first.is_object() && first.value("ok", false)) << first.dump();
    return first.is_object() && first.value("ok", false);
  }

  // Wine cannot wake the relay's read of a Linux pipe, so its standard input is closed for it
  // once the program has ended.
  void end_relay() {
    page.detach();
    if (relay_) {
      EXPECT_EQ(relay_->exit_within(60s), std::optional<int>(0)) << said();
    }
  }

 private:
  WindowsBuild build_;
  std::string pipe_;
  std::optional<WineProgram> vesk_, relay_;

 public:
  testing::PageCalls page;
};

class UnderWine : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    auto b = windows_build(why);
    if (!b) GTEST_SKIP() << why;
    build = *b;
  }
  WindowsBuild build;
};

TEST_F(UnderWine, TheMeetingRoadRecordsBothHalvesAndQuitsInOrder) {
  Road road(build);
  const auto began = Steady::now();
  road.launch();
  ASSERT_TRUE(road.wait_running());
  const double start_sec = seconds_since(began);
  ASSERT_TRUE(road.connect());
  const double relay_sec = seconds_since(began) - start_sec;
  auto& page = road.page;
  auto& m = road.m;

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
  EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
  const double quit_sec = seconds_since(quit_asked);
  road.end_relay();
  std::printf("road under Wine: %.1f s to start vesk.exe, %.1f s to the first answer through the relay, "
              "%.1f s recording, %.1f s to quit, %.1f s in all\n",
              start_sec, relay_sec, recording_sec, quit_sec, seconds_since(began));
}

// Without a scene the program records from the system's own devices, through core audio:
// under Wine the prefix's ALSA microphone, which plays a 1 kHz tone from a file (cmake/wine-run),
// and a null output. Wine has no process loopback (the every-program capture is refused with
// ERROR_FILE_NOT_FOUND) and gives an output's loopback no capture service
// (AUDCLNT_E_WRONG_ENDPOINT_TYPE), so the meeting's sound does not open and the recording is
// the microphone's alone. Wine's devices have no clock: the file holds what the device handed
// over, far more than the wall clock's seconds, so only its sound is checked, all the way.
TEST_F(UnderWine, WithoutASceneTheSystemsOwnMicrophoneIsRecorded) {
  Road road(build);
  road.launch(false);
  ASSERT_TRUE(road.wait_running());
  ASSERT_TRUE(road.connect());
  auto& page = road.page;
  const json started = page.capture("start_capture", {{"payload", {{"meetingId", "own-1"}}}});
  ASSERT_TRUE(started.value("path", "").ends_with("own-1.ogg")) << started.dump();
  EXPECT_EQ(started["microphone"], true) << started.dump();
  EXPECT_EQ(started["system"], false) << started.dump();
  EXPECT_EQ(started["devices"]["micError"], "") << started.dump();
  EXPECT_EQ(started["devices"]["outputError"], "0x88890003") << started.dump();
  EXPECT_EQ(started["devices"]["outputMissing"], "failed") << started.dump();
  const std::string said = road.said();
  EXPECT_NE(said.find("every-program capture refused, listening to the default output instead: per-process audio "
                      "needs Windows 10 build 20348 or newer: "),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("(0x80070002)"), std::string::npos) << said;
  page.status_until([](const json& s) { return testing::written(s) >= 3; });
  const json summary = page.capture("stop_capture");
  ASSERT_TRUE(summary.is_object()) << summary.dump();
  EXPECT_EQ(summary["microphone"], true) << summary.dump();
  EXPECT_EQ(summary["system"], false) << summary.dump();
  EXPECT_EQ(summary["micRate"], 48000) << summary.dump();
  EXPECT_GE(summary.value("micSoundSec", 0), 3) << summary.dump();
  // The half that never opened neither died nor delivered.
  EXPECT_EQ(summary["halvesDied"], 0) << summary.dump();
  EXPECT_EQ(summary["sysSec"], 0.0) << summary.dump();
  EXPECT_EQ(summary["sysBuffers"], 0) << summary.dump();
  EXPECT_EQ(summary["sysSoundSec"], 0) << summary.dump();
  EXPECT_EQ(summary["sysHeard"], false) << summary.dump();

  const auto path = road.m.recordings() / "own-1.ogg";
  const std::vector<float> pcm = testing::decode_stereo(path);
  const size_t frames = pcm.size() / 2;
  ASSERT_GE(frames, size_t(3 * 48000)) << path;
  EXPECT_NEAR(double(frames) / 48000, summary.value("fileDurationSec", 0.0), 1e-3);
  // Every second: the tone on the left, nothing of it on the right.
  for (size_t from = 0; from + 48000 <= frames; from += 48000) {
    std::vector<float> second(pcm.begin() + std::ptrdiff_t(2 * from), pcm.begin() + std::ptrdiff_t(2 * (from + 48000)));
    EXPECT_GT(testing::goertzel(second, 0, 1000), 100 * testing::goertzel(second, 0, 440)) << "at frame " << from;
    EXPECT_GT(testing::goertzel(second, 0, 1000), 100 * testing::goertzel(second, 1, 1000)) << "at frame " << from;
  }
  float peak = 0;
  for (size_t i = 0; i < pcm.size(); i += 2) peak = std::max(peak, std::fabs(pcm[i]));
  EXPECT_NEAR(20 * std::log10(peak), summary.value("micPeakDb", 0.0), 1.0) << "the file's level is the one measured";
  testing::expect_opusinfo_agrees(path, double(frames) / 48000);
  EXPECT_EQ(page.value("request_quit"), json(nullptr));
  EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
  road.end_relay();
}

// Two copies started at the same moment: one runs, the other hands its start over (or finds
// the first one's window) and ends with 0; the one left is the program a person has.
TEST_F(UnderWine, TwoCopiesStartedAtOnceLeaveOne) {
  Road a(build), b(build);
  a.launch();
  b.launch();
  const auto deadline = Steady::now() + 120s;
  std::optional<int> a_code, b_code;
  while (Steady::now() < deadline) {
    a_code = a.vesk().ended();
    b_code = b.vesk().ended();
    if ((a_code || b_code) && (a.running() || b.running())) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(a_code.has_value() != b_code.has_value())
      << "one copy must end and one run; the first said: " << a.said() << "; the second said: " << b.said();
  Road& left = a_code ? b : a;
  EXPECT_EQ(a_code ? *a_code : *b_code, 0) << (a_code ? a.said() : b.said());
  ASSERT_TRUE(left.connect());
  EXPECT_EQ(left.page.value("request_quit"), json(nullptr));
  EXPECT_EQ(left.vesk().exit_within(120s), std::optional<int>(0)) << left.said();
  left.end_relay();
}

// The session's end (a log-off, a shut-down) during a recording ends the program in order: the
// window hears it, and the file is sealed as a player reads it, not cut off.
TEST_F(UnderWine, TheSessionsEndDuringARecordingSealsTheFile) {
  Road road(build);
  road.launch();
  ASSERT_TRUE(road.wait_running());
  ASSERT_TRUE(road.connect());
  const json started = road.page.capture("start_capture", {{"payload", {{"meetingId", "ended-1"}}}});
  ASSERT_TRUE(started.value("path", "").ends_with("ended-1.ogg")) << started.dump();
  road.page.status_until([](const json& s) { return testing::written(s) >= 2; });

  const auto log = road.m.folder / "wineboot.log";
  EXPECT_EQ(run_in_prefix(build, {"wineboot", "--end-session"}, log), 0) << read_text(log);
  EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
  road.end_relay();

  const auto path = road.m.recordings() / "ended-1.ogg";
  const std::vector<float> pcm = testing::decode_stereo(path);
  const size_t frames = pcm.size() / 2;
  ASSERT_GE(frames, size_t(2 * 48000)) << path;
  testing::expect_tones(pcm, 0, "the first second");
  testing::expect_tones(pcm, frames - 48000, "the last second");
  testing::expect_opusinfo_agrees(path, double(frames) / 48000);
}

// A value set in the prefix's registry reaches the program as the system's own: the privacy
// switch for desktop programs, said off (white space and letter case as a person may leave them),
// is the one named, and the Settings page that would turn it on cannot open under Wine, which
// the page hears as null.
TEST_F(UnderWine, TheRegistrysMicrophoneSwitchIsReadAndSettingsCannotOpen) {
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
                          "microphone\\NonPackaged";
  Road road(build);
  const auto log = road.m.folder / "reg.log";
  ASSERT_EQ(run_in_prefix(build, {"reg", "add", key, "/v", "Value", "/t", "REG_SZ", "/d", " DeNy ", "/f"}, log), 0)
      << read_text(log);
  struct Undo {
    std::function<void()> undo;
    ~Undo() { undo(); }
  } undo{[&] { run_in_prefix(build, {"reg", "delete", key, "/f"}, log); }};

  road.launch();
  ASSERT_TRUE(road.wait_running());
  ASSERT_TRUE(road.connect());
  EXPECT_EQ(road.page.value("permissions_mic_switch"), json("desktopApps"));
  EXPECT_EQ(road.page.value("permissions_open", {{"key", "mic"}}), json(nullptr));
  // Nothing was opened, so no helper window was closed for it.
  EXPECT_EQ(read_text(road.m.events()).find("permission-helper"), std::string::npos) << read_text(road.m.events());
  EXPECT_EQ(road.page.value("opens_scheme", {{"scheme", "didire"}}), json(false));
  EXPECT_EQ(road.page.value("request_quit"), json(nullptr));
  EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
  road.end_relay();
}

// The triggers arm on the system's own hooks, which the program installs with its own module,
// and the disarm's quit ends their thread: the program then quits in order.
TEST_F(UnderWine, TheTriggersArmOnTheSystemsHooksAndDisarm) {
  Road road(build);
  road.launch();
  ASSERT_TRUE(road.wait_running());
  ASSERT_TRUE(road.connect());
  EXPECT_EQ(road.page.value("dictate_arm", {{"on", true}}), json(true));
  EXPECT_EQ(road.page.value("dictate_arm", {{"on", false}}), json(true));
  EXPECT_EQ(road.page.value("dictate_arm", {{"on", true}}), json(true)) << "armed again after a disarm";
  EXPECT_EQ(road.page.value("request_quit"), json(nullptr));
  EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
  road.end_relay();
}

// A granted restart starts the program anew as a process of its own once this one has let go
// of the single copy: the new copy is the first, opens the same drive and answers on it.
TEST_F(UnderWine, ARestartStartsTheProgramAgainAsTheFirstCopy) {
  Road road(build);
  road.launch();
  ASSERT_TRUE(road.wait_running());
  ASSERT_TRUE(road.connect());
  EXPECT_EQ(road.page.value("request_restart"), json(nullptr));
  EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
  road.end_relay();

  const std::string mark = std::string("VESK_DRIVE=") + road.pipe();
  ASSERT_TRUE(road.connect()) << "the restarted copy did not answer on the drive";
  const json status = road.page.capture("capture_status");
  EXPECT_EQ(status.value("recording", true), false) << status.dump();
  EXPECT_FALSE(processes_with(mark).empty());
  EXPECT_EQ(road.page.value("request_quit"), json(nullptr));
  road.end_relay();
  // The restarted copy is no child of the test's: it is waited for by its environment.
  const auto deadline = Steady::now() + 120s;
  while (!processes_with(mark).empty() && Steady::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(processes_with(mark).empty()) << "the restarted copy did not end at its quit";
}

// The feed carries a package's signature file as base64.
std::string base64_of(const std::string& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) n |= uint32_t(uint8_t(bytes[i + 2]));
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// The installer of this build, run as the updater's silent install would (/S): the program, its
// two DLLs and the uninstaller land in the user's own programs folder of the prefix, the Start
// menu has its entry, the user's Uninstall key lists the version, and the installed program
// starts and answers through the relay, takes the next release through its updater and the
// system's installer, and comes back at its new version. The uninstaller then takes everything away again, so the prefix is as
// the other roads found it.
TEST_F(UnderWine, TheInstallerPutsTheProgramInTheUsersProgramsFolderAndItAnswers) {
  const std::filesystem::path setup = build.folder / ("vesk-setup-" VESK_VERSION ".exe");
  if (!std::filesystem::exists(setup)) GTEST_SKIP() << setup << " is not built (the target installer)";
  const std::filesystem::path users = build.folder / "wine" / "prefix" / "drive_c" / "users";
  const std::filesystem::path log = build.folder / "wine" / "installer-road.log";
  std::filesystem::remove(log);
  const auto began = Steady::now();
  ASSERT_EQ(run_in_prefix(build, {setup.string(), "/S"}, log), 0) << read_text(log);
  const double install_sec = seconds_since(began);

  // Every user folder but the shared one: the prefix's user is this machine's.
  std::optional<std::filesystem::path> home;
  for (const auto& e : std::filesystem::directory_iterator(users))
    if (e.path().filename() != "Public" && std::filesystem::exists(e.path() / "AppData/Local/Programs/Vesk"))
      home = e.path();
  ASSERT_TRUE(home) << "nothing was installed under " << users << ": " << read_text(log);
  const std::filesystem::path folder = *home / "AppData/Local/Programs/Vesk";
  for (const char* file : {"vesk.exe", "onnxruntime.dll", "libwebview.dll", "uninstall.exe"})
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << file;
  EXPECT_EQ(std::filesystem::file_size(folder / "vesk.exe"), std::filesystem::file_size(build.vesk_exe));
  EXPECT_TRUE(std::filesystem::exists(*home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vesk.lnk"));
  const std::string key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\io.vesk.app.desktop";
  std::filesystem::remove(log);
  EXPECT_EQ(run_in_prefix(build, {"reg", "query", key, "/v", "DisplayVersion"}, log), 0) << read_text(log);
  EXPECT_NE(read_text(log).find(VESK_VERSION), std::string::npos) << read_text(log);

  {
    WindowsBuild installed = build;
    installed.vesk_exe = folder / "vesk.exe";
    Road road(installed);
    road.launch();
    ASSERT_TRUE(road.wait_running());
    ASSERT_TRUE(road.connect());
    auto& page = road.page;
    EXPECT_EQ(page.value("plugin:app|version"), json(VESK_VERSION));

    // The update road on the installed copy: the build's feed (a loopback one) offers the next
    // release, the same program linked at the next version and packed by the same script,
    // signed with the committed test key; the page checks, downloads (the signature is
    // verified), has the install announced and installs, asking to come back. The program
    // hands the package to the system's installer and ends; the installer waits for it to let
    // go of vesk.exe, installs the new version over it and starts it with the line the old copy
    // was started with, so it opens the same drive and answers with its new number.
    const std::filesystem::path next_setup = build.folder / "next" / ("vesk-setup-" VESK_NEXT_VERSION ".exe");
    ASSERT_TRUE(std::filesystem::exists(next_setup)) << next_setup << " is not built (the target installer_next)";
    peers::FakeUpdateFeed feed(53192);
    const std::filesystem::path package = road.m.folder / next_setup.filename();
    std::filesystem::copy_file(next_setup, package);
    const std::string sign = "minisign -S -s " + std::string(VESK_WALK_KEY) + " -m " + package.string() +
                             " -t 'Vesk " VESK_NEXT_VERSION "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0) << sign;
    feed.route("/pkg/" + package.filename().string(), {200, read_text(package), {}, 0});
    feed.route("/updates/windows/x86_64/" VESK_VERSION,
               {200,
                json{{"version", VESK_NEXT_VERSION},
                     {"url", feed.origin() + "/pkg/" + package.filename().string()},
                     {"signature", base64_of(read_text(package.string() + ".minisig"))}}
                    .dump(),
                {},
                0});
    const json update = page.value("plugin:updater|check");
    ASSERT_TRUE(update.is_object()) << update.dump();
    EXPECT_EQ(update["version"], VESK_NEXT_VERSION);
    const json bytes = page.value("plugin:updater|download", {{"rid", update["rid"]}, {"onEvent", "__CHANNEL__:9"}});
    ASSERT_TRUE(bytes.is_number_unsigned()) << bytes.dump();
    EXPECT_EQ(page.value("set_update_armed", {{"armed", true}}), nullptr);
    EXPECT_EQ(page.value("request_update_install"), true);
    EXPECT_EQ(page.value("update_install_running", {{"running", true}}), nullptr);
    const json handed = page.call("plugin:updater|install",
                                  {{"updateRid", update["rid"]}, {"bytesRid", bytes}, {"restartAfterInstall", true}});
    EXPECT_EQ(handed.value("ok", false), true) << handed.dump();
    EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
    road.end_relay();

    const std::string mark = std::string("VESK_DRIVE=") + road.pipe();
    ASSERT_TRUE(road.connect()) << "the new version did not start after its install: " << road.said();
    EXPECT_EQ(page.value("plugin:app|version"), json(VESK_NEXT_VERSION));
    std::filesystem::remove(log);
    EXPECT_EQ(run_in_prefix(build, {"reg", "query", key, "/v", "DisplayVersion"}, log), 0) << read_text(log);
    EXPECT_NE(read_text(log).find(VESK_NEXT_VERSION), std::string::npos) << read_text(log);
    EXPECT_EQ(page.value("request_quit"), json(nullptr));
    road.end_relay();
    // The new copy is the installer's child, not the test's: it is waited for by its environment.
    const auto deadline = Steady::now() + 120s;
    while (!processes_with(mark).empty() && Steady::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(processes_with(mark).empty()) << "the new version did not end at its quit";
  }

  // "_?=" keeps the uninstaller in place (else it runs from a copy and answers at once); it
  // cannot remove itself from there, so that file and the folder are the test's to remove. It
  // takes the folder in the system's own spelling, with backslashes.
  std::string in_place = windows_name(folder);
  std::replace(in_place.begin(), in_place.end(), '/', '\\');
  std::filesystem::remove(log);
  EXPECT_EQ(run_in_prefix(build, {(folder / "uninstall.exe").string(), "/S", "_?=" + in_place}, log), 0)
      << read_text(log);
  for (const char* file : {"vesk.exe", "onnxruntime.dll", "libwebview.dll"})
    EXPECT_FALSE(std::filesystem::exists(folder / file)) << file;
  EXPECT_FALSE(std::filesystem::exists(*home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vesk.lnk"));
  EXPECT_NE(run_in_prefix(build, {"reg", "query", key}, log), 0) << "the Uninstall key is still there";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  std::printf("installer under Wine: %.1f s to install silently, %.1f s in all\n", install_sec,
              seconds_since(began));
}

// Unix milliseconds now, as the page gives a dictation's release.
uint64_t unix_millis_now() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

// Waits up to `limit` for `line` on a program's standard output.
bool said_line(int from, const std::string& line, std::chrono::seconds limit) {
  std::string seen;
  const auto deadline = Steady::now() + limit;
  // A Windows program's standard output ends its lines with CR LF.
  while (seen.find(line + "\r\n") == std::string::npos && seen.find(line + "\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    pollfd p{from, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
    char buf[256];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
  }
  return true;
}

// A dictation delivered with Wine's own desktop (or nothing) in front, then with a window of
// another program in front whose focus is a button: neither takes text, and Wine registers no
// UI Automation, so each goes to the pill's card with the probe's reason for that failure
// (through the program's own COM entry and CUIAutomation8 where something is in front), naming
// the program in front as the desktop reports it; each leaves its said and outcome lines in the
// history.
TEST_F(UnderWine, ADeliveryWithoutATextFieldGoesToTheCardWithTheProbesReason) {
  const std::filesystem::path button_exe = build.folder / "tests" / "windows" / "button_window.exe";
  if (!std::filesystem::exists(button_exe)) GTEST_SKIP() << button_exe.string() << " is not built";
  Road road(build);
  road.launch();
  ASSERT_TRUE(road.wait_running());
  ASSERT_TRUE(road.connect());
  const auto deliver = [&](const std::string& id, const std::string& text) {
    return road.page.value("dictation_deliver", {{"text", text},
                                                 {"said", text},
                                                 {"language", "en"},
                                                 {"releasedAt", unix_millis_now()},
                                                 {"historyId", id}});
  };

  // What is in front is what the session's last window left: Wine's desktop window (its
  // explorer.exe) once a program's window closed and handed it the activation, or nothing at all
  // after one (an installer's progress) that closed with nowhere to hand it. Either is no text
  // field, with its own reason.
  const json alone = deliver("road-d1", "the desktop in front");
  EXPECT_EQ(alone["outcome"], "card") << alone.dump();
  if (alone["app"].is_string()) {
    EXPECT_EQ(alone["why"], "focus is UI Automation: 0x80040154 (" + alone["app"].get<std::string>() +
                                "), not a text field")
        << alone.dump();
  } else {
    EXPECT_EQ(alone["why"], "nothing has the focus") << alone.dump();
  }
  EXPECT_EQ(alone["method"], "none");
  EXPECT_EQ(alone["role"], json(nullptr));
  EXPECT_EQ(alone["pasteMs"], json(nullptr));
  EXPECT_EQ(alone["historyError"], json(nullptr)) << alone.dump();

  int to_window[2], from_window[2];
  ASSERT_EQ(::pipe2(to_window, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_window, O_CLOEXEC), 0);
  const auto window_log = road.m.folder / "button_window.log";
  WineProgram window(build.folder, button_exe, {},
                     testing::Launch{.errors = window_log, .in = to_window[0], .out = from_window[1]});
  ::close(to_window[0]);
  ::close(from_window[1]);
  const bool ready = said_line(from_window[0], "ready", 120s);
  ::close(from_window[0]);
  if (!ready) {
    ::close(to_window[1]);
    FAIL() << "the button window did not come to the front: " << read_text(window_log);
  }
  const json behind = deliver("road-d2", "a button in front");
  // Its end of input ends the window's program.
  ::close(to_window[1]);
  EXPECT_EQ(window.exit_within(60s), std::optional<int>(0)) << read_text(window_log);

  EXPECT_EQ(behind["outcome"], "card") << behind.dump();
  EXPECT_EQ(behind["app"], "button_window.exe") << behind.dump();
  EXPECT_EQ(behind["method"], "none");
  EXPECT_EQ(behind["role"], json(nullptr));
  const std::string why = behind.value("why", "");
  // Wine has no message for REGDB_E_CLASSNOTREG; Windows would put "Class not registered" first.
  EXPECT_EQ(why, "focus is UI Automation: 0x80040154 (button_window.exe), not a text field");

  // The history: a said and an outcome line for each, the program in front named in the second.
  std::vector<json> lines;
  std::istringstream history(read_text(road.m.data() / "dictations.jsonl"));
  for (std::string line; std::getline(history, line);) lines.push_back(json::parse(line, nullptr, false));
  ASSERT_EQ(lines.size(), 4u) << read_text(road.m.data() / "dictations.jsonl");
  EXPECT_EQ(lines[0]["id"], "road-d1");
  EXPECT_EQ(lines[0]["text"], "the desktop in front");
  EXPECT_EQ(lines[0]["bundle"], alone["app"]);
  EXPECT_EQ(lines[1]["outcome"], "card");
  EXPECT_EQ(lines[1]["why"], alone["why"]);
  EXPECT_EQ(lines[2]["id"], "road-d2");
  EXPECT_EQ(lines[2]["app"], "button_window");
  EXPECT_EQ(lines[2]["bundle"], "button_window.exe");
  EXPECT_EQ(lines[3]["id"], "road-d2");
  EXPECT_EQ(lines[3]["outcome"], "card");
  EXPECT_EQ(lines[3]["why"], why);

  // Both texts went to the pill's card.
  std::vector<json> cards;
  std::istringstream events(read_text(road.m.events()));
  for (std::string line; std::getline(events, line);) {
    const json e = json::parse(line, nullptr, false);
    if (e.is_object() && e.value("event", "") == "vesk://pill-card")
      cards.push_back(json::parse(e.value("payload", ""), nullptr, false));
  }
  EXPECT_EQ(cards, (std::vector<json>{{{"id", "road-d1"}, {"text", "the desktop in front"}},
                                      {{"id", "road-d2"}, {"text", "a button in front"}}}));

  EXPECT_EQ(road.page.value("request_quit"), json(nullptr));
  EXPECT_EQ(road.vesk().exit_within(120s), std::optional<int>(0)) << road.said();
  road.end_relay();
}

}  // namespace
}  // namespace vesk::capture
