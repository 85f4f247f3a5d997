/*
 * Makes a folder path by walking up to the nearest existing parent and then creating the missing
 * parts from the top down.
 */
#include "capture/folders.h"

#include <system_error>
#include <vector>

#include "common/file.h"

namespace vesk::capture {

Status make_private_folders(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    // A root is its own parent, so the walk would not end otherwise.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (auto made = make_folder(*it); !made && !made.failure().is(FileErrorKind::exists))
      return fail(made.failure().message);
  return {};
}

}  // namespace vesk::capture
