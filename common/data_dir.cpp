/*
 * The environment variable wins before the identifier is looked at; without it an empty identifier
 * must fail, or the join would name the shared base folder itself.
 */
#include "common/data_dir.h"

#include "common/environment.h"

namespace vesk {

Result<std::filesystem::path> local_data_dir(const std::string& identifier) {
  if (auto own = environment_value(kDataDirVariable)) return path_from_text(*own);
  if (identifier.empty()) return fail(std::string(kNoLocalDataFolder) + "the application identifier is empty");
  auto base = local_data_base();
  if (!base) return fail(std::string(kNoLocalDataFolder) + base.error());
  return *base / path_from_text(identifier);
}

}  // namespace vesk
