/*
 * Works on path and media-type text alone: no file is opened, and the only outside state read is
 * HOME. The folder and number lookups share one stem helper, so a path without a usable stem gives
 * none in both, and the listing drops it.
 */
#include "transfer/segments.h"

#include <charconv>
#include <cstdlib>

#include "common/file.h"
#include "common/utf8.h"

namespace vesk::transfer {
namespace fs = std::filesystem;
namespace {

// The file name without its last extension (a name whose only dot leads it is a stem whole);
// none for a path that ends in a folder ("/", ".", "..") or whose stem is not UTF-8.
std::optional<std::string> stem_text(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::string stem = path_text(path.stem());
  if (!is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

}  // namespace

std::optional<fs::path> segments_folder(const fs::path& recording) {
  auto stem = stem_text(recording);
  if (!stem) return std::nullopt;
  return recording.parent_path() / "segments" / *stem;
}

std::optional<uint32_t> piece_number(const fs::path& file) {
  auto stem = stem_text(file);
  if (!stem || *stem == "merged") return std::nullopt;
  std::string_view digits = *stem;
  // from_chars takes no plus sign, so one is stripped here: "+007.ogg" gives 7, while "++7.ogg"
  // fails the digit check and gives 0.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  for (char c : digits)
    if (c < '0' || c > '9') return 0;
  uint32_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // 4294967296 overflows uint32_t and gives 0, like a stem with letters.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

std::vector<std::pair<uint32_t, fs::path>> list_pieces(const std::vector<fs::path>& files) {
  std::vector<std::pair<uint32_t, fs::path>> out;
  // Files numbered 0 stay in, and two files may share a number.
  for (const fs::path& f : files)
    if (auto n = piece_number(f)) out.emplace_back(*n, f);
  return out;
}

std::optional<std::string> home_library_folder(std::string_view path) {
  const size_t at = path.find("/Library/");
  if (at == std::string_view::npos) return std::nullopt;
  const char* home_env = std::getenv("HOME");
  if (!home_env) return std::nullopt;
  std::string_view home = home_env;
  if (!is_valid_utf8(home)) return std::nullopt;
  while (!home.empty() && home.back() == '/') home.remove_suffix(1);
  // `at + 1` skips the slash that is added back: with HOME "/Users/b/", "/Users/a/Library/x.ogg"
  // becomes "/Users/b/Library/x.ogg".
  std::string moved = std::string(home) + "/" + std::string(path.substr(at + 1));
  if (moved == path) return std::nullopt;
  return moved;
}

uint64_t mime_essence(std::string_view media_type) {
  // Parameters are cut first, then blanks and case: " Audio/MP4 ; codecs=x" compares as
  // "audio/mp4".
  std::string_view essence = media_type.substr(0, media_type.find(';'));
  constexpr std::string_view kBlank = " \t\n\r\f\v";
  const size_t first = essence.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return 0;
  essence = essence.substr(first, essence.find_last_not_of(kBlank) - first + 1);
  std::string lower(essence);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower == "audio/mp4" || lower == "audio/x-m4a" ? 262144 : 0;
}

}  // namespace vesk::transfer
