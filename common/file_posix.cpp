// The file layer over POSIX calls.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file.h"
#include "common/file_fault.h"

namespace vesk {
namespace {

FileErrorKind kind_of(int64_t code) {
  switch (code) {
    case ENOENT: return FileErrorKind::not_found;
    case EEXIST: return FileErrorKind::exists;
    case EACCES:
    case EPERM: return FileErrorKind::access_denied;
    case ENOSPC: return FileErrorKind::disk_full;
    case ENOTDIR: return FileErrorKind::not_a_folder;
    case EISDIR: return FileErrorKind::is_a_folder;
    case ELOOP: return FileErrorKind::too_many_links;
    case ENAMETOOLONG:
    case EILSEQ: return FileErrorKind::invalid_name;
    case EROFS: return FileErrorKind::read_only;
    case EBUSY: return FileErrorKind::busy;
    default: return FileErrorKind::other;
  }
}

// The kind `link` can only come from a stat call that did not follow links. The time joins both
// parts: 2 s and 5 ns give 2,000,000,005.
EntryFacts facts_of(const struct stat& st) {
  EntryFacts f;
  if (S_ISREG(st.st_mode)) f.kind = EntryKind::file;
  else if (S_ISDIR(st.st_mode)) f.kind = EntryKind::folder;
  else if (S_ISLNK(st.st_mode)) f.kind = EntryKind::link;
  else f.kind = EntryKind::other;
  f.size = static_cast<uint64_t>(st.st_size);
  f.modified_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return f;
}

// Takes the result of a call made in the argument itself, so that nothing runs between the failure
// and the reading of errno.
FileStatus done_or_last(int rc) {
  if (rc != 0) return last_system_error();
  return FileDone{};
}

}  // namespace

// The text is copied into a string at once, because a later strerror call may overwrite the buffer
// it returns.
std::string system_message(int64_t code) { return std::strerror(static_cast<int>(code)); }

// strerror words every code, the unknown ones too.
std::string system_message_or_none(int64_t code) { return system_message(code); }

FileError system_error(int64_t code) { return FileError{code, system_message(code), kind_of(code)}; }

FileError last_system_error() { return system_error(errno); }

FileError write_stalled_error() { return system_error(EIO); }

FileError invalid_argument_error() { return system_error(EINVAL); }

FileError not_a_folder_error() { return system_error(ENOTDIR); }

FileError is_a_folder_error() { return system_error(EISDIR); }

// The source is left at -1, so its destructor closes nothing. The write refusal moves along, or it
// would be lost when an open function hands its file out.
File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), write_fault_(std::exchange(other.write_fault_, 0)) {}

File& File::operator=(File&& other) noexcept {
  // Without this check, moving a file onto itself would close the descriptor and then keep its
  // number.
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
    write_fault_ = std::exchange(other.write_fault_, 0);
  }
  return *this;
}

