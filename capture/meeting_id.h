// Meeting ids: random version-4 UUIDs in their 36-character lower-case text form. An id names a
// meeting in the journal, its file in "meetings" and its segment folder.
#pragma once

#include <filesystem>
#include <string>

namespace vesk::capture {

// 16 random bytes from "/dev/urandom", or where that cannot be read, from two keyed hashes of
// the time under fresh random keys.
std::string mint_meeting_id();
// As `mint_meeting_id`, reading the random bytes from `device`.
std::string mint_meeting_id_from(const std::filesystem::path& device);

}  // namespace vesk::capture
