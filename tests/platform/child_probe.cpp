// The child the process port's tests start: `child_probe <what> [arguments]` does one thing a
// row of the table looks at, on either system.
//   args …     prints its arguments after "args" as a JSON list
//   stdin      prints how many bytes its standard input gave before its end
//   stderr     writes to its standard error, then prints "out"
//   env NAME   prints the variable's value, or "(none)"
//   big N      prints N bytes ("x")
//   exit N     ends with code N
//   kill       kills itself
//   hang       waits forever
//   holds N    prints whether it holds the descriptor numbered N (here); on Windows it sets the
//              event its parent made, if it holds it under the number N
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "platform/system/child_process.h"

namespace {

bool holds(long long n) {
#ifdef _WIN32
  // Another handle of the child's own may have the same number; only the parent's event, set
  // through it, tells for sure, and the parent looks at that.
  return SetEvent(reinterpret_cast<HANDLE>(static_cast<intptr_t>(n))) != 0;
#else
  return ::fcntl(int(n), F_GETFD) != -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = vesk::platform::program_arguments(argc, argv);
  vesk::platform::make_standard_output_binary();
  if (args.size() < 2) return 64;
  const std::string& what = args[1];
  std::string out;
  if (what == "args") {
    out = vesk::json(std::vector<std::string>(args.begin() + 2, args.end())).dump();
  } else if (what == "stdin") {
    size_t n = 0;
    while (std::fgetc(stdin) != EOF) ++n;
    out = std::to_string(n);
  } else if (what == "stderr") {
    std::fputs("noise\n", stderr);
    std::fflush(stderr);
    out = "out";
  } else if (what == "env" && args.size() > 2) {
    out = vesk::platform::environment_variable(args[2]);
    if (out.empty()) out = "(none)";
  } else if (what == "big" && args.size() > 2) {
    out.assign(std::stoul(args[2]), 'x');
  } else if (what == "exit" && args.size() > 2) {
    return std::atoi(args[2].c_str());
  } else if (what == "kill") {
    vesk::platform::kill_this_process();
  } else if (what == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } else if (what == "holds" && args.size() > 2) {
    out = holds(std::stoll(args[2])) ? "held" : "free";
  } else {
    return 65;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return 0;
}
