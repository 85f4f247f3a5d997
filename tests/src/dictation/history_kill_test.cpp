// A writer killed at any moment leaves a history whose every line but at most the last is a
// whole record, and the next append makes a whole line of its own after a torn one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <set>

#include "src/dictation/history.h"
#include "tests/src/dictation/temp_history.h"

extern char** environ;

namespace vesk::dictation {
namespace {

using testing::file_text;
using testing::lines_of;
using testing::TempFolder;

constexpr int kRounds = 12;

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
};

Child start_child(const std::filesystem::path& data, const std::string& tag) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::string program = HISTORY_APPEND_CHILD;
  std::string folder = data.string();
  std::string name = tag;
  char* argv[] = {program.data(), folder.data(), name.data(), nullptr};
  Child child;
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  child.out = fds[0];
  return child;
}

// Reads what the child printed into `got` until it holds `lines` lines, the pipe ends or the
// deadline passes.
void read_ids(int fd, std::string& got, size_t lines, std::chrono::steady_clock::time_point deadline) {
  while (static_cast<size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    got.append(buffer, static_cast<size_t>(n));
  }
}

uintmax_t size_of(const std::filesystem::path& p) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(p, ec);
  return ec ? 0 : size;
}

bool parses(const std::string& line) { return json::accept(line); }

TEST(HistoryKill, EveryCompleteRecordSurvivesAKillAtAnyMoment) {
  std::mt19937 random(20261216);
  int torn_rounds = 0;
  for (int round = 0; round < kRounds; ++round) {
    TempFolder root;
    const std::string tag = "r" + std::to_string(round);
    Child child = start_child(root.path, tag);
    ASSERT_GT(child.pid, 0) << "the child did not start";

    // Let it finish a few appends, then kill it: in odd rounds as soon as the file starts to
    // grow (inside a write), in even rounds a random while later (mid-write, mid-sync or
    // between records).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string printed;
    read_ids(child.out, printed, 1 + random() % 2, deadline);
    if (round % 2) {
      const uintmax_t size = size_of(root.path / kHistoryFile);
      while (size_of(root.path / kHistoryFile) == size && std::chrono::steady_clock::now() < deadline) {
      }
    } else {
      const auto moment = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 4000);
      while (std::chrono::steady_clock::now() < moment) {
      }
    }
    ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    read_ids(child.out, printed, SIZE_MAX, deadline);
    ::close(child.out);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

    const std::string before = file_text(root.path / kHistoryFile);
    const auto lines = lines_of(before);
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(parses(lines[i])) << "round " << round << " line " << i;
    const bool torn = !before.empty() && before.back() != '\n';
    if (torn) ++torn_rounds;

    History history;
    ASSERT_TRUE(append_mark(history, root.path, {tag + "-after", "A", "gone"}));
    std::set<std::string> recorded;
    const auto after = lines_of(file_text(root.path / kHistoryFile));
    ASSERT_EQ(after.size(), lines.size() + 1) << "round " << round;
    for (size_t i = 0; i < after.size(); ++i) {
      json record = json::parse(after[i], nullptr, false);
      if (record.is_discarded()) {
        // Only the torn piece may fail, and it stays a line of its own.
        EXPECT_TRUE(torn && i + 2 == after.size()) << "round " << round << " line " << i;
        continue;
      }
      recorded.insert(record["id"].get<std::string>());
    }
    EXPECT_TRUE(recorded.count(tag + "-after")) << "round " << round;
    for (const std::string& id : lines_of(printed)) EXPECT_TRUE(recorded.count(id)) << id << " was appended but is lost";
  }
  RecordProperty("torn_rounds", torn_rounds);
}

}  // namespace
}  // namespace vesk::dictation
