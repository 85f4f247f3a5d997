// The recording files that a stop is still finishing. The orphan listing reads it so that at
// every moment a file being finished counts as live, never as left behind.
//
// Lock order: `CaptureState` before this list's lock.
#pragma once

#include <string>
#include <vector>

#include "common/lock.h"

namespace vesk::capture {

class ClosingFiles {
 public:
  // Appends a copy of the path text. A poisoned list is left as it is.
  void hold_closing_file(const std::string& path);
  // Removes the first entry equal to `path` byte for byte, keeping the others' order. A
  // poisoned list is left as it is.
  void forget_capture_files(const std::string& path);
  // A copy of the entries; none when the list's lock is poisoned.
  std::vector<std::string> copy();

  // For tests: the lock itself.
  Guarded<std::vector<std::string>>& guarded() { return paths_; }

 private:
  Guarded<std::vector<std::string>> paths_;
};

// The process's list, empty at program start.
ClosingFiles& closing_files();

inline void hold_closing_file(const std::string& path) { closing_files().hold_closing_file(path); }
inline void forget_capture_files(const std::string& path) { closing_files().forget_capture_files(path); }

}  // namespace vesk::capture
