// The drive socket: lines in, one answer line per message out, as the main window's page; and
// every path or peer that is not this user's alone refused.
#include "platform/shell/drive.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/shell/headless.h"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-drive-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

struct Host {
  HeadlessBackend* host = nullptr;
  std::unique_ptr<App> app;
  Host() {
    auto backend = std::make_unique<HeadlessBackend>();
    host = backend.get();
    Builder b(std::move(backend));
    // Answers the window the call came from, or the argument text the command was handed.
    b.on_command([](App&, const std::string& name, const std::string& args, const std::string& window, Responder r) {
      if (name == "echo") {
        r(Answer::json(json(args).dump()));
        return true;
      }
      if (name != "whoami") return false;
      r(Answer::json(json(window).dump()));
      return true;
    });
    BuildContext ctx;
    ctx.windows.push_back({.label = "main", .url = "index.html"});
    app = std::move(b.build(ctx).value());
    host->start([this] { (void)app->create_window(app->context().windows[0]); });
    host->pump();
  }
};

int connect_to(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, const std::string& text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size()));
}

// Reads lines while pumping the main queue, until `count` lines came, the peer closed, or 10 s
// passed.
std::vector<std::string> read_lines(Host& h, int fd, size_t count, bool* closed = nullptr) {
  std::vector<std::string> lines;
  std::string inbox;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    h.host->pump();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      break;
    }
    inbox.append(buf, size_t(n));
    for (size_t end; (end = inbox.find('\n')) != std::string::npos;) {
      lines.push_back(inbox.substr(0, end));
      inbox.erase(0, end + 1);
    }
  }
  return lines;
}

TEST(DriveSocket, AnswersEachLineAsTheMainWindowsPage) {
  Folder folder;
  Host h;
  const auto path = folder.path / "drive.sock";
  auto drive = DriveSocket::open(*h.app, path);
  ASSERT_TRUE(drive.ok()) << drive.error();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const int fd = connect_to(path);
  ASSERT_GE(fd, 0);
  // Two messages in one write, a third split across two, and a message that is not JSON.
  send_text(fd, R"({"kind":"invoke","id":1,"cmd":"whoami","args":{}})" "\n"
                R"({"kind":"invoke","id":2,"cmd":"nope","args":{}})" "\n" R"({"kind":"invoke",)");
  send_text(fd, R"("id":3,"cmd":"whoami","args":{}})" "\r\n" R"({"kind":"invoke","id":4,"cmd":)" "\n");
  auto lines = read_lines(h, fd, 4);
  ASSERT_EQ(lines.size(), 4u);
  std::map<uint64_t, json> by_id;
  for (const auto& line : lines) {
    json j = json::parse(line);
    EXPECT_EQ(j["kind"], "answer") << line;
    by_id[j["id"].get<uint64_t>()] = j;
  }
  EXPECT_EQ(by_id[1]["value"], "main");
  EXPECT_EQ(by_id[2]["ok"], false);
  EXPECT_EQ(by_id[2]["error"], unknown_command_text("nope"));
  EXPECT_EQ(by_id[3]["value"], "main");
  EXPECT_EQ(by_id[4]["ok"], false);

  // A second tool at the same time is answered on its own connection.
  const int other = connect_to(path);
  ASSERT_GE(other, 0);
  send_text(other, R"({"kind":"invoke","id":9,"cmd":"whoami","args":{}})" "\n");
  send_text(fd, R"({"kind":"invoke","id":5,"cmd":"whoami","args":{}})" "\n");
  auto theirs = read_lines(h, other, 1);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(json::parse(theirs[0])["id"], 9);
  auto ours = read_lines(h, fd, 1);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(json::parse(ours[0])["id"], 5);
  ::close(other);

  (*drive)->stop();
  bool closed = false;
  read_lines(h, fd, 1, &closed);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(std::filesystem::exists(path));
  ::close(fd);
}

