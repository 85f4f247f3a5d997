// The drive socket here: a 0600 socket that goes with the drive, and every path or peer that is
// not this user's alone refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/shell/drive.h"
#include "tests/platform/drive_rig.h"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;
using testing::DriveClient;
using testing::DriveHost;
using testing::DrivePlace;

TEST(DriveSocket, IsThisUsersAloneAndGoesWithTheDrive) {
  DrivePlace place;
  DriveHost h;
  const auto path = place.address("drive");
  // The socket is declared after the host whose app it was opened on, so it is destroyed first
  // when the test ends.
  auto drive = DriveSocket::open(*h.app, path);
  ASSERT_TRUE(drive.ok()) << drive.error();
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link to a socket would not pass the check below.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for the group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  (*drive)->stop();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(DriveSocket, RefusesAPathThatIsNotThisUsersAlone) {
  DrivePlace place;
  DriveHost h;
  const auto taken = place.root() / "taken";
  // The temporary stream is closed at the end of this statement, so "keep" is on disk before any
  // open is tried.
  std::ofstream(taken) << "keep";
  const auto open_folder = place.root() / "open";
  std::filesystem::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0755);
  struct Row {
    std::filesystem::path path;
    const char* error;
  };
  // Each row breaks one condition and expects its own message, so a refusal for another reason
  // fails the test. In the long row the name alone has 120 characters, more than the 108 bytes
  // Linux has for a socket path, however short the temporary folder is.
  const Row rows[] = {
      {taken, "something is there already"},
      {open_folder / "drive.sock", "its folder is open to other users"},
      {place.root() / "missing" / "drive.sock", "its folder: No such file or directory"},
      {taken / "drive.sock", "its folder is not a folder"},
      {place.root() / std::string(120, 'x'), "the path is too long for a socket"},
      {"", "no path is given"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string());
    auto drive = DriveSocket::open(*h.app, row.path);
    ASSERT_FALSE(drive.ok());
    EXPECT_EQ(drive.error(), row.error);
  }
  // A refused open must not have removed, emptied or replaced the file that stood at the path.
  std::ifstream in(taken);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
}

TEST(DriveSocket, AnotherUsersPeerIsClosedUnread) {
  if (::getuid() != 0) GTEST_SKIP() << "only a test run as root can stand in for another user";
  DrivePlace place;
  DriveHost h;
  const auto path = place.address("drive");
  auto drive = DriveSocket::open(*h.app, path);
  ASSERT_TRUE(drive.ok());
  // Left open on purpose after the start, so that only the peer check stands in the way.
  ::chmod(place.root().c_str(), 0711);
  ::chmod(path.c_str(), 0666);
  // The pipe brings whatever the child received back to this process, where the expectations run.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // The group goes first, because after setuid the process may no longer change it. Exit codes 3
    // and 4 tell a failed change of user and a failed connect apart from a finished run, which
    // exits with 0.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto tool = DriveClient::connect(path);
    if (!tool) ::_exit(4);
    (void)tool->send(R"({"kind":"invoke","id":1,"cmd":"whoami","args":{}})" "\n");
    // Whatever comes back, up to the close, goes to the parent.
    while (auto got = tool->receive(1000)) (void)!::write(pipe_fds[1], got->data(), got->size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // As a wait status, -1 does not count as a normal exit, so WIFEXITED below fails if the deadline
  // passes before the child is reaped.
  int status = -1;
  // The child leaves its receive loop only when its connection ends; silence alone keeps it
  // waiting. The host is therefore pumped here between looks at the child, and WNOHANG keeps
  // waitpid from blocking that.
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
  // Nothing came back before the close, not even an error reply to the invoke.
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace vesk::shell
