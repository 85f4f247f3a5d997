#include "common/diag.h"
#include "platform/shell/restart.h"

namespace vesk::shell {

// On Windows the program starts again as a new process (CreateProcessW) once this one has let
// go of what it holds; until that is made, a restart ends the program and says why.
void restart_in_place(const std::filesystem::path&, const std::vector<std::string>&) {
  diag_line("vesk: could not start again: starting the program again is not made on Windows yet");
}

}  // namespace vesk::shell
