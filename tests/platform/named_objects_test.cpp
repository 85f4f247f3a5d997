#include "platform/system/named_objects.h"
#include "tests/platform/named_objects_rig.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include <condition_variable>
#include <filesystem>
#include <fstream>

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;
using testing::Starts;

struct TempScope {
  fs::path dir = fs::temp_directory_path() / ("vesk-named-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempScope() { fs::create_directories(dir); }
  ~TempScope() { fs::remove_all(dir); }
};

TEST(LinuxNamedObjects, TheMutexIsNewOnlyForTheFirstHolder) {
  TempScope scope;
  auto a = make_linux_named_objects(scope.dir);
  auto b = make_linux_named_objects(scope.dir);
  auto first = a->create_mutex("Local\\x-one-copy");
  auto second = b->create_mutex("Local\\x-one-copy");
  EXPECT_TRUE(first.has_handle);
  EXPECT_FALSE(first.already_existed);
  EXPECT_TRUE(second.has_handle);
  EXPECT_TRUE(second.already_existed);
  EXPECT_TRUE(fs::exists(scope.dir / "Local-x-one-copy.lock"));
}

TEST(LinuxNamedObjects, AWindowIsFoundOwnedAndHandedAStart) {
  TempScope scope;
  auto objects = make_linux_named_objects(scope.dir);
  EXPECT_FALSE(objects->find_window("c", "n"));
  EXPECT_EQ(objects->window_process("c", "n"), std::nullopt);

  Starts starts;
  ASSERT_TRUE(objects->create_window("c", "n", starts.handler()));
  EXPECT_TRUE(objects->find_window("c", "n"));
  EXPECT_EQ(objects->window_process("c", "n"), getpid());
  // Another scope, another class: not the same window.
  EXPECT_FALSE(make_linux_named_objects(scope.dir / "other")->find_window("c", "n"));
  EXPECT_FALSE(objects->find_window("c", "n2"));

  ASSERT_TRUE(objects->send_start("c", "n", {{"vesk", "ünï", "a b"}, "/home/x"}));
  ASSERT_TRUE(starts.first_came());
  auto got = starts.all();
  EXPECT_EQ(got[0].args, (std::vector<std::string>{"vesk", "ünï", "a b"}));
  EXPECT_EQ(got[0].cwd, "/home/x");
  // The looks made by find_window are not hand-overs.
  EXPECT_EQ(got.size(), 1u);

  // Closed, the window leaves no socket file in its folder, and the next first copy opens it
  // again.
  objects->close_window();
  EXPECT_FALSE(fs::exists(fs::symlink_status(scope.dir / "c-n.sock")));
  EXPECT_FALSE(objects->find_window("c", "n"));
  auto next = make_linux_named_objects(scope.dir);
  ASSERT_TRUE(next->create_mutex("Local\\x-one-copy").has_handle);
  ASSERT_TRUE(next->create_window("c", "n", starts.handler()));
  EXPECT_TRUE(fs::exists(fs::symlink_status(scope.dir / "c-n.sock")));
}

// A socket file that is no longer the window's own (replaced while it ran) is not removed.
TEST(LinuxNamedObjects, ClosingLeavesAFileThatIsNoLongerTheWindowsOwn) {
  TempScope scope;
  auto objects = make_linux_named_objects(scope.dir);
  Starts starts;
  ASSERT_TRUE(objects->create_window("c", "n", starts.handler()));
  fs::remove(scope.dir / "c-n.sock");
  std::ofstream(scope.dir / "c-n.sock") << "someone else's";
  objects->close_window();
  EXPECT_TRUE(fs::exists(scope.dir / "c-n.sock"));
}

}  // namespace
}  // namespace vesk::platform

namespace vesk::platform {
namespace {

// Runs `body` in a child process as the user `nobody`; answers the child's pid once it wrote
// its one byte of readiness. Only the test runs as root can stand in for another user.
constexpr uid_t kOther = 65534;
pid_t as_other_user(const std::function<void()>& body) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(3);
    body();
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  return pid;
}

void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  int st;
  ::waitpid(pid, &st, 0);
}

int unix_socket_at(const fs::path& path, bool connect) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  int rc = connect ? ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)
                   : ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? ::listen(fd, 8) : -1;
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LinuxNamedObjects, TheFolderIsPrivateAndAnotherUsersFolderIsRefused) {
  TempScope scope;
  fs::permissions(scope.dir, fs::perms::all);
  auto objects = make_linux_named_objects(scope.dir);
  ASSERT_TRUE(objects->create_mutex("m").has_handle);
  EXPECT_EQ(fs::status(scope.dir).permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_TRUE(objects->create_window("c", "n", [](SecondCopyStart) {}));
  EXPECT_EQ(fs::status(scope.dir / "c-n.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  if (::getuid() != 0) GTEST_SKIP() << "standing in for another user needs root";
  auto theirs = scope.dir / "theirs";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  auto other = make_linux_named_objects(theirs);
  EXPECT_FALSE(other->create_mutex("m").has_handle);
  auto made = other->create_window("c", "n", [](SecondCopyStart) {});
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("belongs to another user"), std::string::npos) << made.error();
}

TEST(LinuxNamedObjects, AnotherUserCanNeitherHoldTheNameNorHandOverAStart) {
  if (::getuid() != 0) GTEST_SKIP() << "standing in for another user needs root";
  TempScope scope;
  auto objects = make_linux_named_objects(scope.dir);
  ASSERT_FALSE(objects->create_mutex("m").already_existed);
  // Someone else's socket stands where the window belongs (the folder was left open).
  fs::permissions(scope.dir, fs::perms::all);
  pid_t squatter = as_other_user([&] { (void)unix_socket_at(scope.dir / "c-n.sock", false); });
  fs::permissions(scope.dir, fs::perms::owner_all);
  EXPECT_FALSE(objects->find_window("c", "n"));
  EXPECT_EQ(objects->window_process("c", "n"), std::nullopt);
  // The holder of the lock replaces it with its own.
  Starts starts;
  ASSERT_TRUE(objects->create_window("c", "n", starts.handler()));
  end_child(squatter);
  EXPECT_TRUE(objects->find_window("c", "n"));
  // With the folder and the socket left open, another user's hand-over is still not taken.
  fs::permissions(scope.dir, fs::perms::all);
  fs::permissions(scope.dir / "c-n.sock", fs::perms::all);
  pid_t intruder = as_other_user([&] {
    int fd = unix_socket_at(scope.dir / "c-n.sock", true);
    const char line[] = "{\"args\":[\"theirs\"],\"cwd\":\"/\"}\n";
    if (fd >= 0) (void)!::send(fd, line, sizeof line - 1, MSG_NOSIGNAL), ::shutdown(fd, SHUT_WR);
  });
  ASSERT_TRUE(objects->send_start("c", "n", {{"ours"}, "/home"}));
  ASSERT_TRUE(starts.first_came());
  end_child(intruder);
  auto got = starts.all();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args, std::vector<std::string>{"ours"});
}

TEST(LinuxNamedObjects, ASilentFirstCopyDoesNotHoldUpAStart) {
  TempScope scope;
  auto objects = make_linux_named_objects(scope.dir, std::chrono::milliseconds(200));
  ASSERT_TRUE(objects->create_mutex("m").has_handle);
  // It takes connections and never reads nor closes them.
  int listener = unix_socket_at(scope.dir / "c-n.sock", false);
  ASSERT_GE(listener, 0);
  const auto start = std::chrono::steady_clock::now();
  (void)objects->send_start("c", "n", {{"vesk"}, "/"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  ::close(listener);
}

}  // namespace
}  // namespace vesk::platform
