// The pages' update flow against the real program of a test build: `vesk --headless`, driven
// through its drive socket as the main page would drive it, asks the fake feed this build is
// configured with, downloads and verifies a package signed with the committed test key, is
// refused the install while a recording runs, installs once idle and ends with 0. A failed
// check names its endpoint, and the page's probe of it runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "tests/peers/update_feed.h"

extern char** environ;

namespace vesk::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr const char* kScene = R"({
  "endpoints": {
    "capture": [{"id": "mic", "name": "Microphone", "format": {"channels": 2, "rate": 48000, "bits": 32, "float": true},
                 "delivers": {"tone": {"hz": 1000, "level": 0.3}}}],
    "render": [{"id": "spk", "name": "Speakers", "format": {"channels": 2, "rate": 48000, "bits": 32, "float": true}}]
  },
  "defaults": {"capture": "mic", "render": "spk"},
  "processLoopback": {"tone": {"hz": 440, "level": 0.3}}
})";

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The build's feed, if it has one of its own on this machine ("" for the maker's).
std::string test_feed() { return VESK_TEST_FEED_ENDPOINT; }

struct Machine {
  fs::path folder;
  Machine() {
    char name[] = "/tmp/vesk-update-walk-XXXXXX";
    folder = ::mkdtemp(name);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(folder / "scene.json") << kScene;
    fs::create_directories(data());
  }
  ~Machine() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  fs::path data() const { return folder / "data"; }
  fs::path events() const { return folder / "events.log"; }
  fs::path errors() const { return folder / "stderr.log"; }
};

