#include "common/data_dir.h"

#include <cstdlib>

namespace vesk {

Result<std::filesystem::path> local_data_dir(const std::string& identifier) {
  auto set = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
  };
  if (const char* own = set(kDataDirVariable)) return std::filesystem::path(own);
  if (identifier.empty()) return fail(std::string(kNoLocalDataFolder) + "the application identifier is empty");
  if (const char* xdg = set("XDG_DATA_HOME")) {
    std::filesystem::path base(xdg);
    // A relative XDG_DATA_HOME is invalid by its own rules; fall through to HOME.
    if (base.is_absolute()) return base / identifier;
  }
  if (const char* home = set("HOME")) return std::filesystem::path(home) / ".local" / "share" / identifier;
  return fail(std::string(kNoLocalDataFolder) + "neither XDG_DATA_HOME nor HOME is set");
}

}  // namespace vesk
