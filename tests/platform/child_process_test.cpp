#include "platform/system/child_process.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "common/environment.h"
#include "common/file.h"

namespace vesk::platform {
namespace {

const std::filesystem::path kProbe = VESK_CHILD_PROBE;

struct Ran {
  std::string out;
  int exit_code = -1;
};

// Starts the probe with `args`, reads its output to the end, and waits for it.
Ran run_probe(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env = {}) {
  auto child = ChildProcess::start({.program = kProbe, .args = args, .environment = std::move(env)});
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error());
  if (!child) return {};
  Ran ran;
  OutputPipe out = child->take_output();
  char buf[4096];
  for (;;) {
    auto n = out.read(buf);
    EXPECT_TRUE(n.ok());
    if (!n || *n == 0) break;
    ran.out.append(buf, *n);
  }
  ran.exit_code = child->wait();
  return ran;
}

// The contract of the port, the same rows on both systems.
TEST(ChildProcessContract, WhatTheChildSeesAndWhatComesBack) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    std::string out;
    int exit_code;
  } rows[] = {
      // Every argument arrives as it was given, however the system joins them for the start.
      {"arguments", {"args", "plain", "two words", "", "quote\"d", "back\\slash", "trailing\\", "\\\"", "ünï ✓"},
       {}, R"(["plain","two words","","quote\"d","back\\slash","trailing\\","\\\"","ünï ✓"])", 0},
      {"standard input is empty", {"stdin"}, {}, "0", 0},
      {"standard error goes nowhere", {"stderr"}, {}, "out", 0},
      {"a variable is set over the parent's", {"env", "VESK_PROBE_VALUE"}, {{"VESK_PROBE_VALUE", "1 ü"}}, "1 ü", 0},
      {"the output is read while it is written", {"big", "1000000"}, {}, std::string(1000000, 'x'), 0},
      {"the exit code", {"exit", "7"}, {}, "", 7},
      {"a child that kills itself", {"kill"}, {}, "", kKilledExit},
  };
  for (const Row& row : rows) {
    const Ran ran = run_probe(row.args, row.env);
    EXPECT_EQ(ran.out, row.out) << row.name;
    EXPECT_EQ(ran.exit_code, row.exit_code) << row.name;
  }
}

TEST(ChildProcessContract, AMissingProgramIsTheSystemsText) {
  const auto missing = std::filesystem::temp_directory_path() / "vesk-no-such-program";
  auto child = ChildProcess::start({.program = missing, .args = {}});
  ASSERT_FALSE(child.ok());
  EXPECT_FALSE(child.error().empty());
}

TEST(ChildProcessContract, AHangingChildRunsUntilKilledAndIsGoneAfter) {
  auto child = ChildProcess::start({.program = kProbe, .args = {"hang"}});
  ASSERT_TRUE(child.ok()) << child.error();
  OutputPipe out = child->take_output();
  auto ended = child->has_ended();
  ASSERT_TRUE(ended.ok());
  EXPECT_FALSE(*ended);
  EXPECT_TRUE(process_runs(child->id()));
  child->kill_and_wait();
  EXPECT_EQ(child->exit_code(), kKilledExit);
  ended = child->has_ended();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(*ended);
  // Its end of the pipe went with it.
  char buf[16];
  auto n = out.read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  const int64_t pid = child->id();
  { auto gone = std::move(*child); }
  EXPECT_FALSE(process_runs(pid));
}

TEST(ChildProcessContract, AChildLeftRunningIsEndedWithItsOwner) {
  int64_t pid = 0;
  {
    auto child = ChildProcess::start({.program = kProbe, .args = {"hang"}});
    ASSERT_TRUE(child.ok()) << child.error();
    pid = child->id();
    EXPECT_TRUE(process_runs(pid));
  }
  EXPECT_FALSE(process_runs(pid));
}

// A descriptor (a handle on Windows) that anything else would inherit stays the parent's.
TEST(ChildProcessContract, NothingElseOfTheParentsReachesTheChild) {
#ifdef _WIN32
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  run_probe({"holds", std::to_string(reinterpret_cast<intptr_t>(event))});
  EXPECT_EQ(WaitForSingleObject(event, 0), DWORD(WAIT_TIMEOUT)) << "the child held the parent's event";
  CloseHandle(event);
#else
  const int fd = ::open("/dev/null", O_RDONLY);  // without close-on-exec, as a handed-down one
  ASSERT_GE(fd, 3);
  const Ran ran = run_probe({"holds", std::to_string(fd)});
  ::close(fd);
  EXPECT_EQ(ran.out, "free");
#endif
}

// A folder named by a variable (the data folder's, the sound scene's) must come back as it was
// set, letters outside the ANSI code page included, and an empty value is no value.
TEST(EnvironmentValue, ReadsBackWhatWasSetAsUtf8) {
  const std::string name = "VESK_TEST_ENVIRONMENT_VALUE";
  for (const std::string value : {"plain", "R\u00e9union \u65e5\u672c \u0411\u0440\u0438\u0444"}) {
    set_environment_variable(name, value);
    EXPECT_EQ(environment_value(name.c_str()), value);
  }
  set_environment_variable(name, "");
  EXPECT_EQ(environment_value(name.c_str()), std::nullopt);
}

TEST(WindowsCommandLine, EachArgumentReadsBackAsItWasGiven) {
  struct Row {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{"C:\\Program Files\\vesk.exe", "--vesk-scan", "C:\\a b\\1.ogg"},
       R"("C:\Program Files\vesk.exe" --vesk-scan "C:\a b\1.ogg")"},
      {{"p", ""}, R"(p "")"},
      {{"p", "a\"b"}, R"(p "a\"b")"},
      {{"p", "a\\b"}, R"(p a\b)"},
      {{"p", "a b\\"}, R"(p "a b\\")"},
      {{"p", "a\\\"b"}, R"(p "a\\\"b")"},
      {{"p", "tab\there"}, "p \"tab\there\""},
  };
  for (const Row& row : rows) EXPECT_EQ(windows_command_line(row.args), row.line) << row.line;
}

}  // namespace
}  // namespace vesk::platform
