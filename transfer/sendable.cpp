#include "transfer/sendable.h"

#include <algorithm>
#include <mutex>
#include <variant>
#include <vector>

namespace vesk::transfer {
namespace fs = std::filesystem;
namespace {

// Guards the list file: a read-change-write never interleaves with another in this process.
std::mutex& picked_list_lock() {
  static std::mutex lock;
  return lock;
}

// The longest path a list line may hold: past this many bytes a line is no path of ours.
constexpr size_t kLongestPath = 4096;

// The path with every link resolved, or the system's code.
std::variant<fs::path, int64_t> resolved(const fs::path& path) {
  auto real = real_path(path);
  if (!real) return real.failure().code;
  return std::move(*real);
}

bool lies_under(const fs::path& real, const fs::path& folder) {
  auto mismatch = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  return mismatch.first == folder.end() && mismatch.second != real.end();
}

bool lies_in_data(const fs::path& data, const fs::path& real) {
  for (const char* name : {"recordings", "imports"}) {
    auto folder = resolved(data / name);
    if (const auto* f = std::get_if<fs::path>(&folder); f && lies_under(real, *f)) return true;
  }
  return false;
}

fs::path list_path(const fs::path& data) { return data / kPickedListName; }

// One path a line; a path that holds a line break is never listed.
std::vector<std::string> read_list(const fs::path& data) {
  std::vector<std::string> out;
  auto file = File::open_read(list_path(data), OpenOptions{.no_follow = true, .no_wait = true});
  if (!file) return out;
  std::string text;
  auto facts = file->facts();
  if (facts && facts->kind == EntryKind::file) {
    char buffer[8192];
    for (;;) {
      auto n = file->read(std::span<char>(buffer));
      if (!n || *n == 0) break;
      text.append(buffer, *n);
      if (text.size() > kPickedListCap * (kLongestPath + 1)) break;  // not a list of ours
    }
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Written whole to a private file beside it, then moved over it.
void write_list(const fs::path& data, const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& e : entries) text += e + "\n";
  const fs::path final_path = list_path(data);
  const fs::path temporary = data / (std::string(kPickedListName) + ".new");
  // Private, as the layer makes every file (a left-over one made private again).
  auto file = File::create(temporary, CreateMode::truncate, OpenOptions{.no_follow = true});
  if (!file) return;
  bool ok = file->write_all(std::string_view(text)).ok();
  ok = file->sync().ok() && ok;
  ok = file->close().ok() && ok;
  if (!ok || !rename_over(temporary, final_path)) (void)remove_file(temporary);
}

// The resolved path when it resolves, else the path as given, made absolute.
std::string list_key(const fs::path& path) {
  auto real = resolved(path);
  if (const auto* r = std::get_if<fs::path>(&real)) return path_text(*r);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return path_text((ec ? path : absolute).lexically_normal());
}

}  // namespace

Admission admit_upload_file(const UploadSources& sources, const fs::path& path) {
  Admission out;
  if (!sources.data || path.empty()) return out;
  auto real = resolved(path);
  if (const int64_t* error = std::get_if<int64_t>(&real)) {
    // Nothing there, or a path the system will not walk (a loop of links, a name too long):
    // no read of it can succeed either, and the upload's own read says why in its words.
    out.kind = Admission::Kind::unopened;
    out.error = *error;
    return out;
  }
  const fs::path& where = std::get<fs::path>(real);
  if (!lies_in_data(*sources.data, where) && !is_picked(*sources.data, where)) return out;
  // Opened without waiting (a pipe's open would wait for a writer) and without following a
  // link put there since it was resolved; the kind is read from what was opened.
  auto file = File::open_read(where, OpenOptions{.no_follow = true, .no_wait = true});
  if (!file) {
    if (file.failure().is(FileErrorKind::too_many_links)) return out;
    // Windows opens no folder as a file: a folder there is refused as it is here.
    if (auto there = entry_facts(where); there && there->kind != EntryKind::file) return out;
    out.kind = Admission::Kind::unopened;
    out.error = file.failure().code;
    return out;
  }
  auto facts = file->facts();
  if (!facts || facts->kind != EntryKind::file) return out;
  // What was opened must be what was judged: a folder on the way swapped for a link since the
  // path was resolved leads somewhere else.
  auto opened = file->real_path();
  if (!opened || *opened != where) return out;
  if (!file->clear_no_wait()) return out;
  out.kind = Admission::Kind::admitted;
  out.file = std::make_shared<AdmittedFile>(std::move(*file), facts->size, where);
  return out;
}

Task<Status> check_upload_files(Runtime& runtime, const UploadSources& sources, const std::vector<fs::path>& files) {
  auto job = [sources, files] {
    for (const fs::path& f : files)
      if (admit_upload_file(sources, f).kind == Admission::Kind::refused) return false;
    return true;
  };
  bool all = false;
  try {
    all = co_await runtime.blocking(std::move(job));
  } catch (...) {
    co_return fail("background task failed");
  }
  if (!all) co_return fail(std::string(kNotChosen));
  co_return Status{};
}

void remember_picked(const fs::path& data, const fs::path& chosen) {
  const std::string key = list_key(chosen);
  if (key.empty() || key.find('\n') != std::string::npos) return;
  std::lock_guard lock(picked_list_lock());
  std::vector<std::string> entries = read_list(data);
  std::erase(entries, key);
  entries.push_back(key);
  if (entries.size() > kPickedListCap)
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kPickedListCap));
  write_list(data, entries);
}

void forget_picked(const fs::path& data, const fs::path& path) {
  const std::string key = list_key(path);
  std::lock_guard lock(picked_list_lock());
  std::vector<std::string> entries = read_list(data);
  if (std::erase(entries, key) == 0) return;
  write_list(data, entries);
}

bool is_picked(const fs::path& data, const fs::path& real) {
  std::lock_guard lock(picked_list_lock());
  const std::vector<std::string> entries = read_list(data);
  return std::find(entries.begin(), entries.end(), path_text(real)) != entries.end();
}

}  // namespace vesk::transfer
