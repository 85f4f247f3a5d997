// Deleting a recording kept on this computer: its pieces folder first, then its file, so the
// file never goes while its pieces stay. Only what lies inside the recordings folder is
// deleted; links are removed as links, never followed.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "common/runtime.h"

namespace vesk::transfer {

inline constexpr const char* kOutsideRecordings = "`path` lies outside the recordings folder";
inline constexpr const char* kKeptRatherThanHalfDeleted =
    "                      \xE2\x80\x94 the recording is kept rather than half-deleted";

// A path lies inside when the folder that holds it, with links resolved, is `recordings` or a
// folder below it; its own last component is never resolved, so a link is removed as a link.
// The pieces folder of `path`, then its file, each on the blocking pool. A missing folder or
// file counts as deleted; when the file is missing, the same file under this user's home
// folder (`home_library_folder`) goes instead. Fails with "cannot delete the segments of …",
// "cannot delete …" or, for a path that lies outside with no alternative inside,
// `kOutsideRecordings`, which names the argument and not its value: a page that was handed
// another path learns nothing of it back.
Task<Status> discard_local(Runtime& runtime, std::filesystem::path recordings, std::string path);

// The two steps as the blocking pool runs them.
Status delete_segments_of(const std::string& path, const std::filesystem::path& recordings);
Status delete_recording_file(const std::string& path, const std::filesystem::path& recordings);

}  // namespace vesk::transfer
