// The file calls that one history append or one forgetting makes, each behind a virtual so a test can make any
// of them fail the way a full or failing disk does. The base class makes the real calls
// through the file layer; every call answers 0 or the system's code (errno here, the Windows
// error code there).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "common/file.h"

namespace vesk::dictation {

class HistoryFiles {
 public:
  virtual ~HistoryFiles() = default;

  // Creates `folder` and its missing parents, private to the user; `created` gets the
  // folders it made, outermost first. A path that exists and is not a folder fails.
  virtual int make_folders(const std::filesystem::path& folder, std::vector<std::filesystem::path>& created);
  // Opens `file` for reading and appending, creating it (private to the user) when missing.
  virtual int open_append(const std::filesystem::path& file, File& opened, bool& created);
  // The file's last byte; none when it is empty.
  virtual int last_byte(File& file, std::optional<char>& byte);
  // Writes all of `bytes`, or fails (what went out before the failure stays in the file).
  virtual int write(File& file, std::string_view bytes);
  // Returns once the system reports the file's data on the disk.
  virtual int sync(File& file);
  // The same for a folder's entries: a new file in it survives a power cut.
  virtual int sync_folder(const std::filesystem::path& folder);
  virtual void close(File& file);

  // Forgetting's rewrite. Opens `file` for writing, created (private to the user) or emptied.
  virtual int create_empty(const std::filesystem::path& file, File& opened);
  // Replaces `to` by `from` in one step: a reader sees the one or the other.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Deletes a file; the `not_found` code when there is none.
  virtual int remove(const std::filesystem::path& file);
};

}  // namespace vesk::dictation
