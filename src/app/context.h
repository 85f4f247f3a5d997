// The application context: the built-in configuration the shell and the start rely on, and
// the embedded pages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/shell/shell.h"
#include "web/config/assets.h"
#include "web/config/config.h"

namespace vesk::app {

struct AppContext {
  static constexpr const char* kStateName = "AppContext";
  std::string product_name;
  std::string identifier;  // reverse-domain form
  std::string version;
  std::vector<shell::WindowConfig> windows;  // the window `main`
  std::vector<uint8_t> icon;                 // the default window icon, 32 × 32 RGBA
  std::string update_host;
  std::vector<shell::PermissionSet> permission_sets;  // the built-in sets
  web::Config config;                                  // everything the fields above are taken from
  const web::AssetTable* assets = nullptr;             // the embedded pages
};

// Built once at start, on a thread of its own.
Result<AppContext> app_context();

}  // namespace vesk::app
