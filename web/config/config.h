// The built-in application configuration: identity, package information, the main window,
// where the pages come from, the icons, the update feed and the permission sets. The program
// has no configuration file; everything here is fixed when it is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/shell.h"
#include "web/config/permissions.h"

namespace vesk::web {

struct Version {
  int major = 0, minor = 0, patch = 0;
  std::string text() const;
  bool operator==(const Version&) const = default;
};

// What the shell's application-information commands read.
struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct PageSources {
  std::string development_url;  // development builds only, in place of the embedded pages
  std::string distribution;     // the folder whose files become the embedded assets
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // with {{target}}, {{arch}} and {{current_version}}
  std::string public_key;              // base64 of a two-line minisign public-key block
  bool loopback_http = false;          // test builds: the feed and packages may be http on 127.0.0.1
};

struct Config {
  std::string product_name;
  std::string identifier;  // reverse-domain form; also the stem of the single-copy names
  Version version;
  PackageInfo package;
  shell::WindowConfig main_window;
  PageSources pages;
  std::vector<std::string> bundle_icons;
  std::vector<uint8_t> window_icon;  // kWindowIconSide² RGBA pixels
  std::string update_host;
  std::string update_base;  // "https://" + host + "/updates/": what the update probe admits
  std::string soniox_host;  // of Soniox's realtime address, when a ticket names none
  std::string elevenlabs_host;  // of ElevenLabs' realtime address, when a ticket names none
  UpdaterSettings updater;
  std::optional<std::string> content_security_policy;  // none: the pages run without one
  std::vector<shell::PermissionSet> capabilities;
};

inline constexpr int kWindowIconSide = 32;

// Built once per process (on the context thread); it never changes afterwards.
// The program's version, which the build sets (version.cpp).
Version built_in_version();
Config built_in_config();

}  // namespace vesk::web
