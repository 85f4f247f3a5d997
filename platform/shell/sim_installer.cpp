/*
 * Stands in for an installer: it reads the package, records the request and answers the failure
 * set beforehand, or none, while nothing is installed.
 */
#include "platform/shell/sim_installer.h"

#include <fstream>
#include <iterator>

namespace vesk::shell {

std::optional<InstallFailure> SimInstaller::install(const InstallRequest& request) {
  std::ifstream in(request.package, std::ios::binary);
  // A package that cannot be opened gives an empty string and is recorded all the same.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::function<void(const InstallRequest&)> observer;
  std::optional<InstallFailure> failure;
  {
    std::lock_guard<std::mutex> l(mutex_);
    installed_.push_back({request, std::move(bytes)});
    observer = observer_;
    failure = failure_;
  }
  // Called on a copy outside the lock, so the observer may use installed() itself.
  if (observer) observer(request);
  return failure;
}

void SimInstaller::observe(std::function<void(const InstallRequest&)> observer) {
  std::lock_guard<std::mutex> l(mutex_);
  observer_ = std::move(observer);
}

void SimInstaller::fail_with(std::optional<InstallFailure> failure) {
  std::lock_guard<std::mutex> l(mutex_);
  failure_ = std::move(failure);
}

std::vector<SimInstaller::Installed> SimInstaller::installed() const {
  std::lock_guard<std::mutex> l(mutex_);
  return installed_;
}

}  // namespace vesk::shell
