// The file work of all-day listening goes through this one narrow seam: the file layer's calls
// in the program, and in tests a seam that fails a chosen call or ends the process there.
// Failures carry the system's description, "{message} (os error {code})".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vesk::capture {

struct FileFacts {
  bool is_folder = false;
  bool is_file = false;  // a regular file
  uint64_t size = 0;
  int64_t modified_ns = 0;  // since 1970
};

class DayFiles {
 public:
  virtual ~DayFiles() = default;
  // The folder and any missing parents, each new one private (0700).
  virtual Status make_folders(const std::filesystem::path& folder);
  // Opens `path` for writing, creating it private (0600) or emptying it; answers the descriptor.
  virtual Result<int> create_file(const std::filesystem::path& path);
  // Writes all of `bytes`, going on after short writes.
  virtual Status write_file(int fd, std::string_view bytes);
  // Flushes the file's contents through to the disk.
  virtual Status sync_file(int fd);
  virtual Status close_file(int fd);
  // Flushes the folder itself, which makes a name just made or replaced in it survive a power cut.
  virtual Status sync_folder(const std::filesystem::path& folder);
  // Replaces `to` when it is a file.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual Status remove(const std::filesystem::path& path);
  // As `remove`, but a path with nothing there is no failure: answers whether something went.
  virtual Result<bool> remove_if_there(const std::filesystem::path& path);
  // Of the entry itself: a symbolic link is not followed.
  virtual Result<FileFacts> metadata(const std::filesystem::path& path);
  // The names in the folder, without "." and "..", in no fixed order.
  virtual Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder);
  // The whole file's bytes.
  virtual Result<std::string> read_file(const std::filesystem::path& path);
};

// The system's own calls, shared by every day state that is not given another seam.
std::shared_ptr<DayFiles> system_day_files();

// "{the system's message} (os error {code})".
std::string os_error_text(int code);

}  // namespace vesk::capture