// The real program on the machine, spoken to through its drive socket.
class Program {
 public:
  explicit Program(const Machine& m) : m_(m), drive_(m.folder / "drive.sock") {
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      if (v.rfind("VESK_", 0) != 0) env_text.push_back(v);
    }
    env_text.push_back("VESK_DATA_DIR=" + m.data().string());
    env_text.push_back("VESK_SIM_AUDIO=" + (m.folder / "scene.json").string());
    env_text.push_back("VESK_DRIVE=" + drive_.string());
    env_text.push_back("VESK_EVENT_LOG=" + m.events().string());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string program = VESK_BINARY, flag = "--headless";
    std::vector<char*> argv{program.data(), flag.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, m.errors().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    const auto deadline = Steady::now() + 60s;
    while (fd_ < 0 && Steady::now() < deadline) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", drive_.c_str());
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        break;
      }
      ::close(fd);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_GE(fd_, 0) << "the drive socket never opened: " << read_text(m.errors());
  }
  ~Program() {
    if (fd_ >= 0) ::close(fd_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The answer record of one call; null when none came.
  json call(const std::string& command, const json& args = json::object()) {
    const uint64_t id = next_id_++;
    const std::string line = json{{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
    if (fd_ < 0 || ::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != ssize_t(line.size())) return nullptr;
    const auto deadline = Steady::now() + 60s;
    for (;;) {
      for (size_t end; (end = inbox_.find('\n')) != std::string::npos;) {
        json answer = json::parse(inbox_.substr(0, end), nullptr, false);
        inbox_.erase(0, end + 1);
        if (answer.is_object() && answer.value("id", json()) == json(id)) return answer;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
      char buf[65536];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      inbox_.append(buf, size_t(n));
    }
    ADD_FAILURE() << command << " was not answered: " << read_text(m_.errors());
    return nullptr;
  }
  json value(const std::string& command, const json& args = json::object()) {
    json a = call(command, args);
    EXPECT_EQ(a.value("ok", false), true) << command << ": " << a.dump();
    return a.value("value", json());
  }
  std::optional<int> wait_exit(std::chrono::seconds limit) {
    const auto deadline = Steady::now() + limit;
    while (Steady::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

 private:
  const Machine& m_;
  fs::path drive_;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;
  uint64_t next_id_ = 1;
  std::string inbox_;
};

// The event log's lines that hold `key`.
std::vector<json> logged(const Machine& m, const std::string& key) {
  std::vector<json> out;
  std::istringstream lines(read_text(m.events()));
  for (std::string line; std::getline(lines, line);) {
    json j = json::parse(line, nullptr, false);
    if (j.is_object() && j.contains(key)) out.push_back(j);
  }
  return out;
}

template <class F>
bool eventually(F f, std::chrono::seconds limit = 60s) {
  const auto deadline = Steady::now() + limit;
  while (Steady::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

uint16_t port_of(const std::string& endpoint) {
  const auto colon = endpoint.find(':', std::string("http://").size());
  return static_cast<uint16_t>(std::stoi(endpoint.substr(colon + 1)));
}

std::string base64_of_file(const fs::path& p) {
  const std::string cmd = "base64 -w0 " + p.string();
  std::string out;
  if (FILE* f = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// The feed offers 0.2.248 with a package signed by minisign with the committed test key.
std::string offer_package(const Machine& m, peers::FakeUpdateFeed& feed) {
  const fs::path package = m.folder / "vesk-0.2.248-setup.exe";
  std::ofstream(package, std::ios::binary) << "MZ the installer of Vesk 0.2.248";
  const std::string sign = "minisign -S -s " + std::string(VESK_WALK_KEY) + " -m " + package.string() +
                           " -t 'Vesk 0.2.248' >/dev/null 2>&1";
  EXPECT_EQ(std::system(sign.c_str()), 0) << sign;
  feed.route("/pkg/vesk-0.2.248-setup.exe", {200, read_text(package), {}, 0});
  feed.route("/updates/linux/x86_64/0.2.247",
             {200,
              json{{"version", "0.2.248"},
                   {"notes", "Steadier recordings"},
                   {"pub_date", "2026-12-17T09:00:00Z"},
                   {"url", feed.origin() + "/pkg/vesk-0.2.248-setup.exe"},
                   {"signature", base64_of_file(package.string() + ".minisig")}}
                  .dump(),
              {},
              0});
  return read_text(package);
}

// The page's check, download and arming; answers the update's and the package's ids.
std::pair<json, json> check_download_arm(Program& vesk) {
  EXPECT_EQ(vesk.value("plugin:app|version"), "0.2.247");
  const json update = vesk.value("plugin:updater|check");
  EXPECT_TRUE(update.is_object()) << update.dump();
  if (!update.is_object()) return {};
  EXPECT_EQ(update["version"], "0.2.248");
  EXPECT_EQ(update["currentVersion"], "0.2.247");
  const json bytes = vesk.value("plugin:updater|download", {{"rid", update["rid"]}, {"onEvent", "__CHANNEL__:9"}});
  EXPECT_TRUE(bytes.is_number_unsigned()) << bytes.dump();
  EXPECT_EQ(vesk.value("set_update_armed", {{"armed", true}}), nullptr);
  return {update["rid"], bytes};
}

bool announced(const Machine& m, const std::string& door) {
  return eventually([&] {
    for (const auto& e : logged(m, "event"))
      if (e["event"] == "vesk://install-update" && e["payload"] == "\"" + door + "\"") return true;
    return false;
  });
}

// The page installs; the program hands the package to the installer and ends with 0.
void install_and_end(Program& vesk, const Machine& m, const std::pair<json, json>& ids, const std::string& bytes) {
  EXPECT_EQ(vesk.value("update_install_running", {{"running", true}}), nullptr);
  json installed = vesk.call("plugin:updater|install",
                             {{"updateRid", ids.first}, {"bytesRid", ids.second}, {"restartAfterInstall", true}});
  EXPECT_EQ(installed.value("ok", false), true) << installed.dump();
  EXPECT_EQ(vesk.wait_exit(60s), 0) << read_text(m.errors());
  const auto installs = logged(m, "install");
  ASSERT_EQ(installs.size(), 1u) << read_text(m.events());
  // Passive, coming back, and started again the way this copy was.
  EXPECT_EQ(installs[0]["args"], json::array({"/P", "/R", "--", "--headless"}));
  EXPECT_EQ(installs[0]["restartAfter"], true);
  EXPECT_EQ(read_text(installs[0]["install"].get<std::string>()), bytes);
}

TEST(UpdateWalk, DeferredWhileRecordingThenInstalledWhenIdle) {
  if (test_feed().rfind("http://127.0.0.1:", 0) != 0) GTEST_SKIP() << "this build asks the maker's feed";
  Machine m;
  peers::FakeUpdateFeed feed(port_of(test_feed()));
  const std::string bytes = offer_package(m, feed);
  // An idle install is for a program that came back hidden: the main window starts hidden.
  std::ofstream(m.data() / "come-back-to-tray") << "0.2.247";
  Program vesk(m);
  const auto ids = check_download_arm(vesk);
  // While a meeting is recorded the back end does not install.
  vesk.value("plugin:capture|start_capture", {{"payload", {{"meetingId", "update-walk"}}}});
  EXPECT_EQ(vesk.value("request_idle_install", {{"version", "0.2.248"}}), false);
  vesk.value("plugin:capture|stop_capture");
  // Idle: the back end announces "idle", and the page installs.
  EXPECT_EQ(vesk.value("request_idle_install", {{"version", "0.2.248"}}), true) << read_text(m.events());
  ASSERT_TRUE(announced(m, "idle"));
  install_and_end(vesk, m, ids, bytes);
  // The new version will come back hidden.
  EXPECT_EQ(read_text(m.data() / "come-back-to-tray"), "0.2.248");
}

TEST(UpdateWalk, InstallNowIsRefusedWhileRecordingAndGoesThroughAfter) {
  if (test_feed().rfind("http://127.0.0.1:", 0) != 0) GTEST_SKIP() << "this build asks the maker's feed";
  Machine m;
  peers::FakeUpdateFeed feed(port_of(test_feed()));
  const std::string bytes = offer_package(m, feed);
  Program vesk(m);
  const auto ids = check_download_arm(vesk);
  vesk.value("plugin:capture|start_capture", {{"payload", {{"meetingId", "update-walk"}}}});
  // The page defers: the back end said no while recording.
  EXPECT_EQ(vesk.value("request_update_install"), false);
  vesk.value("plugin:capture|stop_capture");
  EXPECT_EQ(vesk.value("request_update_install"), true);
  ASSERT_TRUE(announced(m, "press"));
  install_and_end(vesk, m, ids, bytes);
}

TEST(UpdateWalk, AFailedCheckNamesItsEndpointAndTheProbeRuns) {
  if (test_feed().rfind("http://127.0.0.1:", 0) != 0) GTEST_SKIP() << "this build asks the maker's feed";
  Machine m;
  peers::FakeUpdateFeed feed(port_of(test_feed()));
  feed.route("/updates/linux/x86_64/0.2.247", {503, "busy", {}, 0});
  Program vesk(m);
  json failed = vesk.call("plugin:updater|check");
  EXPECT_EQ(failed.value("ok", true), false);
  const std::string text = failed.value("error", json("")).get<std::string>();
  const std::string url = feed.origin() + "/updates/linux/x86_64/0.2.247";
  EXPECT_EQ(text, "the update feed answered 503 (" + url + ")");
  // The page probes what the text names in parentheses; only the https feed is probed.
  const std::string named = text.substr(text.rfind('(') + 1, text.size() - text.rfind('(') - 2);
  EXPECT_EQ(named, url);
  EXPECT_EQ(vesk.value("update_probe", {{"url", named}}), "not probed: not the update server");
  EXPECT_EQ(vesk.value("request_quit"), nullptr);
  EXPECT_EQ(vesk.wait_exit(60s), 0);
}

}  // namespace
}  // namespace vesk::app
