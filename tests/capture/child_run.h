// Runs a program as a child, as an outside tool would, and keeps what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/system/child_process.h"

namespace vesk::capture::testing {

struct ChildRun {
  bool started = false;
  std::string failure;  // the system's reason when it did not start
  std::string out;  // its standard output, whole
  int exit_code = -1;
};

// Standard input and error on the null device; waits for the child to end. A child the system
// could not start (Wine on a loaded machine now and then cannot) never ran, so it is started
// again, twice at most; `failure` keeps the last reason.
inline ChildRun run_child(const std::filesystem::path& program, const std::vector<std::string>& args) {
  ChildRun run;
  auto child = platform::ChildProcess::start({.program = program, .args = args});
  for (int attempt = 1; !child && attempt < 3; ++attempt)
    child = platform::ChildProcess::start({.program = program, .args = args});
  if (!child) {
    run.failure = child.error();
    return run;
  }
  run.started = true;
  platform::OutputPipe out = child->take_output();
  char buf[4096];
  for (;;) {
    auto n = out.read(buf);
    if (!n || *n == 0) break;
    run.out.append(buf, *n);
  }
  run.exit_code = child->wait();
  return run;
}

}  // namespace vesk::capture::testing
