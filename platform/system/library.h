// A shared library opened while the program runs, so a library that only one road needs is
// neither loaded nor required by every start of the program.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace vesk::platform {

class SharedLibrary {
 public:
  // Opens the library at `path`; a relative path is looked for in the program's own folder
  // only, never along the system's search path. The failure is the system's text.
  static Result<SharedLibrary> open(const std::filesystem::path& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  // Leaves the library loaded: what it handed out may be in use until the process ends.
  ~SharedLibrary() = default;

  // The exported symbol's address, or null when the library has none of that name.
  void* find(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// The folder of the program's own file; empty when the system does not say.
std::filesystem::path program_folder();

}  // namespace vesk::platform
