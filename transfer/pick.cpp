#include "transfer/pick.h"

#include <sodium.h>

#include <cstdlib>

#include "common/data_dir.h"
#include "common/file.h"
#include "common/unicode.h"
#include "common/utf8.h"
#include "transfer/io_failure.h"
#include "transfer/sendable.h"
#include "transfer/sound_track.h"

namespace vesk::transfer {
namespace fs = std::filesystem;
namespace {

std::string os_text(const FileError& error) { return failure_text(io_failure(error)); }

ordered_json picked_file(const ChosenFile& f) {
  ordered_json out = ordered_json::object();
  out["path"] = lossy_utf8(path_text(f.path));
  out["name"] = f.name;
  out["bytes"] = f.bytes;
  return out;
}

// The open panel's answer is a file the user chose: uploads may send it from now on.
Task<void> remember(Runtime& runtime, const Result<fs::path>& data, const fs::path& chosen) {
  if (!data) co_return;
  auto job = [folder = *data, chosen] {
    remember_picked(folder, chosen);
    return true;
  };
  try {
    co_await runtime.blocking(std::move(job));
  } catch (...) {
    // Not remembered: its upload is refused later, which the page reports.
  }
}

}  // namespace

Task<Result<std::optional<ChosenFile>>> open_and_read_pick(shell::App& app, Runtime& runtime,
                                                           std::optional<shell::PanelFilter> filter) {
  auto* slot = app.extension<shell::OpenPanelSlot>();
  if (!slot || !slot->panel) co_return fail("the open panel could not be waited on: this host has no open panel");
  shell::OpenPanelBuilder builder;
  if (filter) builder.add_filter(filter->name, filter->extensions);
  shell::PanelEnds ends = shell::panel_channel();
  // The reply travels with the job: a job the main thread never runs drops it, which the wait
  // reads as nothing chosen.
  app.run_on_main([panel = slot->panel, builder, reply = std::move(ends.reply)]() { panel->show(builder, reply); });
  // The user may take minutes: the wait holds a blocking-pool thread, never a worker. It gives
  // up when that pool stops, so the program's end never waits for a panel.
  asio::io_context* pool = &runtime.blocking_io();
  auto receive = [wait = ends.wait, pool] { return wait.wait([pool] { return pool->stopped(); }); };
  std::optional<std::optional<shell::PanelItem>> answer;
  std::string broken;
  try {
    answer.emplace(co_await runtime.blocking(std::move(receive)));
  } catch (const std::exception& e) {
    broken = e.what();
  }
  if (!answer) co_return fail("the open panel could not be waited on: " + broken);
  if (!*answer) co_return std::optional<ChosenFile>();
  auto path = (*answer)->to_local_path();
  if (!path) co_return fail("the open panel gave back somewhere unusable: " + path.error());
  auto st = followed_facts(*path);
  if (!st) co_return fail("the chosen file could not be read (" + failure_class(io_failure(st.failure())) + ")");
  if (st->kind == EntryKind::folder) co_return fail("the chosen item is a folder, not a file");
  ChosenFile chosen{*path, lossy_utf8(path_text(path->filename())), st->size};
  co_return std::optional<ChosenFile>(std::move(chosen));
}

std::string file_extension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return lower_case(name.substr(dot + 1));
}

namespace {

// Why the folders down to `folder` could not be made, in the system's own code and words: the
// standard library's codes are errno values on every system, which are not the system's own
// codes on Windows. The nearest entry that is there is judged, or the first missing folder is
// made through the file layer, whose refusal is the answer.
FileError folders_failure(const fs::path& folder, const std::error_code& ec) {
  fs::path missing;
  for (fs::path p = folder; !p.empty(); p = p.parent_path()) {
    auto facts = followed_facts(p);
    if (facts) {
      if (facts->kind != EntryKind::folder) return not_a_folder_error();
      if (missing.empty()) break;
      auto made = make_folder(missing);
      if (!made && !made.failure().is(FileErrorKind::exists)) return made.failure();
      break;
    }
    if (!facts.failure().is(FileErrorKind::not_found) && !facts.failure().is(FileErrorKind::not_a_folder))
      return facts.failure();
    missing = p;
    if (p == p.parent_path()) break;
  }
  return system_error(ec.value());
}

}  // namespace

Result<fs::path> imports_folder(const Result<fs::path>& data) {
  if (!data) {
    // The cause once, under this folder's own beginning: the data folder's failure already
    // begins with its own, which would say the same twice.
    std::string_view cause = data.error();
    if (cause.substr(0, kNoLocalDataFolder.size()) == kNoLocalDataFolder) cause.remove_prefix(kNoLocalDataFolder.size());
    return fail("no data folder for \xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA: " + std::string(cause));
  }
  const fs::path folder = *data / kImportsFolderName;
  std::error_code ec;
  fs::create_directories(*data, ec);
  const std::string shown = path_text(folder);
  if (ec) return fail(shown + ": " + folders_failure(*data, ec).text());
  // Imports are the user's own audio: the folder is private.
  if (auto made = make_folder(folder); !made) {
    if (!made.failure().is(FileErrorKind::exists)) return fail(shown + ": " + os_text(made.failure()));
    auto st = followed_facts(folder);
    if (!st) return fail(shown + ": " + os_text(st.failure()));
    if (st->kind != EntryKind::folder) return fail(shown + ": " + os_text(made.failure()));
  }
  return folder;
}

