#include "capture/day_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesk::capture {

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

namespace {

Error last_error() { return fail(os_error_text(errno)); }

}  // namespace

Status DayFiles::make_folders(const std::filesystem::path& folder) {
  std::filesystem::path prefix;
  for (const auto& part : folder) {
    prefix /= part;
    if (part.empty() || part == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    const int code = errno;
    struct stat st {};
    if (code == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return fail(os_error_text(code == EEXIST ? ENOTDIR : code));
  }
  return {};
}

Result<int> DayFiles::create_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  // A file left behind by an earlier run keeps its old mode through O_TRUNC.
  if (::fchmod(fd, 0600) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(os_error_text(code));
  }
  return fd;
}

Status DayFiles::write_file(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status DayFiles::sync_file(int fd) {
  if (::fsync(fd) != 0) return last_error();
  return {};
}

Status DayFiles::close_file(int fd) {
  // The descriptor is gone even when close reports a failure, so it is never retried.
  if (::close(fd) != 0) return last_error();
  return {};
}

Status DayFiles::sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  const int rc = ::fsync(fd);
  const int code = errno;
  ::close(fd);
  if (rc != 0) return fail(os_error_text(code));
  return {};
}

Status DayFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

Status DayFiles::remove(const std::filesystem::path& path) {
  if (::remove(path.c_str()) != 0) return last_error();
  return {};
}

Result<bool> DayFiles::remove_if_there(const std::filesystem::path& path) {
  if (::remove(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return last_error();
}

Result<FileFacts> DayFiles::metadata(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return last_error();
  FileFacts f;
  f.is_folder = S_ISDIR(st.st_mode);
  f.is_file = S_ISREG(st.st_mode);
  f.size = static_cast<uint64_t>(st.st_size);
  f.modified_ns = int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return f;
}

Result<std::vector<std::string>> DayFiles::list_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return last_error();
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int code = errno;
  ::closedir(dir);
  if (code != 0) return fail(os_error_text(code));
  return names;
}

Result<std::string> DayFiles::read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(os_error_text(code));
    }
    if (n == 0) break;
    bytes.append(buf, size_t(n));
  }
  ::close(fd);
  return bytes;
}

std::shared_ptr<DayFiles> system_day_files() {
  static const auto files = std::make_shared<DayFiles>();
  return files;
}

}  // namespace vesk::capture
