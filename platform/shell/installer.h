// The installer port: hands a verified update package to the system's installer. On Windows
// the adapter starts the package (an installer program) with its arguments, elevated when it
// asks to be, and lets it replace the program after this one exits; the simulation records
// what it was handed and can be told to fail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk::shell {

struct InstallRequest {
  std::filesystem::path package;
  std::vector<std::string> args;
  bool restart_after = false;  // the installer starts the program again once it is done
};

// What a Windows installer can answer instead of taking over.
struct InstallFailure {
  enum class Kind {
    would_not_start,  // the system could not start it: `code` and `message` are the system's
    cancelled,        // the user declined it (the elevation prompt or the installer's own Cancel)
    error_code,       // it ended at once with the error code `code`
  };
  Kind kind = Kind::would_not_start;
  uint32_t code = 0;
  std::string message;
};

// The install's failure texts, one per kind:
// "the installer would not start: {message} ({code})", "the installer was cancelled",
// "the installer ended with error code {code}".
std::string install_failure_text(const InstallFailure& failure);

// The arguments the package is started with: passive (progress only, no questions), and the
// restart request when the program is to come back, followed ("--") by the arguments this copy
// was started with (`program_args`, without the program's path), so the new version starts as
// this one did, as a restart does.
std::vector<std::string> installer_arguments(bool restart_after, const std::vector<std::string>& program_args);

class Installer {
 public:
  virtual ~Installer() = default;
  // Starts the install; none when the installer took over.
  virtual std::optional<InstallFailure> install(const InstallRequest& request) = 0;
};

// This system's installer: on Windows the adapter that starts the package; none on a host
// without one, where the caller keeps the simulation.
std::shared_ptr<Installer> make_system_installer();

}  // namespace vesk::shell
