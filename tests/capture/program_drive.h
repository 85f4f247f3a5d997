// Driving the real program from a test here: the simulated machine it runs on (a scene, a
// data folder, its event log and standard error), starting it, speaking the page's lines to
// its drive over a pair of descriptors, and checking the recording it leaves as a person's
// player would. The Unix socket (program_test.cpp) and the relay to vesk.exe's pipe under
// Wine (tests/windows) both speak through this.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "tests/capture/tones.h"
#include "tests/capture/track_files.h"

extern char** environ;

namespace vesk::capture::testing {

// A 44.1 kHz stereo microphone playing 1 kHz, speakers, and the meeting's sound at 440 Hz.
inline constexpr const char* kToneScene = R"({
  "endpoints": {
    "capture": [{"id": "mic", "name": "Microphone", "format": {"channels": 2, "rate": 44100, "bits": 32, "float": true},
                 "delivers": {"tone": {"hz": 1000, "level": 0.3}}}],
    "render": [{"id": "spk", "name": "Speakers", "format": {"channels": 2, "rate": 48000, "bits": 32, "float": true}}]
  },
  "defaults": {"capture": "mic", "render": "spk"},
  "processLoopback": {"tone": {"hz": 440, "level": 0.3}}
})";

// Everything the program reads and leaves: its data folder, the scene, its event log and
// what it says on standard error. The folder is 0700, as the drive socket asks.
struct Machine {
  TempFolder folder;
  std::filesystem::path data() const { return folder / "data"; }
  std::filesystem::path recordings() const { return data() / "recordings"; }
  std::filesystem::path scene() const { return folder / "scene.json"; }
  std::filesystem::path events() const { return folder / "events.log"; }
  std::filesystem::path errors() const { return folder / "stderr.log"; }
  Machine() { std::ofstream(scene()) << kToneScene; }
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A program to start: its command line, the variables set over the test's own, where its
// standard error goes, and the descriptors that become its standard input and output.
struct Launch {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path errors;
  int in = -1;
  int out = -1;
};

inline pid_t spawn_program(const Launch& launch) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool ours = false;
    for (const auto& [name, value] : launch.env) ours = ours || v.rfind(name + "=", 0) == 0;
    if (!ours) env_text.push_back(v);
  }
  for (const auto& [name, value] : launch.env) env_text.push_back(name + "=" + value);
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> args = launch.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, launch.errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (launch.in >= 0) posix_spawn_file_actions_adddup2(&actions, launch.in, 0);
  if (launch.out >= 0) posix_spawn_file_actions_adddup2(&actions, launch.out, 1);
  EXPECT_EQ(posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), env.data()), 0) << args[0];
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The variables that put the program on the machine, its files named as `name_of` says.
inline std::vector<std::pair<std::string, std::string>> machine_environment(
    const Machine& m, const std::string& drive,
    const std::function<std::string(const std::filesystem::path&)>& name_of = [](const auto& p) { return p.string(); }) {
  return {{"VESK_DATA_DIR", name_of(m.data())},
          {"VESK_SIM_AUDIO", name_of(m.scene())},
          {"VESK_DRIVE", drive},
          {"VESK_EVENT_LOG", name_of(m.events())}};
}

// The exit code of a program that has ended, without waiting.
inline std::optional<int> ended(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, WNOHANG) != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit code of a program that ends within `limit`; a program still running then is killed.
inline std::optional<int> exit_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto code = ended(pid)) return code;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return std::nullopt;
}

