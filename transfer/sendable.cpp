#include "transfer/sendable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

// The path with every link resolved, or the system's error number.
std::variant<fs::path, int> resolved(const fs::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return errno;
  fs::path out(real);
  std::free(real);
  return out;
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
  const int fd = ::open(list_path(data).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return out;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      if (text.size() > kPickedListCap * (PATH_MAX + 1)) break;  // not a list of ours
    }
  }
  ::close(fd);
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
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  size_t done = 0;
  bool ok = true;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  if (!ok || ::rename(temporary.c_str(), final_path.c_str()) != 0) ::unlink(temporary.c_str());
}

// The resolved path when it resolves, else the path as given, made absolute.
std::string list_key(const fs::path& path) {
  auto real = resolved(path);
  if (const auto* r = std::get_if<fs::path>(&real)) return r->native();
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return (ec ? path : absolute).lexically_normal().native();
}

}  // namespace

AdmittedFile::~AdmittedFile() {
  if (fd_ >= 0) ::close(fd_);
}

int AdmittedFile::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Admission admit_upload_file(const UploadSources& sources, const fs::path& path) {
  Admission out;
  if (!sources.data || path.empty()) return out;
  auto real = resolved(path);
  if (const int* error = std::get_if<int>(&real)) {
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
  const int fd = ::open(where.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return out;
    out.kind = Admission::Kind::unopened;
    out.error = error;
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return out;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  out.kind = Admission::Kind::admitted;
  out.file = std::make_shared<AdmittedFile>(fd, static_cast<uint64_t>(st.st_size), where);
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
  return std::find(entries.begin(), entries.end(), real.native()) != entries.end();
}

}  // namespace vesk::transfer
