// The installer as tests and this host have it: every request is recorded (with a copy of the
// package's bytes, since the package file goes once the program ends), and a failure can be
// set for the next installs.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/installer.h"

namespace vesk::shell {

class SimInstaller final : public Installer {
 public:
  struct Installed {
    InstallRequest request;
    std::string bytes;  // the package as it was handed over
  };

  std::optional<InstallFailure> install(const InstallRequest& request) override;
  // Every later install answers this failure (none: they succeed).
  void fail_with(std::optional<InstallFailure> failure);
  std::vector<Installed> installed() const;
  // Sees every install as it is asked for (the headless program's event log).
  void observe(std::function<void(const InstallRequest&)> observer);

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::optional<InstallFailure> failure_;
  std::vector<Installed> installed_;
  std::function<void(const InstallRequest&)> observer_;
};

}  // namespace vesk::shell
