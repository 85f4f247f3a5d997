// What the tests ask of the system that POSIX and Windows spell differently: setting their own
// environment and making a fresh folder to work in.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "common/file.h"

namespace vesk::testing {

// Sets a variable of this process's environment.
inline void set_env(const char* name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name, value.c_str());
#else
  ::setenv(name, value.c_str(), 1);
#endif
}
inline void set_env(const char* name, const std::filesystem::path& value) { set_env(name, path_text(value)); }
inline void set_env(const char* name, const char* value) { set_env(name, std::string(value)); }

// Removes it (on Windows an empty value is how a variable is removed).
inline void unset_env(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");
#else
  ::unsetenv(name);
#endif
}

// A new, empty folder in the system's temporary folder whose name starts with `prefix`;
// empty when none could be made.
inline std::filesystem::path make_temp_folder(const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path folder = base / (prefix + std::to_string(pick()));
    if (std::filesystem::create_directory(folder, ec)) return folder;
  }
  return {};
}

}  // namespace vesk::testing
