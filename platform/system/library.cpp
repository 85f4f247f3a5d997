/*
 * Loads a library by full path and looks up its symbols, with one half for Windows and one for
 * systems with dlopen; both resolve a relative path against the program's folder.
 */
#include "platform/system/library.h"

#include <utility>

#include "platform/system/child_process.h"

#ifdef _WIN32
#include <windows.h>

#include "common/file.h"
#else
#include <dlfcn.h>
#endif

namespace vesk::platform {

// The moved-from object holds null, and its find() then answers null.
SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

// The library held before is let go without being unloaded, as in the destructor.
SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  handle_ = std::exchange(other.handle_, nullptr);
  return *this;
}

#ifdef _WIN32

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
  // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a full path, so a relative one is joined first.
  const std::filesystem::path full = path.is_absolute() ? path : program_folder() / path;
  // The library's own dependencies come from its folder and System32, never from the working
  // folder or the search path.
  HMODULE module = LoadLibraryExW(full.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return fail(path_text(full) + ": " + last_system_error().message);
  return SharedLibrary(reinterpret_cast<void*>(module));
}

void* SharedLibrary::find(const char* name) const {
  if (!handle_) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

#else

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
  const std::filesystem::path full = path.is_absolute() ? path : program_folder() / path;
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols from resolving those of libraries loaded later.
  void* handle = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror() clears its text when read, so it is asked once and the answer kept.
    const char* why = ::dlerror();
    return fail(why ? why : full.string() + ": cannot be opened");
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::find(const char* name) const {
  if (!handle_) return nullptr;
  return ::dlsym(handle_, name);
}

#endif

std::filesystem::path program_folder() { return program_file().parent_path(); }

}  // namespace vesk::platform
