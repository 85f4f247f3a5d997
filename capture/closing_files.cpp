/*
 * Each operation holds the list's lock for its own length only, and a poisoned lock makes it do
 * nothing or answer an empty list.
 */
#include "capture/closing_files.h"

#include <algorithm>

namespace vesk::capture {

void ClosingFiles::hold_closing_file(const std::string& path) {
  if (auto list = paths_.lock()) (*list)->push_back(path);
}

void ClosingFiles::forget_capture_files(const std::string& path) {
  auto list = paths_.lock();
  if (!list) return;
  auto& paths = **list;
  // One entry goes per call, so a path held twice must be forgotten twice.
  if (auto it = std::find(paths.begin(), paths.end(), path); it != paths.end()) paths.erase(it);
}

std::vector<std::string> ClosingFiles::copy() {
  auto list = paths_.lock();
  if (!list) return {};
  return **list;
}

ClosingFiles& closing_files() {
  static ClosingFiles list;
  return list;
}

}  // namespace vesk::capture
