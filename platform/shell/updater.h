// The shell's updater: `plugin:updater|check` asks the feed whether a newer version is there,
// `download` fetches its package into a private file and accepts it only when its minisign
// signature verifies against the configured key, and `install` hands the verified package to
// the installer while the install has been announced, then ends the program. Update handles
// and packages are resources of the calling window (`plugin:resources|close`); a package's
// file goes with its resource, with a failed verification and at the next start.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/installer.h"
#include "platform/shell/plugin.h"
#include "platform/shell/update_http.h"

namespace vesk::shell {

#ifdef _WIN32
inline constexpr const char* kUpdateTarget = "windows";
#else
inline constexpr const char* kUpdateTarget = "linux";
#endif
inline constexpr const char* kUpdateArch = "x86_64";

// A feed's answer is small; an installer is some tens of MiB.
inline constexpr uint64_t kLargestFeedAnswer = 256 * 1024;
inline constexpr uint64_t kLargestPackage = 512ull * 1024 * 1024;

struct UpdaterConfig {
  std::string endpoint;    // with {{target}}, {{arch}} and {{current_version}}; "" for no feed
  std::string public_key;  // base64 of the two-line minisign public-key block
  std::string target = kUpdateTarget;
  std::string arch = kUpdateArch;
  std::string current_version;
  std::filesystem::path packages;  // the private folder downloads go to; "" for none
  FetchLimits feed = fetch_limits(kLargestFeedAnswer, std::chrono::seconds(30));
  FetchLimits package = fetch_limits(kLargestPackage, std::chrono::minutes(30));
  std::shared_ptr<Installer> installer;
  // Whether the installing-update gate is claimed: only then may the page install.
  std::function<bool(App&)> install_announced;
};

// The updater's refusals that are not the feed's or the package's own words.
inline constexpr const char* kInstallNotAnnounced =
    "the update is installed only after Vesk has announced the install";

Plugin updater_plugin(UpdaterConfig config = {});

}  // namespace vesk::shell
