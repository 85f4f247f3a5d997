// The file calls of the kept dictation audio, behind virtuals so a test can make any of them
// fail the way a full or failing disk does. The base class makes the real calls; a failure
// is the system's description of the error, without a prefix.
#pragma once

#include <filesystem>
#include <memory>

#include "capture/buffered_file.h"
#include "common/result.h"

namespace vesk::dictate {

// The partial file, open for writing; closed when it is destroyed.
class KeepFile : public capture::ByteSink {
 public:
  // Returns once the system reports the file's data on the disk.
  virtual Status sync() = 0;
};

class KeepFiles {
 public:
  virtual ~KeepFiles() = default;

  // Creates `folder` and its missing parents, private to the user.
  virtual Status make_folders(const std::filesystem::path& folder);
  // Creates `file` for writing (private to the user), emptying a file of that name.
  virtual Result<std::unique_ptr<KeepFile>> create(const std::filesystem::path& file);
  // Gives `from` the name `to`, replacing a file of that name.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to);
};

}  // namespace vesk::dictate
