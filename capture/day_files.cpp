/*
 * Carries out the day's file work on the common file layer and turns its failures into plain error
 * texts. Open files live in one process-wide table under small numbers: creating a file hands out
 * a number, writing and syncing look it up, and closing takes it out of the table. The calls that
 * take a path, such as renaming, removing, listing and reading, do not touch that table.
 */
#include "capture/day_files.h"

#include <map>
#include <mutex>

#include "common/file.h"

namespace vesk::capture {

std::string os_error_text(int code) { return system_error(code).text(); }

namespace {

Error failed(const FileError& e) { return fail(e.text()); }

// The files the seam's callers hold by number: the seam hands out small numbers so that a
// test's seam can stand in for any call without holding the file itself.
struct OpenFiles {
  std::mutex mutex;  // guards files and next
  std::map<int, File> files;
  int next = 1;
};
OpenFiles& open_files() {
  static OpenFiles* open = new OpenFiles;  // outlives every day state, even at exit
  return *open;
}

// The table's lock covers only the lookup, so a slow write does not hold up other files. The
// pointer stays valid while other numbers come and go, because map nodes do not move, but closing
// this same number during the call would destroy the file in use.
template <class F>
auto with_file(int fd, F&& use) -> decltype(use(std::declval<File&>())) {
  File* file = nullptr;
  {
    std::lock_guard<std::mutex> l(open_files().mutex);
    auto it = open_files().files.find(fd);
    if (it != open_files().files.end()) file = &it->second;
  }
  // A number the seam never handed out: what the system answers for a bad descriptor.
  if (!file) return fail("the file is not open");
  return use(*file);
}

}  // namespace

Status DayFiles::make_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    // Roots cannot be created, and a trailing slash yields an empty part. For "/a/b" the loop
    // skips "/" and then makes "/a" and "/a/b".
    if (part.empty() || part == prefix.root_path() || part == prefix.root_name() ||
        part == prefix.root_directory())
      continue;
    // Creating first and looking only on failure leaves no gap in which another process could make
    // the folder and cause a false error.
    auto made = make_folder(prefix);
    if (made) continue;
    const FileError& e = made.failure();
    if (e.is(FileErrorKind::exists)) {
      auto there = followed_facts(prefix);
      if (there && there->kind == EntryKind::folder) continue;
      return failed(not_a_folder_error());
    }
    return failed(e);
  }
  return {};
}

Result<int> DayFiles::create_file(const std::filesystem::path& path) {
  auto file = File::create(path, CreateMode::truncate);
  if (!file) return failed(file.failure());
  std::lock_guard<std::mutex> l(open_files().mutex);
  // Numbers only count up and are not handed out again after a close, so a stale number fails
  // instead of reaching another file.
  const int fd = open_files().next++;
  open_files().files.emplace(fd, std::move(*file));
  return fd;
}

Status DayFiles::write_file(int fd, std::string_view bytes) {
  return with_file(fd, [&](File& f) -> Status {
    if (auto wrote = f.write_all(bytes); !wrote) return failed(wrote.failure());
    return {};
  });
}

Status DayFiles::sync_file(int fd) {
  return with_file(fd, [&](File& f) -> Status {
    if (auto synced = f.sync(); !synced) return failed(synced.failure());
    return {};
  });
}

Status DayFiles::close_file(int fd) {
  File file;
  {
    std::lock_guard<std::mutex> l(open_files().mutex);
    auto it = open_files().files.find(fd);
    if (it == open_files().files.end()) return fail("the file is not open");
    // Moved out under the lock and closed after it, so a slow close does not block the table; a
    // second close of the number finds nothing.
    file = std::move(it->second);
    open_files().files.erase(it);
  }
  // The file is gone even when closing reports a failure, so it is never retried.
  if (auto closed = file.close(); !closed) return failed(closed.failure());
  return {};
}

Status DayFiles::sync_folder(const std::filesystem::path& folder) {
  // The qualifier is needed: inside the class the bare name means this method, which would call
  // itself.
  if (auto synced = vesk::sync_folder(folder); !synced) return failed(synced.failure());
  return {};
}

Status DayFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto renamed = rename_over(from, to); !renamed) return failed(renamed.failure());
  return {};
}

namespace {

// As the C library's remove: a file, or an empty folder.
FileStatus remove_entry(const std::filesystem::path& path) {
  auto facts = entry_facts(path);
  // Handed on with its kind intact, since a missing entry must still be recognisable to the
  // caller.
  if (!facts) return std::move(facts).take_error();
  return facts->kind == EntryKind::folder ? remove_folder(path) : remove_file(path);
}

}  // namespace

Status DayFiles::remove(const std::filesystem::path& path) {
  if (auto removed = remove_entry(path); !removed) return failed(removed.failure());
  return {};
}

Result<bool> DayFiles::remove_if_there(const std::filesystem::path& path) {
  auto removed = remove_entry(path);
  if (removed) return true;
  // Covers an entry that was absent from the start as well as one that vanished between the look
  // and the removal.
  if (removed.failure().is(FileErrorKind::not_found)) return false;
  return failed(removed.failure());
}

Result<FileFacts> DayFiles::metadata(const std::filesystem::path& path) {
  auto facts = entry_facts(path);
  if (!facts) return failed(facts.failure());
  FileFacts f;
  // An entry that is neither a folder nor a file leaves both flags false.
  f.is_folder = facts->kind == EntryKind::folder;
  f.is_file = facts->kind == EntryKind::file;
  f.size = facts->size;
  f.modified_ns = facts->modified_ns;
  return f;
}

Result<std::vector<std::string>> DayFiles::list_folder(const std::filesystem::path& folder) {
  auto listed = folder_names(folder);
  if (!listed) return failed(listed.failure());
  std::vector<std::string> names;
  names.reserve(listed->size());
  for (const auto& name : *listed) names.push_back(path_text(name));
  return names;
}

Result<std::string> DayFiles::read_file(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return failed(file.failure());
  std::string bytes;
  char buf[65536];
  for (;;) {
    auto n = file->read(std::span<char>(buf));
    // A failure part way through discards what was read, so callers do not get a shortened file.
    if (!n) return failed(n.failure());
    if (*n == 0) break;
    bytes.append(buf, *n);
  }
  return bytes;
}

std::shared_ptr<DayFiles> system_day_files() {
  // One shared instance for every day state, created on first use.
  static const auto files = std::make_shared<DayFiles>();
  return files;
}

}  // namespace vesk::capture
