// What the real program loads on each road: the scan child and the headless program map no
// library of the desktop (GTK, WebKit, JavaScriptCore, the indicator library, the desktop host
// module), the headless program no inference engine either; and a start that wants windows
// from a desktop host that is missing or broken ends in one line. Each process is looked at
// through /proc/<pid>/maps once it is held at a known point, never after a sleep.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"

extern char** environ;

namespace vesk::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// Every hold below ends within this bound unless the program hangs.
constexpr auto kHangBound = 60s;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private folder, removed with everything in it: in the temporary folder (short, so the
// program's sockets fit their path limit), or beside the program (the same file system, so
// the program can be linked into it).
struct Folder {
  fs::path path;
  explicit Folder(bool beside_program = false) {
    const fs::path base = beside_program ? fs::path(VESK_BINARY).parent_path() / "test-data" : fs::temp_directory_path();
    fs::create_directories(base);
    std::string tmpl = (base / "vesk-libs-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The mapped files of `pid` that belong to the desktop or to the inference engine.
struct Mapped {
  std::set<std::string> desktop, engine;
};
Mapped mapped_of(pid_t pid) {
  Mapped m;
  std::istringstream lines(read_text("/proc/" + std::to_string(pid) + "/maps"));
  for (std::string line; std::getline(lines, line);) {
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string file = line.substr(slash);
    const std::string name = fs::path(file).filename().string();
    for (const char* desktop : {"libgtk-", "libgdk-", "libwebkit2gtk", "libjavascriptcoregtk", "libayatana", "vesk-webkitgtk"})
      if (name.rfind(desktop, 0) == 0) m.desktop.insert(file);
    if (name.find("onnxruntime") != std::string::npos) m.engine.insert(file);
  }
  return m;
}

std::string joined(const std::set<std::string>& files) {
  std::string out;
  for (const auto& f : files) out += f + "\n";
  return out;
}

// The environment of the tests' own process without the program's variables, plus `extra`.
// A display is named (one that is not there): the roads below must keep the desktop out even
// where a desktop could be.
std::vector<std::string> program_environment(std::vector<std::string> extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("VESK_", 0) != 0 && v.rfind("DISPLAY=", 0) != 0 && v.rfind("WAYLAND_DISPLAY=", 0) != 0)
      env.push_back(v);
  }
  env.push_back("DISPLAY=:1234");
  for (auto& x : extra) env.push_back(std::move(x));
  return env;
}

// A started program; one that is still running when the test ends is killed and reaped.
struct Spawned {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output, when asked for
  std::optional<int> status;  // once it has ended: its exit code, or 128 + the signal

  Spawned() = default;
  Spawned(Spawned&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)), status(o.status) {}
  Spawned& operator=(Spawned&&) = delete;
  ~Spawned() {
    if (out >= 0) ::close(out);
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  bool running() {
    int st = 0;
    if (pid <= 0 || status) return false;
    if (::waitpid(pid, &st, WNOHANG) != pid) return true;
    status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  // Its exit code, waiting for it up to the hang bound.
  std::optional<int> wait_exit() {
    const auto deadline = Steady::now() + kHangBound;
    while (running() && Steady::now() < deadline) std::this_thread::sleep_for(10ms);
    return status;
  }
};

Spawned spawn(const fs::path& program, std::vector<std::string> args, std::vector<std::string> env_text,
              const fs::path& errors, bool pipe_out) {
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string path = program.string();
  std::vector<char*> argv{path.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (pipe_out) {
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  Spawned s;
  EXPECT_EQ(posix_spawn(&s.pid, path.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_out) {
    ::close(pipe_fds[1]);
    s.out = pipe_fds[0];
  }
  return s;
}

// Reads `fd` to its end (or the hang bound).
std::string read_to_end(int fd) {
  std::string out;
  const auto deadline = Steady::now() + kHangBound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  return out;
}

TEST(StartLibraries, TheScanChildHeldAtItsStartMapsNoDesktopLibrary) {
  Folder folder;
  // The piece is a pipe: the child's open of it waits for a writer, which holds the child just
  // after everything its start loads is in place and before it reads anything.
  const fs::path piece = folder.path / "piece.ogg";
  ASSERT_EQ(::mkfifo(piece.c_str(), 0600), 0);
  Spawned child = spawn(VESK_BINARY, {"--vesk-scan", piece.string()}, program_environment({}),
                        folder.path / "stderr.log", true);
  ASSERT_GT(child.pid, 0);
  int writer = -1;
  const auto deadline = Steady::now() + kHangBound;
  while (writer < 0 && Steady::now() < deadline && child.running()) {
    writer = ::open(piece.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // ENXIO until the child opens it
    if (writer < 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(writer, 0) << "the scan child never opened its piece: " << read_text(folder.path / "stderr.log");
  const Mapped held = mapped_of(child.pid);
  // An empty piece lets the child go: it answers the one line it gives for a file with no packets.
  ::close(writer);
  const std::string line = read_to_end(child.out);
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(line, R"({"durationSec":null,"left":null,"right":null,"why":"not an Ogg/Opus file"})"
                  "\n");
  EXPECT_TRUE(held.desktop.empty()) << "the scan child maps:\n" << joined(held.desktop);
}

TEST(StartLibraries, TheHeadlessProgramAnsweringItsDriveMapsNoDesktopLibraryNorTheEngine) {
  Folder folder;
  const fs::path drive = folder.path / "drive.sock";
  fs::create_directories(folder.path / "data");
  Spawned program = spawn(VESK_BINARY, {"--headless"},
                          program_environment({"VESK_DATA_DIR=" + (folder.path / "data").string(),
                                               "VESK_DRIVE=" + drive.string()}),
                          folder.path / "stderr.log", false);
  ASSERT_GT(program.pid, 0);
  int fd = -1;
  const auto deadline = Steady::now() + kHangBound;
  while (fd < 0 && Steady::now() < deadline && program.running()) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", drive.c_str());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_GE(fd, 0) << "the drive socket never opened: " << read_text(folder.path / "stderr.log");
  // Its first answer: the program is up and serving the page.
  const std::string call = json{{"kind", "invoke"}, {"id", 1}, {"cmd", "early_take"}, {"args", json::object()}}.dump() + "\n";
  ASSERT_EQ(::send(fd, call.data(), call.size(), MSG_NOSIGNAL), ssize_t(call.size()));
  std::string inbox;
  while (inbox.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, int(std::chrono::milliseconds(kHangBound).count())), 0) << "no answer";
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ASSERT_GT(n, 0) << "the drive closed: " << read_text(folder.path / "stderr.log");
    inbox.append(buf, size_t(n));
  }
  EXPECT_EQ(json::parse(inbox.substr(0, inbox.find('\n')), nullptr, false).value("id", json()), json(1));
  const Mapped running = mapped_of(program.pid);
  ::close(fd);
  ::kill(program.pid, SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_TRUE(running.desktop.empty()) << "the headless program maps:\n" << joined(running.desktop);
  EXPECT_TRUE(running.engine.empty()) << "the headless program maps:\n" << joined(running.engine);
}

// The program in a folder of its own, with what the case puts beside it in place of the
// desktop host module; started without --headless on a display, it ends with 101 and one line.
TEST(StartLibraries, AStartForWindowsWithoutAUsableHostModuleEndsInOneLine) {
#ifndef VESK_DESKTOP_MODULE
  GTEST_SKIP() << "this build has no desktop host";
#else
  struct Case {
    const char* what;
    std::optional<std::string> module;  // the module file's content; none: no file
    const char* names;                  // what the line says after "cannot be loaded: "
  };
  const Case cases[] = {
      {"missing", std::nullopt, VESK_DESKTOP_MODULE},
      {"not a library", "this is not a library\n", VESK_DESKTOP_MODULE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder(true);
    const fs::path program = folder.path / "vesk";
    std::error_code ec;
    fs::create_hard_link(VESK_BINARY, program, ec);
    if (ec) fs::copy_file(VESK_BINARY, program);
    if (c.module) std::ofstream(folder.path / VESK_DESKTOP_MODULE) << *c.module;
    Folder data;  // short, as a running program's sockets need
    Spawned s = spawn(program, {}, program_environment({"VESK_DATA_DIR=" + data.path.string()}),
                      folder.path / "stderr.log", false);
    ASSERT_GT(s.pid, 0);
    EXPECT_EQ(s.wait_exit(), 101);
    const std::string errors = read_text(folder.path / "stderr.log");
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_EQ(errors.rfind("vesk: the desktop host cannot be loaded: ", 0), 0u) << errors;
    EXPECT_NE(errors.find(c.names), std::string::npos) << errors;
    EXPECT_NE(errors.find("; --headless starts without windows\n"), std::string::npos) << errors;
  }
#endif
}

}  // namespace
}  // namespace vesk::app
