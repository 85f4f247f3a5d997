/*
 * Sorts a folder's ".ogg" files into those a live capture holds, those too young to judge and
 * those to offer as orphans. Each entry passes the tests in turn, and the first that applies
 * decides: kind, live name, age, then whether its name survives as text. Only a file that passes
 * them all is probed for its length and seal. The to_json overloads turn the result into the
 * object the pages read.
 */
#include "capture/orphans.h"

#include <algorithm>

#include "common/file.h"

#include "capture/path_text.h"
#include "capture/probe.h"

namespace vesk::capture {
namespace {

using std::chrono::nanoseconds;

// The text form serves comparing and sorting; the native form builds the path that is opened, so
// odd bytes in a name are not lost on the way.
struct Entry {
  std::string name;              // as text
  std::filesystem::path native;  // as the listing gave it
};

// The folder's entries as the listing gives them; entries it cannot read are skipped.
Result<std::vector<Entry>> list_folder(const std::filesystem::path& folder) {
  auto names = folder_names(folder);
  if (!names) return fail(names.failure().message);
  std::vector<Entry> entries;
  for (const auto& name : *names) entries.push_back({vesk::path_text(name), name});
  return entries;
}

}  // namespace

Result<OrphanInventory> orphan_recordings(const std::filesystem::path& folder,
                                          const std::vector<std::string>& live_paths,
                                          std::chrono::system_clock::time_point now) {
  // Only the file name is kept, so a live recording is recognised however its folder is spelt.
  std::vector<std::string> live_names;
  for (const auto& p : live_paths) {
    const std::filesystem::path path = vesk::path_from_text(p);
    if (path.has_filename()) live_names.push_back(vesk::path_text(path.filename()));
  }

  auto listed = list_folder(folder);
  if (!listed) return std::move(listed).take_error();
  std::vector<Entry> entries = std::move(*listed);
  // Compares bytes as unsigned, which puts names with non-ASCII letters after the ASCII ones
  // whether or not char is signed.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
  });

  OrphanInventory out;
  for (const Entry& entry : entries) {
    const std::filesystem::path& name = entry.native;
    if (vesk::path_text(name.extension()) != ".ogg") continue;
    const std::filesystem::path path = folder / name;

    // An entry whose facts cannot be read, such as one deleted since the listing, is passed over
    // without failing the call.
    auto facts = entry_facts(path);
    if (!facts) continue;
    if (facts->kind == EntryKind::folder || facts->kind == EntryKind::link) continue;

    // Added before the live and age tests, so the inventory also names files that are held or
    // still too young.
    out.inventory.push_back(path_text(path));
    if (std::find(live_names.begin(), live_names.end(), entry.name) != live_names.end()) continue;

    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(nanoseconds(facts->modified_ns)));
    const auto age = now - modified;
    if (age < kOrphanMinimumAge) {
      // A last-write time in the future waits the whole minimum age.
      const auto left = age < decltype(age)::zero() ? kOrphanMinimumAge : kOrphanMinimumAge - age;
      // The extra millisecond makes up for the rounding down: at an age of 3.2 s, 6.8 s are left
      // and the wait is 6801 ms. The longest wait wins below, so one later ask finds all of these
      // files old enough.
      const uint64_t wait = static_cast<uint64_t>(std::chrono::floor<std::chrono::milliseconds>(left).count()) + 1;
      out.retry_in_ms = std::max(out.retry_in_ms.value_or(0), wait);
      continue;
    }

    // A name that is no text (bytes that are not UTF-8, or on Windows a lone surrogate, which
    // turns into U+FFFD) would be offered under a path that opens nothing.
    const std::string stem = vesk::path_text(name.stem());
    if (stem.empty() || !is_valid_utf8(stem) || vesk::path_from_text(entry.name) != name) continue;

    OrphanRecording file;
    file.path = path_text(path);
    file.name = stem;
    file.bytes = facts->size;
    const int64_t ns = facts->modified_ns;
    // Whole seconds and the remainder are converted apart, since a present-day nanosecond count is
    // beyond the integers a double holds exactly.
    file.modified_at = ns < 0 ? 0.0 : double(ns / 1'000'000'000) + double(ns % 1'000'000'000) / 1e9;
    // A failed probe, or one that finds no page, still leaves the file on offer, with no duration
    // and not sealed.
    if (auto probed = probe_recording_file(path); probed && probed->has_value()) {
      file.duration_sec = (*probed)->duration_sec;
      file.sealed = (*probed)->sealed;
    }
    out.files.push_back(std::move(file));
  }
  return out;
}

ordered_json to_json(const OrphanRecording& file) {
  ordered_json j;
  j["path"] = file.path;
  j["name"] = file.name;
  j["bytes"] = file.bytes;
  j["modifiedAt"] = file.modified_at;
  j["durationSec"] = file.duration_sec ? ordered_json(*file.duration_sec) : ordered_json(nullptr);
  j["sealed"] = file.sealed;
  return j;
}

ordered_json to_json(const OrphanInventory& inventory) {
  ordered_json j;
  // Set up front so that an empty list is written as [] and not as null.
  j["files"] = ordered_json::array();
  for (const auto& f : inventory.files) j["files"].push_back(to_json(f));
  j["inventory"] = inventory.inventory;
  j["retryInMs"] = inventory.retry_in_ms ? ordered_json(*inventory.retry_in_ms) : ordered_json(nullptr);
  return j;
}

}  // namespace vesk::capture
