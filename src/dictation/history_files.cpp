/*
 * Carries out the history's file calls through the file layer and turns each outcome into a plain
 * number, 0 for success or the system's code. Nothing is remembered between calls, so the order of
 * opening, writing, syncing and closing, and any locking, rest with the caller.
 */
#include "src/dictation/history_files.h"

namespace vesk::dictation {
namespace {

int code_of(const FileError& error) { return static_cast<int>(error.code); }

int code_of(const FileStatus& status) { return status ? 0 : code_of(status.failure()); }

// 0 means yes here, so the result reads as true for a missing path or a plain file.
int is_folder(const std::filesystem::path& p) {
  auto facts = followed_facts(p);
  if (!facts) return code_of(facts.failure());
  return facts->kind == EntryKind::folder ? 0 : code_of(not_a_folder_error());
}

}  // namespace

int HistoryFiles::make_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& created) {
  int state = is_folder(folder);
  // Only a missing path goes on to be made; a folder already there, or any other failure, is the
  // final answer.
  if (state == 0 || !system_error(state).is(FileErrorKind::not_found)) return state;
  // Parents come first: for a/b/c with only a present, the inner call makes and records a/b before
  // a/b/c. An empty parent, or one equal to the path itself, ends the climb, which would otherwise
  // never stop at a root.
  std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder)
    if (int e = make_folders(parent, created)) return e;
  if (auto made = make_folder(folder); !made) {
    // Another writer made it in the meantime.
    return made.failure().is(FileErrorKind::exists) ? is_folder(folder) : code_of(made.failure());
  }
  created.push_back(folder);
  return 0;
}

int HistoryFiles::open_append(const std::filesystem::path& file, File& opened, bool& created) {
  created = false;
  FileError last = system_error(0);
  // If the file vanishes again after the creating open found it taken, one more round is tried;
  // after that the `exists` code is the answer, so two busy processes cannot keep this looping.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto there = File::open_append(file, false);
    if (there) {
      opened = std::move(*there);
      return 0;
    }
    if (!there.failure().is(FileErrorKind::not_found)) return code_of(there.failure());
    auto made = File::open_append(file, true);
    if (made) {
      opened = std::move(*made);
      created = true;
      return 0;
    }
    // Taken: another process created it between the two opens; open it as it is.
    if (!made.failure().is(FileErrorKind::exists)) return code_of(made.failure());
    last = made.failure();
  }
  return code_of(last);
}

int HistoryFiles::last_byte(File& file, std::optional<char>& byte) {
  byte.reset();
  auto facts = file.facts();
  if (!facts) return code_of(facts.failure());
  if (facts->size == 0) return 0;
  uint8_t c = 0;
  // For a file of 10 bytes this reads at offset 9. The empty file has left above, since it has no
  // such offset.
  auto n = file.read_at(std::span<uint8_t>(&c, 1), facts->size - 1);
  if (!n) return code_of(n.failure());
  // Nothing read although the size promised a byte is an error; answering none would pass the file
  // off as empty.
  if (*n != 1) return code_of(write_stalled_error());
  byte = static_cast<char>(c);
  return 0;
}

int HistoryFiles::write(File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = file.write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!n) return code_of(n.failure());
    // A write that takes no bytes yet reports no failure would repeat forever.
    if (*n == 0) return code_of(write_stalled_error());
    bytes.remove_prefix(*n);
  }
  return 0;
}

int HistoryFiles::sync(File& file) { return code_of(file.sync()); }

int HistoryFiles::sync_folder(const std::filesystem::path& folder) { return code_of(vesk::sync_folder(folder)); }

void HistoryFiles::close(File& file) { (void)file.close(); }

int HistoryFiles::create_empty(const std::filesystem::path& file, File& opened) {
  auto made = File::create(file, CreateMode::truncate);
  if (!made) return code_of(made.failure());
  opened = std::move(*made);
  return 0;
}

int HistoryFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return code_of(rename_over(from, to));
}

int HistoryFiles::remove(const std::filesystem::path& file) { return code_of(remove_file(file)); }

}  // namespace vesk::dictation
