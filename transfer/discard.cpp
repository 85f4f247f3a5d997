#include "transfer/discard.h"

#include <algorithm>
#include <utility>
#include <optional>
#include <vector>

#include "common/file.h"
#include "transfer/io_failure.h"
#include "transfer/segments.h"

namespace vesk::transfer {
namespace fs = std::filesystem;
namespace {

std::string cause(const FileError& error) { return failure_text(io_failure(error)); }

// `root` or a folder below it, compared component by component.
bool within(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

fs::path resolved_root(const fs::path& recordings) {
  if (auto real = real_path(recordings)) return std::move(*real);
  std::error_code ec;
  fs::path root = fs::weakly_canonical(recordings, ec);
  return ec ? fs::absolute(recordings, ec).lexically_normal() : root;
}

// The folder that holds a path, judged and opened.
struct Holder {
  bool inside = false;
  std::optional<Folder> folder;    // when inside and there
  std::optional<FileError> error;  // when inside and not open; none: the folder is not there
  fs::path name;
};

Holder holder_of(const fs::path& path, const fs::path& recordings) {
  Holder h;
  h.name = path.filename();
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const fs::path root = resolved_root(recordings);
  auto real = real_path(parent);
  if (!real) {
    // A folder that is not there holds nothing; where it would be is judged by what exists of
    // its path, the rest taken as written.
    std::error_code lexical_ec;
    fs::path lexical = fs::weakly_canonical(parent, lexical_ec);
    if (lexical_ec) return h;
    h.inside = within(lexical, root);
    const FileError& e = real.failure();
    if (!e.is(FileErrorKind::not_found) && !e.is(FileErrorKind::not_a_folder)) h.error = e;
    return h;
  }
  h.inside = within(*real, root);
  if (!h.inside) return h;
  auto folder = Folder::open(*real);
  if (folder)
    h.folder.emplace(std::move(*folder));
  else if (!folder.failure().is(FileErrorKind::not_found))
    h.error = folder.failure();
  return h;
}

bool names_a_file(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

// Deletes `name` in `dir` and, when it is a folder, everything in it, never following a link.
// Answers the first failure; `not_found` when `name` is not there.
FileStatus remove_tree_at(const Folder& dir, const fs::path& name) {
  auto facts = dir.entry_facts(name);
  if (!facts) return std::move(facts).take_error();
  if (facts->kind != EntryKind::folder) return dir.remove_file(name);
  {
    // Closed before the folder itself goes: a folder that is held cannot be removed on Windows.
    auto folder = dir.open_folder(name);
    if (!folder) return std::move(folder).take_error();
    auto names = folder->names();
    if (!names) return std::move(names).take_error();
    for (const fs::path& n : *names) {
      auto removed = remove_tree_at(*folder, n);
      if (!removed && !removed.failure().is(FileErrorKind::not_found)) return removed;
    }
  }
  return dir.remove_folder(name);
}

Error segments_failure(const std::string& path, const std::string& why) {
  return fail("cannot delete the segments of " + path + ": " + why + kKeptRatherThanHalfDeleted);
}

// The same file under this user's home, when it is inside too.
std::optional<std::string> inside_alternative(const std::string& path, const fs::path& recordings) {
  auto alternative = home_library_folder(path);
  if (!alternative || !holder_of(*alternative, recordings).inside) return std::nullopt;
  return alternative;
}

// Deletes one file through its holder: true when it was deleted, false when it was not there.
Result<bool> unlink_in(Holder& h, const std::string& shown) {
  if (!h.folder) {
    if (!h.error) return false;
    return fail("cannot delete " + shown + ": " + cause(*h.error));
  }
  auto removed = h.folder->remove_file(h.name);
  if (removed) return true;
  if (removed.failure().is(FileErrorKind::not_found)) return false;
  return fail("cannot delete " + shown + ": " + cause(removed.failure()));
}

}  // namespace

Status delete_segments_of(const std::string& path, const fs::path& recordings) {
  Holder h = holder_of(path, recordings);
  if (!h.inside) {
    if (!inside_alternative(path, recordings))
      return fail(kOutsideRecordings);
    return {};  // only the alternative file may go
  }
  if (!names_a_file(h.name)) return fail("cannot delete " + path + ": it names no file");
  auto folder = segments_folder(path);
  if (!folder) return {};
  if (!h.folder) {
    if (!h.error) return {};
    return segments_failure(path, cause(*h.error));
  }
  // "segments" itself must be a folder of this holder, not a link to somewhere else.
  auto segments = h.folder->open_folder("segments");
  if (!segments) {
    if (segments.failure().is(FileErrorKind::not_found)) return {};
    return segments_failure(path, cause(segments.failure()));
  }
  auto removed = remove_tree_at(*segments, folder->filename());
  if (!removed && !removed.failure().is(FileErrorKind::not_found)) return segments_failure(path, cause(removed.failure()));
  return {};
}

Status delete_recording_file(const std::string& path, const fs::path& recordings) {
  Holder h = holder_of(path, recordings);
  if (h.inside) {
    auto deleted = unlink_in(h, path);
    if (!deleted) return std::move(deleted).take_error();
    if (*deleted) return {};
  }
  auto alternative = inside_alternative(path, recordings);
  if (!alternative) return {};
  Holder other = holder_of(*alternative, recordings);
  auto deleted = unlink_in(other, *alternative);
  if (!deleted) return std::move(deleted).take_error();
  return {};
}

Task<Status> discard_local(Runtime& runtime, fs::path recordings, std::string path) {
  auto segments = [&path, &recordings] { return delete_segments_of(path, recordings); };
  std::optional<Status> first;
  try {
    first.emplace(co_await runtime.blocking(std::move(segments)));
  } catch (const std::exception&) {
    first.emplace(segments_failure(path, "background task failed"));
  }
  if (!*first) co_return std::move(*first);
  auto file = [&path, &recordings] { return delete_recording_file(path, recordings); };
  try {
    co_return co_await runtime.blocking(std::move(file));
  } catch (const std::exception&) {
    co_return fail("cannot delete " + path + ": background task failed");
  }
}

}  // namespace vesk::transfer
