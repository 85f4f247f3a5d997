/*
 * Swaps the process image with execv, whose argument pointers lead into a local copy and end in a
 * null; returning from it means failure.
 */
#include "platform/shell/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/diag.h"

namespace vesk::shell {

void restart_in_place(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(exe.c_str(), argv.data());
  diag_line("vesk: could not start again: " + std::string(std::strerror(errno)));
}

}  // namespace vesk::shell
