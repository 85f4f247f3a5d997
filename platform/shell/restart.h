// Starting the program again in place of this process, as the host does after a granted
// restart.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vesk::shell {

// Replaces this process with `exe` run with `args` (program path first); answers only when
// that fails, after a line on standard error that says why. Windows has no such replacement:
// there the new process is started and the call answers, and this one ends as it would.
void restart_in_place(const std::filesystem::path& exe, const std::vector<std::string>& args);

}  // namespace vesk::shell