// A command is handed its arguments as the page wrote them, a key written twice included, so
// the readers that must refuse a doubled key can see it.
TEST(DriveSocket, ACommandGetsItsArgumentsAsWritten) {
  Folder folder;
  Host h;
  auto drive = DriveSocket::open(*h.app, folder.path / "drive.sock");
  ASSERT_TRUE(drive.ok()) << drive.error();
  const int fd = connect_to(folder.path / "drive.sock");
  ASSERT_GE(fd, 0);
  struct Row {
    std::string line;
    std::string handed;
  };
  const std::vector<Row> rows = {
      {R"({"kind":"invoke","id":1,"cmd":"echo","args":{"limitSec":60,"limitSec":120}})", R"({"limitSec":60,"limitSec":120})"},
      {R"({"kind":"invoke","id":2,"cmd":"echo","args": { "a" : [1, {"b":"},{"}] , "a":"x\"}" } ,"z":1})",
       R"({ "a" : [1, {"b":"},{"}] , "a":"x\"}" })"},
      {R"({"args":{"first":1},"kind":"invoke","id":3,"cmd":"echo","\u0061rgs":{"last":2}})", R"({"last":2})"},
      {R"({"kind":"invoke","id":4,"cmd":"echo","args":-1.50e3})", "-1.50e3"},
      {R"({"kind":"invoke","id":5,"cmd":"echo"})", "{}"},
      // Repaired as every message is: a lone surrogate becomes U+FFFD.
      {R"({"kind":"invoke","id":6,"cmd":"echo","args":{"t":"\ud800","t":1}})", R"({"t":"\ufffd","t":1})"},
  };
  std::string all;
  for (const Row& row : rows) all += row.line + "\n";
  send_text(fd, all);
  auto lines = read_lines(h, fd, rows.size());
  ASSERT_EQ(lines.size(), rows.size());
  std::map<uint64_t, json> by_id;
  for (const auto& line : lines) {
    json j = json::parse(line);
    by_id[j["id"].get<uint64_t>()] = j;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].line);
    EXPECT_EQ(by_id[i + 1]["value"], rows[i].handed) << by_id[i + 1].dump();
  }
  ::close(fd);
  (*drive)->stop();
}

TEST(DriveSocket, RefusesAPathThatIsNotThisUsersAlone) {
  Folder folder;
  Host h;
  const auto taken = folder.path / "taken";
  std::ofstream(taken) << "keep";
  const auto open_folder = folder.path / "open";
  std::filesystem::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  struct Row {
    std::filesystem::path path;
    const char* error;
  };
  const Row rows[] = {
      {taken, "something is there already"},
      {open_folder / "drive.sock", "its folder is open to other users"},
      {folder.path / "missing" / "drive.sock", "its folder: No such file or directory"},
      {taken / "drive.sock", "its folder is not a folder"},
      {folder.path / std::string(120, 'x'), "the path is too long for a socket"},
      {"", "no path is given"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    auto drive = DriveSocket::open(*h.app, row.path);
    ASSERT_FALSE(drive.ok());
    EXPECT_EQ(drive.error(), row.error);
  }
  std::ifstream in(taken);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  // A second drive on a path the first holds is refused, and the first keeps its socket.
  const auto path = folder.path / "drive.sock";
  auto first = DriveSocket::open(*h.app, path);
  ASSERT_TRUE(first.ok());
  auto second = DriveSocket::open(*h.app, path);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "something is there already");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(DriveSocket, AnotherUsersPeerIsClosedUnread) {
  if (::getuid() != 0) GTEST_SKIP() << "only a test run as root can stand in for another user";
  Folder folder;
  Host h;
  const auto path = folder.path / "drive.sock";
  auto drive = DriveSocket::open(*h.app, path);
  ASSERT_TRUE(drive.ok());
  // Left open on purpose after the start, so that only the peer check stands in the way.
  ::chmod(folder.path.c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = connect_to(path);
    if (fd < 0) ::_exit(4);
    const std::string msg = R"({"kind":"invoke","id":1,"cmd":"whoami","args":{}})" "\n";
    (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
    // Whatever comes back, up to the close, goes to the parent.
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) (void)!::write(pipe_fds[1], buf, size_t(n));
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = -1;
  while (std::chrono::steady_clock::now() < deadline) {
    h.host->pump();
    if (::waitpid(pid, &status, WNOHANG) == pid) break;
    ::usleep(10'000);
  }
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  ::close(pipe_fds[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "the peer was never closed";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace vesk::shell
