// Choosing a file to attach and outside audio to import: the open panel's answer looked up,
// a chosen video's sound track written out as an M4A file in the imports folder, old imports
// swept away, and an import deleted when the page is done with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/shell/open_panel.h"
#include "platform/shell/shell.h"

namespace vesk::transfer {

inline constexpr const char* kImportsFolderName = "imports";
inline constexpr const char* kPickAudioFilter = "Audio, video";
inline constexpr const char* kImportMime = "audio/mp4";
inline constexpr int64_t kSweepAgeSeconds = 172800;

struct ChosenFile {
  std::filesystem::path path;
  std::string name;  // the last component as text, "" when there is none
  uint64_t bytes = 0;
};

// The panel shown on the main thread and its answer awaited on one blocking-pool thread, then
// looked up: none when it was cancelled (or closed without an answer), else the chosen file or
// the failure text.
Task<Result<std::optional<ChosenFile>>> open_and_read_pick(shell::App& app, Runtime& runtime,
                                                           std::optional<shell::PanelFilter> filter);

// The text after the file name's last ".", lower-cased with full Unicode rules; "" for a name
// without a dot, one whose only dot leads it, and one that ends in a dot.
std::string file_extension(const std::string& name);

// `data`/imports, made with any missing folder; fails with "no data folder for веск: " + the
// cause of `data` (without its own "no local data folder: "), or the folder, ": " and the
// system's text.
Result<std::filesystem::path> imports_folder(const Result<std::filesystem::path>& data);

// Removes the files (not folders, not links) whose last write lies more than kSweepAgeSeconds
// before `now` (Unix time); later and unreadable entries stay, and failures are passed over.
void sweep_imports(const std::filesystem::path& folder, std::chrono::nanoseconds now);

// 24 lower-case hexadecimal digits from 12 random bytes, then ".m4a".
std::string random_import_name();

// The page commands' bodies: null when cancelled, else the answer record; `data` is the
// application data folder as the shell resolved it, `now` the wall clock read once. The file
// chosen (an audio file's own path, not a sound track written out of a video) joins the
// picked list, so uploads may send it.
Task<Result<ordered_json>> pick_file(shell::App& app, Runtime& runtime, Result<std::filesystem::path> data);
Task<Result<ordered_json>> pick_audio(shell::App& app, Runtime& runtime, Result<std::filesystem::path> data,
                                      std::chrono::nanoseconds now, std::vector<std::string> extensions,
                                      std::vector<std::string> videos);

// Deletes `path` only when it is a regular file directly in the imports folder (both
// resolved); answers null whether or not it deleted one.
Status discard_import(const Result<std::filesystem::path>& data, const std::string& path);

// The page let a file go: a chosen file named by `path` leaves the picked list (the file
// itself stays).
void let_picked_go(const Result<std::filesystem::path>& data, const std::string& path);

}  // namespace vesk::transfer
