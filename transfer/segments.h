// Where a recording's pieces lie, what number a piece file carries, a stored path re-rooted
// under this user's home folder, and how much of a recording's head is sent again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk::transfer {

// The folder "segments" beside the recording, then the recording's file stem: the pieces of
// /rec/2024-05-01 10-00.ogg lie in /rec/segments/2024-05-01 10-00. None when the path names no
// file or its stem is not UTF-8.
std::optional<std::filesystem::path> segments_folder(const std::filesystem::path& recording);

// The number a piece file's stem spells (an optional "+" and decimal digits, at most
// 4294967295); 0 when the stem spells none; none when there is no stem, it is not UTF-8, or it
// is "merged" (the joined file, not a piece).
std::optional<uint32_t> piece_number(const std::filesystem::path& file);

// The paths that carry a piece number, with it, in the order given.
std::vector<std::pair<uint32_t, std::filesystem::path>> list_pieces(const std::vector<std::filesystem::path>& files);

// The path from its "/Library/" on, under the current HOME instead of the home it was stored
// under; none when it has no "/Library/", HOME is unset or not UTF-8, or nothing changes.
std::optional<std::string> home_library_folder(std::string_view path);

// The bytes of a recording's head that go again when a pushed recording is finished: 262144 for
// the MP4 audio types, 0 for every other.
uint64_t mime_essence(std::string_view media_type);

}  // namespace vesk::transfer
