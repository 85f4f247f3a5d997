#include "src/dictation/history_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vesk::dictation {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

int is_folder(const std::filesystem::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

int HistoryFiles::make_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& created) {
  int state = is_folder(folder);
  if (state != ENOENT) return state;
  std::filesystem::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder)
    if (int e = make_folders(parent, created)) return e;
  if (::mkdir(folder.c_str(), kFolderMode) != 0) {
    int e = errno;
    // Another writer made it in the meantime.
    return e == EEXIST ? is_folder(folder) : e;
  }
  created.push_back(folder);
  return 0;
}

int HistoryFiles::open_append(const std::filesystem::path& file, int& fd, bool& created) {
  created = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd >= 0) return 0;
    if (errno != ENOENT) return errno;
    fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      created = true;
      return 0;
    }
    // EEXIST: another process created it between the two opens; open it as it is.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

int HistoryFiles::last_byte(int fd, std::optional<char>& byte) {
  byte.reset();
  struct stat st{};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_size == 0) return 0;
  char c = 0;
  for (;;) {
    ssize_t n = ::pread(fd, &c, 1, st.st_size - 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? errno : EIO;
  }
  byte = c;
  return 0;
}

int HistoryFiles::write(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int HistoryFiles::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int HistoryFiles::sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

void HistoryFiles::close(int fd) { ::close(fd); }

int HistoryFiles::create_empty(const std::filesystem::path& file, int& fd) {
  fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  return fd >= 0 ? 0 : errno;
}

int HistoryFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int HistoryFiles::remove(const std::filesystem::path& file) { return ::unlink(file.c_str()) == 0 ? 0 : errno; }

}  // namespace vesk::dictation
