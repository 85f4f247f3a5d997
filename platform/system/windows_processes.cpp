#include <windows.h>

#include <limits>
#include <vector>

#include "platform/system/processes.h"

namespace vesk::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the system's wide text is UTF-16");

class WindowsProcesses final : public ProcessTable {
 public:
  std::optional<std::u16string> full_image_path(uint32_t pid, size_t buffer_units) const override {
    if (buffer_units == 0 || buffer_units > std::numeric_limits<DWORD>::max()) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    std::vector<wchar_t> buffer(buffer_units);
    // In: the buffer's units; out: the path's, without its NUL. A path that does not fit,
    // NUL included, fails the call.
    DWORD units = DWORD(buffer_units);
    const BOOL read = QueryFullProcessImageNameW(process, 0, buffer.data(), &units);
    CloseHandle(process);
    if (!read || units >= buffer_units) return std::nullopt;
    return std::u16string(buffer.begin(), buffer.begin() + units);
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_system_process_table() { return std::make_unique<WindowsProcesses>(); }

}  // namespace vesk::platform
