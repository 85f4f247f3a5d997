/*
 * Keeps image paths and refusals by process id under one mutex, so a lookup sees both in one
 * consistent state. Setting a path also lifts a refusal.
 */
#include "platform/system/sim_processes.h"

#include "platform/system/registry.h"

namespace vesk::platform {

void SimProcesses::set_image_path_units(uint32_t pid, std::u16string units) {
  std::lock_guard<std::mutex> l(processes_mutex_);
  paths_[pid] = std::move(units);
  refused_.erase(pid);
}

void SimProcesses::set_image_path(uint32_t pid, std::string_view utf8) { set_image_path_units(pid, to_utf16(utf8)); }

void SimProcesses::refuse(uint32_t pid) {
  std::lock_guard<std::mutex> l(processes_mutex_);
  // A path already set stays stored but is hidden until set_image_path_units lifts the refusal.
  refused_.insert(pid);
}

void SimProcesses::remove(uint32_t pid) {
  std::lock_guard<std::mutex> l(processes_mutex_);
  paths_.erase(pid);
  refused_.erase(pid);
}

std::optional<std::u16string> SimProcesses::full_image_path(uint32_t pid, size_t buffer_units) const {
  std::lock_guard<std::mutex> l(processes_mutex_);
  auto it = paths_.find(pid);
  if (it == paths_.end() || refused_.count(pid)) return std::nullopt;
  // The call writes the NUL too; a buffer without room for it fails (ERROR_INSUFFICIENT_BUFFER).
  if (it->second.size() + 1 > buffer_units) return std::nullopt;
  // Copied while the lock is held, since a later set may replace the stored string.
  return it->second;
}

}  // namespace vesk::platform
