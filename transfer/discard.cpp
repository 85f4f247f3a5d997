#include "transfer/discard.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <optional>
#include <vector>

#include "transfer/io_failure.h"
#include "transfer/segments.h"

namespace vesk::transfer {
namespace fs = std::filesystem;
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string cause(int code) { return failure_text(errno_failure(code)); }

// `root` or a folder below it, compared component by component.
bool within(const fs::path& p, const fs::path& root) {
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

fs::path resolved_root(const fs::path& recordings) {
  std::error_code ec;
  fs::path root = fs::weakly_canonical(recordings, ec);
  return ec ? fs::absolute(recordings, ec).lexically_normal() : root;
}

// The folder that holds a path, judged and opened.
struct Holder {
  bool inside = false;
  Fd fd;           // open when inside and there
  int error = 0;   // when inside and not open: ENOENT when the folder is not there
  std::string name;
};

Holder holder_of(const fs::path& path, const fs::path& recordings) {
  Holder h;
  h.name = path.filename().native();
  fs::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  const fs::path root = resolved_root(recordings);
  std::error_code ec;
  fs::path real = fs::canonical(parent, ec);
  if (ec) {
    // A folder that is not there holds nothing; where it would be is judged by what exists of
    // its path, the rest taken as written.
    std::error_code lexical_ec;
    fs::path lexical = fs::weakly_canonical(parent, lexical_ec);
    if (lexical_ec) return h;
    h.inside = within(lexical, root);
    h.error = (ec.value() == ENOENT || ec.value() == ENOTDIR) ? ENOENT : ec.value();
    return h;
  }
  h.inside = within(real, root);
  if (!h.inside) return h;
  h.fd = Fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (h.fd.get() < 0) h.error = errno;
  return h;
}

bool names_a_file(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Deletes `name` in `dir` and, when it is a folder, everything in it, never following a link.
// Answers 0 or the errno of the first failure; ENOENT when `name` is not there.
int remove_tree_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dir, name, 0) == 0 ? 0 : errno;
  Fd folder(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  std::vector<std::string> names;
  {
    DIR* listing = ::fdopendir(::dup(folder.get()));
    if (!listing) return errno;
    errno = 0;
    while (dirent* entry = ::readdir(listing)) {
      std::string n = entry->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    const int listed = errno;
    ::closedir(listing);
    if (listed != 0) return listed;
  }
  for (const std::string& n : names) {
    const int r = remove_tree_at(folder.get(), n.c_str());
    if (r != 0 && r != ENOENT) return r;
  }
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 ? 0 : errno;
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
  if (h.fd.get() < 0) {
    if (h.error == ENOENT) return false;
    return fail("cannot delete " + shown + ": " + cause(h.error));
  }
  if (::unlinkat(h.fd.get(), h.name.c_str(), 0) == 0) return true;
  if (errno == ENOENT) return false;
  return fail("cannot delete " + shown + ": " + cause(errno));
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
  if (h.fd.get() < 0) {
    if (h.error == ENOENT) return {};
    return segments_failure(path, cause(h.error));
  }
  // "segments" itself must be a folder of this holder, not a link to somewhere else.
  Fd segments(::openat(h.fd.get(), "segments", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (segments.get() < 0) {
    if (errno == ENOENT) return {};
    return segments_failure(path, cause(errno));
  }
  const int removed = remove_tree_at(segments.get(), folder->filename().c_str());
  if (removed != 0 && removed != ENOENT) return segments_failure(path, cause(removed));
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
