// A forgetting killed at any moment leaves the history as it was before that forgetting or as
// it is after it, whole: the rewrite lands by a rename, never in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "src/dictation/forget.h"
#include "tests/src/dictation/temp_history.h"

extern char** environ;

namespace vesk::dictation {
namespace {

using testing::file_text;
using testing::TempFolder;
using testing::write_file;

constexpr int kRounds = 10;
constexpr int kDictations = 8;

std::string history_of_many() {
  // Large records, so each rewrite takes many writes and a kill can land inside one.
  std::string text;
  const std::string filler(8 * 1024, 'w');
  for (int n = 0; n < kDictations; ++n) {
    const std::string id = "k" + std::to_string(n);
    text += *history_line(record_json(SaidRecord{id, "T", "s", filler, "en", {}, {}}));
    text += *history_line(record_json(OwnerMark{id, "T", "u"}));
  }
  return text;
}

struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child start_child(const std::filesystem::path& data) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<std::string> args = {HISTORY_FORGET_CHILD, data.string()};
  for (int n = 0; n < kDictations; ++n) args.push_back("k" + std::to_string(n));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  if (posix_spawn(&child.pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

// Still running (an ended child is left to be waited for).
bool running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// What the child printed, until the pipe ends or the deadline passes.
std::string read_all(int fd, std::chrono::steady_clock::time_point deadline, size_t stop_after_lines = SIZE_MAX) {
  std::string got;
  while (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) < stop_after_lines) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

TEST(ForgetKill, AKilledForgettingLeavesTheOldFileOrTheNewOneWhole) {
  // Every state the file passes through, made here with the same forgettings.
  std::vector<std::string> states;
  std::chrono::microseconds one_forget{};
  {
    TempFolder model;
    write_file(model.path / kHistoryFile, history_of_many());
    History h;
    states.push_back(file_text(model.path / kHistoryFile));
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < kDictations; ++n) {
      ASSERT_TRUE(forget_dictation(h, model.path, "k" + std::to_string(n), "A"));
      states.push_back(file_text(model.path / kHistoryFile));
    }
    one_forget = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) /
                 kDictations;
  }

  std::mt19937 random(20261216);
  int mid_rewrite = 0;
  for (int round = 0; round < kRounds; ++round) {
    TempFolder data;
    write_file(data.path / kHistoryFile, states[0]);
    Child child = start_child(data.path);
    ASSERT_GT(child.pid, 0) << "the child did not start";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Once it has finished a forgetting or two, kill it inside the next one: in odd rounds as
    // soon as its forget file appears (writing or flushing it), in even rounds at any moment
    // (reading, writing, flushing, renaming or flushing the folder).
    std::string printed = read_all(child.out, deadline, 1 + random() % 2);
    if (round % 2) {
      while (!std::filesystem::exists(data.path / kForgetFile) && running(child.pid) &&
             std::chrono::steady_clock::now() < deadline) {
      }
    } else {
      const auto moment = std::chrono::steady_clock::now() +
                          std::chrono::microseconds(random() % (one_forget.count() * 5 / 4 + 1));
      while (std::chrono::steady_clock::now() < moment) {
      }
    }
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    printed += read_all(child.out, deadline);
    ::close(child.out);

    if (std::filesystem::exists(data.path / kForgetFile) && WIFSIGNALED(status)) ++mid_rewrite;
    const size_t done = static_cast<size_t>(std::count(printed.begin(), printed.end(), '\n'));
    const std::string left = file_text(data.path / kHistoryFile);
    auto found = std::find(states.begin(), states.end(), left);
    ASSERT_NE(found, states.end()) << "round " << round << ": the history is neither the old file nor the new one";
    const size_t state = static_cast<size_t>(found - states.begin());
    // What the child reported done is in the file; at most the one it was at may be too.
    EXPECT_GE(state, done) << "round " << round;
    EXPECT_LE(state, done + 1) << "round " << round;
  }
  RecordProperty("killed_mid_rewrite", mid_rewrite);
}

}  // namespace
}  // namespace vesk::dictation