// The page's calls to a drive, written to one descriptor and answered on another (the same
// one for a socket). `said` gives what the program has said, for a failure's message.
class PageCalls {
 public:
  PageCalls(std::function<std::string()> said) : said_(std::move(said)) {
    // A drive that went away fails the write, and the test says so, instead of ending it.
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~PageCalls() { detach(); }
  PageCalls(const PageCalls&) = delete;
  PageCalls& operator=(const PageCalls&) = delete;

  // Takes the descriptors over; they are closed with this.
  void attach(int to, int from) {
    detach();
    to_ = to;
    from_ = from;
  }
  void detach() {
    if (from_ >= 0 && from_ != to_) ::close(from_);
    if (to_ >= 0) ::close(to_);
    to_ = from_ = -1;
  }
  bool attached() const { return to_ >= 0; }

  // The answer record of one call ({"kind":"answer","id":…,"ok":…}); null when none came.
  json call(const std::string& command, const json& args = json::object(),
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    const uint64_t id = next_id_++;
    const std::string line = json{{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
    if (to_ < 0 || ::write(to_, line.data(), line.size()) != ssize_t(line.size())) {
      ADD_FAILURE() << "the drive took no message for " << command << "; the program said: " << said_();
      return nullptr;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (size_t end; (end = inbox_.find('\n')) != std::string::npos;) {
        json answer = json::parse(inbox_.substr(0, end), nullptr, false);
        inbox_.erase(0, end + 1);
        if (answer.is_object() && answer.value("id", json()) == json(id)) return answer;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) break;
      inbox_.append(buf, size_t(n));
    }
    ADD_FAILURE() << command << " was not answered; the program said: " << said_();
    return nullptr;
  }

  // The value of a call that must succeed.
  json value(const std::string& command, const json& args = json::object()) {
    json answer = call(command, args);
    EXPECT_EQ(answer.value("ok", false), true) << command << ": " << answer.dump();
    return answer.value("value", json());
  }

  json capture(const std::string& command, const json& args = json::object()) {
    return value("plugin:capture|" + command, args);
  }

  // Polls the status until `done` holds of it; answers the last status.
  template <class Done>
  json status_until(Done done, std::chrono::seconds limit = std::chrono::seconds(90)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    json status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = capture("capture_status");
      if (status.is_null() || done(status)) return status;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "the status never came: " << status.dump();
    return status;
  }

 private:
  std::function<std::string()> said_;
  int to_ = -1;
  int from_ = -1;
  uint64_t next_id_ = 1;
  std::string inbox_;
};

inline double written(const json& status) { return status.value("writtenSec", 0.0); }

// One second of the decoded file from `from`: the microphone's 1 kHz on the left, the meeting's
// 440 Hz on the right, each far above the other.
inline void expect_tones(const std::vector<float>& pcm, size_t from_frame, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_GE(pcm.size(), 2 * (from_frame + 48000));
  std::vector<float> second(pcm.begin() + std::ptrdiff_t(2 * from_frame),
                            pcm.begin() + std::ptrdiff_t(2 * (from_frame + 48000)));
  EXPECT_GT(goertzel(second, 0, 1000), 100 * goertzel(second, 0, 440));
  EXPECT_GT(goertzel(second, 1, 440), 100 * goertzel(second, 1, 1000));
}

// The longest run of near-silent frames in a channel after the first 0.2 s, in frames.
inline size_t longest_silence(const std::vector<float>& pcm, int channel) {
  size_t longest = 0, run = 0;
  for (size_t i = 2 * 9600 + size_t(channel); i < pcm.size(); i += 2) {
    run = std::fabs(pcm[i]) < 0.01f ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

// What opusinfo, an outside reader, makes of the recording: two channels, no complaint but the
// two the format makes on purpose, and a length of `file_sec`.
inline void expect_opusinfo_agrees(const std::filesystem::path& path, double file_sec) {
  const std::string info = command_output("opusinfo '" + path.string() + "' 2>&1");
  EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
  // Two complaints are allowed: the pre-skip, which the format leaves at 0 on purpose, and
  // the page length: with packets this small a page closes only at its 255th, 5.1 s, a little
  // over the 5 s opusinfo calls a high muxing delay.
  std::string rest = info;
  for (const std::string allowed : {"WARNING: Implausibly low preskip", "WARNING: stream 1 has high muxing delay"})
    if (auto at = rest.find(allowed); at != std::string::npos) rest.erase(at, allowed.size());
  EXPECT_EQ(rest.find("WARNING"), std::string::npos) << info;
  EXPECT_EQ(rest.find("ERROR"), std::string::npos) << info;
  int minutes = -1;
  double secs = -1;
  const auto at = info.find("Playback length: ");
  ASSERT_NE(at, std::string::npos) << info;
  ASSERT_EQ(std::sscanf(info.c_str() + at, "Playback length: %dm:%lfs", &minutes, &secs), 2) << info;
  EXPECT_NEAR(minutes * 60 + secs, file_sec, 0.002) << info;
}

}  // namespace vesk::capture::testing
