/*
 * Turns an installer failure into a readable sentence and builds the installer's argument list.
 */
#include "platform/shell/installer.h"

namespace vesk::shell {

std::string install_failure_text(const InstallFailure& f) {
  switch (f.kind) {
    case InstallFailure::Kind::would_not_start:
      return "the installer would not start: " + (f.message.empty() ? std::string("no message") : f.message) + " (" +
             std::to_string(f.code) + ")";
    case InstallFailure::Kind::cancelled:
      return "the installer was cancelled";
    case InstallFailure::Kind::error_code:
      return "the installer ended with error code " + std::to_string(f.code);
  }
  // Reached only if kind holds a value outside the cases above.
  return "the installer failed";
}

std::vector<std::string> installer_arguments(bool restart_after, const std::vector<std::string>& program_args) {
  std::vector<std::string> args{"/P"};
  // Without a restart the program's arguments are left out.
  if (!restart_after) return args;
  args.push_back("/R");
  if (program_args.empty()) return args;
  // With a restart, {"a", "b"} gives /P /R -- a b.
  args.push_back("--");
  args.insert(args.end(), program_args.begin(), program_args.end());
  return args;
}

}  // namespace vesk::shell
