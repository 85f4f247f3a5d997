#include <windows.h>

#include "common/diag.h"
#include "common/file.h"
#include "platform/shell/restart.h"
#include "platform/system/child_process.h"
#include "platform/windows_text.h"

namespace vesk::shell {

// Windows cannot replace a running image: the program is started anew as a process of its own
// (no handle of this one reaches it), and this one then ends as it was going to. The caller has
// let go of the single-copy mutex and the window first, so the new copy is the first.
void restart_in_place(const std::filesystem::path& exe, const std::vector<std::string>& args) {
  std::wstring command_line = platform::wide(platform::windows_command_line(args));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    diag_line("vesk: could not start again: " + system_message(GetLastError()));
    return;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace vesk::shell