void sweep_imports(const fs::path& folder, std::chrono::nanoseconds now) {
  auto dir = Folder::open(folder);
  if (!dir) return;
  auto names = dir->names();
  if (!names) return;
  constexpr auto kAge = std::chrono::seconds(kSweepAgeSeconds);
  for (const fs::path& name : *names) {
    auto st = dir->entry_facts(name);
    if (!st) continue;
    const auto written = std::chrono::nanoseconds(st->modified_ns);
    if (written > now) continue;
    if (now - written <= kAge) continue;
    if (st->kind == EntryKind::folder || st->kind == EntryKind::link) continue;
    (void)dir->remove_file(name);
  }
}

std::string random_import_name() {
  if (sodium_init() < 0) std::abort();
  unsigned char bytes[12];
  randombytes_buf(bytes, sizeof bytes);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string name;
  for (unsigned char b : bytes) {
    name += kDigits[b >> 4];
    name += kDigits[b & 0xF];
  }
  return name + ".m4a";
}

Task<Result<ordered_json>> pick_file(shell::App& app, Runtime& runtime, Result<fs::path> data) {
  // Named, not a temporary: GCC 12 destroys a temporary passed to a coroutine twice.
  std::optional<shell::PanelFilter> none;
  auto chosen = co_await open_and_read_pick(app, runtime, std::move(none));
  if (!chosen) co_return std::move(chosen).take_error();
  if (!*chosen) co_return ordered_json(nullptr);
  co_await remember(runtime, data, (*chosen)->path);
  co_return picked_file(**chosen);
}

Task<Result<ordered_json>> pick_audio(shell::App& app, Runtime& runtime, Result<fs::path> data,
                                      std::chrono::nanoseconds now, std::vector<std::string> extensions,
                                      std::vector<std::string> videos) {
  std::optional<shell::PanelFilter> filter(shell::PanelFilter{kPickAudioFilter, std::move(extensions)});
  auto chosen = co_await open_and_read_pick(app, runtime, std::move(filter));
  if (!chosen) co_return std::move(chosen).take_error();
  if (!*chosen) co_return ordered_json(nullptr);
  const ChosenFile& file = **chosen;
  const std::string extension = file_extension(file.name);
  bool video = false;
  for (const std::string& v : videos) video = video || v == extension;
  if (!video) {
    co_await remember(runtime, data, file.path);
    ordered_json out = picked_file(file);
    out["mime"] = nullptr;
    out["durationSec"] = nullptr;
    co_return out;
  }
  auto folder = imports_folder(data);
  if (!folder) co_return std::move(folder).take_error();
  sweep_imports(*folder, now);
  const fs::path destination = *folder / random_import_name();
  // A result the pool hands back must have an empty state.
  auto extract = [source = file.path, destination] {
    return std::optional<SoundResult<SoundTrack>>(extract_sound_track(source, destination));
  };
  std::optional<SoundResult<SoundTrack>> track;
  std::string broken;
  try {
    track = co_await runtime.blocking(std::move(extract));
  } catch (const std::exception& e) {
    broken = e.what();
  }
  if (!track) co_return fail("the sound track could not be waited on: " + broken);
  if (!*track) co_return fail(track->failure().text());
  ordered_json out = ordered_json::object();
  out["path"] = lossy_utf8(path_text(destination));
  out["name"] = file.name;
  out["bytes"] = (*track)->size;
  out["mime"] = kImportMime;
  out["durationSec"] = (*track)->durationSec;
  co_return out;
}

Status discard_import(const Result<fs::path>& data, const std::string& path) {
  auto folder = imports_folder(data);
  if (!folder) return std::move(folder).take_error();
  const auto imports = real_path(*folder);
  if (!imports) return {};
  const auto real = real_path(path_from_text(path));
  if (!real) return {};
  // Directly in the folder: a file in a folder below it is not an import.
  const fs::path parent = real->parent_path();
  if (!std::equal(parent.begin(), parent.end(), imports->begin(), imports->end())) return {};
  // Removed through the folder judged, so a folder put in its place since is not walked.
  auto dir = Folder::open(*imports);
  if (!dir) return {};
  auto st = dir->entry_facts(real->filename());
  if (!st || st->kind != EntryKind::file) return {};
  if (auto removed = dir->remove_file(real->filename()); !removed) return fail(path + ": " + os_text(removed.failure()));
  return {};
}

void let_picked_go(const Result<fs::path>& data, const std::string& path) {
  if (data) forget_picked(*data, path);
}

}  // namespace vesk::transfer
