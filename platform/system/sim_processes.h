// A process table the test fills: image paths by process id, and processes that refuse to be
// opened. Safe to read from several threads while a test changes it.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/system/processes.h"

namespace vesk::platform {

class SimProcesses final : public ProcessTable {
 public:
  // A running process whose image path is these UTF-16 units.
  void set_image_path_units(uint32_t pid, std::u16string units);
  void set_image_path(uint32_t pid, std::string_view utf8);
  // The process runs, but opening it is refused (access denied).
  void refuse(uint32_t pid);
  // The process has ended.
  void remove(uint32_t pid);

  std::optional<std::u16string> full_image_path(uint32_t pid, size_t buffer_units) const override;

 private:
  mutable std::mutex processes_mutex_;
  std::map<uint32_t, std::u16string> paths_;
  std::set<uint32_t> refused_;
};

}  // namespace vesk::platform
