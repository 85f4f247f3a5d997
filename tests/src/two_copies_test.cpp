// Two real programs on this machine's named objects: the later one hands over and ends with
// 0, the first one hears of it. This test waits on real processes, so it polls with a
// deadline instead of a fake clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/system/named_objects.h"
#include "src/app/start.h"

// Runs pairs of real headless programs over one data folder and watches them from outside. The
// folder scopes the named objects, so a test that builds its own view from the same identifier and
// folder sees the window the programs share. Each test starts its copies, polls until a window
// appears or a process ends, and checks exit codes and the window's owner. It then stops the copy
// that is left with SIGTERM and reaps it before removing the folder. The process id in the folder
// names keeps parallel runs apart.
extern char** environ;

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

// Returns without waiting for the program to be ready. The child belongs to the caller, who has to
// reap it; its standard error is appended to `err`.
pid_t start_vesk(const fs::path& data, const fs::path& log, std::vector<std::string> extra,
                 const fs::path& err = "/dev/null") {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("VESK_DATA_DIR=" + data.string());
  env_text.push_back("VESK_EVENT_LOG=" + log.string());
  // The pointers lead into `env_text`, so it must be complete by now: a later push_back could move
  // the strings and leave them dangling. Both arrays end in the null pointer that posix_spawn
  // needs.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::string program = VESK_BINARY;
  std::vector<char*> argv{program.data()};
  for (auto& a : extra) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Gives the exit code, -1 for an end by signal, or nothing when the limit passes. Success reaps
// the child, so it works only once for each process.
std::optional<int> wait_exit(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// Calls `f` again and again until it holds, so `f` must bear repeated calls; false means that the
// limit passed.
template <class F>
bool eventually(F f, std::chrono::seconds limit = std::chrono::minutes(1)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TwoCopies, TheSecondHandsOverAndEndsWithZero) {
  fs::path dir = fs::temp_directory_path() / ("vesk-two-copies-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto names = copy_names("io.vesk.app.desktop");
  auto look = platform::make_linux_named_objects(platform::named_objects_scope("io.vesk.app.desktop", dir));

  pid_t first = start_vesk(dir, dir / "first.log", {"--headless"});
  // Without this wait the second start could win the mutex, and the roles below would be swapped.
  ASSERT_TRUE(eventually([&] { return look->find_window(names.window_class, names.window_name); }));
  EXPECT_EQ(look->window_process(names.window_class, names.window_name), first);

  pid_t second = start_vesk(dir, dir / "second.log", {"--headless", "--from", "second"});
  // A later copy may wait up to ten seconds for the first one's window, so the limit lies above
  // that.
  EXPECT_EQ(wait_exit(second, std::chrono::seconds(15)), 0);
  // The first copy brings its main window forward; the event waits for the page.
  const std::string forward = "{\"window\":\"main\",\"call\":\"show\"}\n{\"window\":\"main\",\"call\":\"unminimize\"}\n"
                              "{\"window\":\"main\",\"call\":\"set_focus\"}\n";
  // The whole log is compared, so the three calls must come in this order with nothing else beside
  // them.
  EXPECT_TRUE(eventually([&] { return read_all(dir / "first.log") == forward; })) << read_all(dir / "first.log");

  kill(first, SIGTERM);
  // A 0 shows that the program handles SIGTERM and exits by itself; an end by the signal would
  // give -1.
  EXPECT_EQ(wait_exit(first, std::chrono::seconds(10)), 0);
  // With the first copy gone, the next start is a first copy again.
  EXPECT_FALSE(look->find_window(names.window_class, names.window_name));
  auto mutex = look->create_mutex(names.mutex);
  EXPECT_TRUE(mutex.has_handle);
  EXPECT_FALSE(mutex.already_existed);
  fs::remove_all(dir);
}

TEST(TwoCopies, TwoStartsInTheSameInstantLeaveExactlyOne) {
  fs::path dir = fs::temp_directory_path() / ("vesk-two-at-once-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  pid_t a = start_vesk(dir, dir / "a.log", {"--headless"});
  pid_t b = start_vesk(dir, dir / "b.log", {"--headless"});
  // One of them hands over to the other and ends with 0; the other keeps running.
  std::optional<int> ended_a, ended_b;
  // The results live outside the lambda so that they last from poll to poll, and each guard stops
  // a second waitpid on a child already reaped. Either copy may win, so the test waits for
  // whichever ends first.
  ASSERT_TRUE(eventually([&] {
    int status = 0;
    if (!ended_a && waitpid(a, &status, WNOHANG) == a) ended_a = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!ended_b && waitpid(b, &status, WNOHANG) == b) ended_b = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ended_a || ended_b;
  }));
  EXPECT_EQ(ended_a.value_or(ended_b.value_or(-1)), 0);
  // If `a` ended, `b` must be the one that owns the window, and the other way round.
  pid_t survivor = ended_a ? b : a;
  EXPECT_FALSE(ended_a && ended_b) << "both ended";
  auto names = copy_names("io.vesk.app.desktop");
  auto look = platform::make_linux_named_objects(platform::named_objects_scope("io.vesk.app.desktop", dir));
  EXPECT_EQ(look->window_process(names.window_class, names.window_name), survivor);
  kill(survivor, SIGTERM);
  EXPECT_EQ(wait_exit(survivor, std::chrono::seconds(10)), 0);
  fs::remove_all(dir);
}

TEST(TwoCopies, ADataFolderThatIsAFileIsSaidAndOneCopyStillRuns) {
  fs::path dir = fs::temp_directory_path() / ("vesk-data-file-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "data";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(file) << "not a folder";
  pid_t first = start_vesk(file, dir / "first.log", {"--headless"}, dir / "first.err");
  auto names = copy_names("io.vesk.app.desktop");
  // The scope is made from the file's path, just as the program is given it: the copies must find
  // each other even where the data folder cannot be used.
  auto look = platform::make_linux_named_objects(platform::named_objects_scope("io.vesk.app.desktop", file));
  ASSERT_TRUE(eventually([&] { return look->find_window(names.window_class, names.window_name); }));
  // Read once, without polling, so the message has to be written before the window appears.
  const std::string said = read_all(dir / "first.err");
  EXPECT_NE(said.find("vesk: the data folder " + file.string() + " cannot be used: it is not a folder; off for this run"),
            std::string::npos)
      << said;
  pid_t second = start_vesk(file, dir / "second.log", {"--headless"}, dir / "second.err");
  EXPECT_EQ(wait_exit(second, std::chrono::seconds(15)), 0);
  EXPECT_EQ(look->window_process(names.window_class, names.window_name), first);
  kill(first, SIGTERM);
  EXPECT_EQ(wait_exit(first, std::chrono::seconds(10)), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vesk::app
