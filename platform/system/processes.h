// The process table, as far as the program reads it: a running process's executable file,
// by process id (OpenProcess with limited query rights, QueryFullProcessImageNameW, CloseHandle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vesk::platform {

// MAX_PATH: the UTF-16 units of the image-path buffer, the terminating NUL included.
inline constexpr size_t kImagePathUnits = 260;

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // The process's full image path as UTF-16 units, read into a buffer of `buffer_units`
  // units. None when the process is gone, refuses to be opened, or its path and the
  // terminating NUL do not fit the buffer.
  virtual std::optional<std::u16string> full_image_path(uint32_t pid, size_t buffer_units) const = 0;
};

// This system's process table: on Windows the system's own; here, where no process runs as a
// Windows program, one that holds none.
std::unique_ptr<ProcessTable> make_system_process_table();

}  // namespace vesk::platform
