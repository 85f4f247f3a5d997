// What the transfer tests make on disk that the two systems make apart: symbolic links, an
// entry's own last-write time, and a working folder from which a relative path leads. The C++
// library of the Windows build makes no link, so there the system's own call makes it (which
// needs the user's right to make links, or the developer mode that grants it to everyone).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace vesk::testing {

// A link at `link` to the file or folder `target`; a test that cannot make it fails.
inline void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (std::filesystem::is_directory(target)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) << "no link at " << link << ": " << GetLastError();
  // Wine's call answers success and makes nothing: a test that goes on would pass on nothing.
  const DWORD made = GetFileAttributesW(link.c_str());
  ASSERT_TRUE(made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      << "the system said it made a link at " << link << " and made none";
#else
  std::filesystem::create_symlink(target, link);
#endif
}

// Sets a path's last-write (and access) time, never following a link.
inline void set_written(const std::filesystem::path& p, std::chrono::nanoseconds at) {
#ifdef _WIN32
  // 100 ns units since 1601; 11644473600 s lie between that and 1970.
  const uint64_t ticks = static_cast<uint64_t>(at.count() / 100 + 116'444'736'000'000'000);
  const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
  const BOOL set = SetFileTime(h, nullptr, &time, &time);
  CloseHandle(h);
  ASSERT_TRUE(set) << p;
#else
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(at.count() / 1'000'000'000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(at.count() % 1'000'000'000);
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
#endif
}

// The working folder for a scope: on Windows no relative path leads to another drive, and the
// test's own folder may lie on another drive than the one it was started in.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& to) : was_(std::filesystem::current_path()) {
    std::filesystem::current_path(to);
  }
  ~InFolder() {
    std::error_code ec;
    std::filesystem::current_path(was_, ec);
  }
  InFolder(const InFolder&) = delete;
  InFolder& operator=(const InFolder&) = delete;

 private:
  std::filesystem::path was_;
};

}  // namespace vesk::testing