File::~File() {
  // A failure of this close goes unreported; a caller that needs to know calls close() first.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool File::is_open() const { return handle_ >= 0; }

FileResult<File> File::open_read(const std::filesystem::path& path, OpenOptions options) {
  // O_CLOEXEC keeps the descriptor from being inherited by a program this process starts.
  int flags = O_RDONLY | O_CLOEXEC;
  if (options.no_follow) flags |= O_NOFOLLOW;
  if (options.no_wait) flags |= O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return last_system_error();
  return File(fd);
}

FileResult<File> File::create(const std::filesystem::path& path, CreateMode mode, OpenOptions options) {
  // Asked before the open, so a refused create neither makes a file nor empties one.
  if (int64_t code = injected_fault(FileOp::create, path)) return system_error(code);
  // O_EXCL makes the check and the creation one step, and it also fails on a link at the name,
  // even a dangling one.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == CreateMode::exclusive ? O_EXCL : O_TRUNC);
  if (options.no_follow) flags |= O_NOFOLLOW;
  if (options.no_wait) flags |= O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return last_system_error();
  // The file owns the descriptor from here on, so the failing return below closes it too. The
  // error is built before that close can change errno.
  File file(fd);
  // A file left behind by an earlier run keeps its old mode through O_TRUNC.
  if (mode == CreateMode::truncate && ::fchmod(fd, 0600) != 0) return last_system_error();
  // Looked up here because write() knows no path. The answer is fixed for this file's life: a
  // fault set after the open does not reach it, and one found here stays after the fault ends.
  file.write_fault_ = injected_fault(FileOp::write, path);
  return file;
}

FileResult<File> File::open_append(const std::filesystem::path& path, bool make) {
  if (make)
    if (int64_t code = injected_fault(FileOp::create, path)) return system_error(code);
  // O_APPEND moves to the end as part of each write, while reads start at the beginning. Without
  // `make`, a missing file is a `not_found` failure.
  int flags = O_RDWR | O_APPEND | O_CLOEXEC;
  if (make) flags |= O_CREAT | O_EXCL;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return last_system_error();
  File file(fd);
  file.write_fault_ = injected_fault(FileOp::write, path);
  return file;
}

FileResult<std::filesystem::path> File::real_path() const {
  // The kernel names what a descriptor holds; a file removed since reads " (deleted)" after
  // its old name, which then names no file of this one.
  const std::string link = "/proc/self/fd/" + std::to_string(handle_);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return last_system_error();
  // readlink cuts a long target silently and adds no terminator, so a completely filled buffer
  // counts as cut: with 4096 bytes, a result of 4095 is accepted and 4096 is refused.
  if (static_cast<size_t>(n) >= target.size()) return system_error(ENAMETOOLONG);
  target.resize(static_cast<size_t>(n));
  return std::filesystem::path(target);
}

FileStatus File::clear_no_wait() {
  const int fd = static_cast<int>(handle_);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return last_system_error();
  // F_SETFL replaces the whole set of status flags, so the current ones are read first and only
  // O_NONBLOCK is taken out; O_APPEND, for one, stays.
  return done_or_last(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
}

FileResult<size_t> File::read(std::span<uint8_t> into) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), into.data(), into.size());
    if (n >= 0) return static_cast<size_t>(n);
    // EINTR means a signal came before any byte was read, so the call is simply repeated. After an
    // open with `no_wait`, a read that finds no data yet fails with EAGAIN, of kind `other`.
    if (errno != EINTR) return last_system_error();
  }
}

FileResult<size_t> File::read(std::span<char> into) {
  return read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(into.data()), into.size()));
}

FileResult<size_t> File::read_at(std::span<uint8_t> into, uint64_t offset) {
  for (;;) {
    // An offset above the signed 64-bit range turns negative in the cast, and the system answers
    // it with EINVAL.
    const ssize_t n = ::pread(static_cast<int>(handle_), into.data(), into.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

FileResult<size_t> File::write(std::span<const uint8_t> bytes) {
  // The refusal comes before the system call, so not even part of the buffer is written.
  if (write_fault_) return system_error(write_fault_);
  for (;;) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return last_system_error();
  }
}

FileStatus File::seek(uint64_t offset) {
  if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) return last_system_error();
  return FileDone{};
}

// Covers the file's contents, not its name: a new or renamed file also needs sync_folder on its
// folder.
FileStatus File::sync() { return done_or_last(::fsync(static_cast<int>(handle_))); }

FileResult<EntryFacts> File::facts() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return last_system_error();
  return facts_of(st);
}

FileStatus File::close() {
  // Closing twice, or closing a file that was never opened, counts as done.
  if (handle_ < 0) return FileDone{};
  // The descriptor is gone even when close reports a failure, so it is never retried.
  const int rc = ::close(static_cast<int>(std::exchange(handle_, -1)));
  return done_or_last(rc);
}

namespace {

// Every name of an opened listing but "." and "..", the listing closed either way.
FileResult<std::vector<std::filesystem::path>> read_and_close(DIR* dir) {
  std::vector<std::filesystem::path> names;
  for (;;) {
    // readdir returns null both at the end and on a failure, and only errno tells them apart. It
    // is cleared before each call so that an older value is not taken for a failure.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir can change it. On a failure the names gathered so far are dropped, so a
  // caller never gets a partial list.
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return system_error(code);
  return names;
}

// One component: no separator, and neither "." nor "..".
bool is_one_name(const std::filesystem::path& name) {
  // Keeps the calls relative to an open folder inside it: ".." would climb out, "a/b" could pass
  // through a link at "a", and an absolute path makes openat ignore the folder altogether.
  const std::string& n = name.native();
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

// O_NOFOLLOW covers the last component only. Folder::open still follows links earlier in its path;
// open_folder takes a single component, so no link is followed there.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The failure of a folder's open: a link there is told apart from a file, as Windows does,
// though O_DIRECTORY answers both alike.
FileError folder_open_error(int dir, const char* name) {
  // Saved first, since fstatat may overwrite it. A link at the name turns ENOTDIR into ELOOP, of
  // kind `too_many_links`; a plain file keeps `not_a_folder`.
  const int code = errno;
  struct stat st {};
  if (code == ENOTDIR && ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return system_error(ELOOP);
  return system_error(code);
}

}  // namespace

Folder::Folder(Folder&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

FileResult<Folder> Folder::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), kFolderFlags);
  // AT_FDCWD makes the second look resolve a relative path from the current directory, as the open
  // did.
  if (fd < 0) return folder_open_error(AT_FDCWD, path.c_str());
  Folder folder;
  folder.handle_ = fd;
  return folder;
}

FileResult<Folder> Folder::open_folder(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(), kFolderFlags);
  if (fd < 0) return folder_open_error(static_cast<int>(handle_), name.c_str());
  Folder folder;
  folder.handle_ = fd;
  return folder;
}

