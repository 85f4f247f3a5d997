#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "common/file.h"
#include "platform/shell/installer.h"
#include "platform/system/child_process.h"
#include "platform/windows_text.h"

namespace vesk::shell {
namespace {

// An installer that cannot go on (a bad option, a folder it may not write) ends within
// moments of its start; one that works keeps running while this program exits, waiting for it
// to let go of its files. A quick look tells the two apart, so a failure still reaches the page.
constexpr DWORD kEndedAtOnceMs = 2000;
// ERROR_ELEVATION_REQUIRED: the package's manifest asks for an administrator (the mingw-w64
// headers do not name it).
constexpr DWORD kElevationRequired = 740;

class ProcessHandle {
 public:
  explicit ProcessHandle(HANDLE h) : h_(h) {}
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle() {
    if (h_) CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

InstallFailure would_not_start(DWORD code) {
  return {InstallFailure::Kind::would_not_start, static_cast<uint32_t>(code), system_message(code)};
}

// The elevation prompt, for a package whose manifest asks for an administrator.
std::optional<InstallFailure> start_elevated(const std::wstring& file, const std::wstring& parameters,
                                             HANDLE& process) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    const DWORD code = GetLastError();
    if (code == ERROR_CANCELLED) return InstallFailure{InstallFailure::Kind::cancelled, code, {}};
    return would_not_start(code);
  }
  if (!info.hProcess) return would_not_start(ERROR_INVALID_HANDLE);
  process = info.hProcess;
  return std::nullopt;
}

class WindowsInstaller final : public Installer {
 public:
  std::optional<InstallFailure> install(const InstallRequest& request) override {
    std::vector<std::string> line{path_text(request.package)};
    line.insert(line.end(), request.args.begin(), request.args.end());
    std::wstring command_line = platform::wide(platform::windows_command_line(line));
    const std::wstring file = request.package.native();

    HANDLE started = nullptr;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // No handle of this program reaches the installer: it outlives us, and must hold nothing
    // that keeps our files or pipes open.
    if (CreateProcessW(file.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      CloseHandle(info.hThread);
      started = info.hProcess;
    } else {
      const DWORD code = GetLastError();
      if (code != kElevationRequired) return would_not_start(code);
      std::vector<std::string> rest(request.args.begin(), request.args.end());
      std::wstring parameters = rest.empty() ? std::wstring() : platform::wide(platform::windows_command_line(rest));
      if (auto refused = start_elevated(file, parameters, started)) return refused;
    }
    ProcessHandle process(started);

    if (WaitForSingleObject(process.get(), kEndedAtOnceMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code) || exit_code == 0) return std::nullopt;
    if (exit_code == ERROR_CANCELLED) return InstallFailure{InstallFailure::Kind::cancelled, exit_code, {}};
    return InstallFailure{InstallFailure::Kind::error_code, exit_code, {}};
  }
};

}  // namespace

std::shared_ptr<Installer> make_system_installer() { return std::make_shared<WindowsInstaller>(); }

}  // namespace vesk::shell