FileResult<EntryFacts> Folder::entry_facts(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  struct stat st {};
  if (::fstatat(static_cast<int>(handle_), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_system_error();
  return facts_of(st);
}

FileStatus Folder::remove_file(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  // Without AT_REMOVEDIR, unlinkat refuses a folder; with it, as in remove_folder, it refuses
  // anything else and a folder that is not empty.
  return done_or_last(::unlinkat(static_cast<int>(handle_), name.c_str(), 0));
}

FileStatus Folder::remove_folder(const std::filesystem::path& name) const {
  if (!is_one_name(name)) return invalid_argument_error();
  return done_or_last(::unlinkat(static_cast<int>(handle_), name.c_str(), AT_REMOVEDIR));
}

FileResult<std::vector<std::filesystem::path>> Folder::names() const {
  // A listing of its own: the copy shares the open folder's position, so it starts over.
  const int copy = ::dup(static_cast<int>(handle_));
  if (copy < 0) return last_system_error();
  // On success the listing owns the copy and closedir closes it; on failure the copy is still ours
  // to close. As the position is shared, two listings of one Folder must not overlap.
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    const int code = errno;
    ::close(copy);
    return system_error(code);
  }
  ::rewinddir(dir);
  return read_and_close(dir);
}

FileResult<std::filesystem::path> real_path(const std::filesystem::path& path) {
  // Given null, realpath allocates the result itself, hence the free after the path has taken its
  // copy. Every component must exist.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return last_system_error();
  std::filesystem::path out(real);
  std::free(real);
  return out;
}

FileResult<EntryFacts> entry_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_system_error();
  return facts_of(st);
}

FileResult<EntryFacts> followed_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_system_error();
  return facts_of(st);
}

FileStatus rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The fault is matched against the target, so a test names the folder written into, not the
  // place the file comes from.
  if (int64_t code = injected_fault(FileOp::rename, to)) return system_error(code);
  // The replacement is atomic: others see the old file or the new one. Both paths must be on one
  // file system, or the rename fails.
  return done_or_last(::rename(from.c_str(), to.c_str()));
}

FileStatus sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_system_error();
  const int rc = ::fsync(fd);
  // Kept before the close, which could replace it with an error of its own.
  const int code = errno;
  ::close(fd);
  if (rc != 0) return system_error(code);
  return FileDone{};
}

FileStatus make_folder(const std::filesystem::path& folder) {
  if (int64_t code = injected_fault(FileOp::make_folder, folder)) return system_error(code);
  // Makes one level only, so a missing parent is a `not_found` failure. The umask can take bits
  // from 0700 but never add any.
  return done_or_last(::mkdir(folder.c_str(), 0700));
}

// Removes a link itself, not what it names.
FileStatus remove_file(const std::filesystem::path& path) { return done_or_last(::unlink(path.c_str())); }

FileStatus remove_folder(const std::filesystem::path& folder) { return done_or_last(::rmdir(folder.c_str())); }

FileStatus make_private(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return last_system_error();
  // 077 picks the group and other bits: 0640 leaves 040, so the mode is set to 0600, while 0700
  // leaves nothing and stays. A file of 0755 loses its execute bit as well.
  if (st.st_uid != ::getuid() || (st.st_mode & 077) == 0) return FileDone{};
  return done_or_last(::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600));
}

FileResult<std::vector<std::filesystem::path>> folder_names(const std::filesystem::path& folder) {
  // Unlike Folder::open, this follows a link at the path.
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return last_system_error();
  return read_and_close(dir);
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::filesystem::path path_from_text(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

int64_t disk_full_code() { return ENOSPC; }
int64_t not_found_code() { return ENOENT; }
int64_t access_denied_code() { return EACCES; }

}  // namespace vesk
