// Running a program of the machine (ffmpeg, ffprobe) from a test and reading what it printed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace vesk::testing_run {

struct Ran {
  int status;
  std::string out;
};

inline Ran run(const std::string& command) {
  Ran ran{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return ran;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) ran.out.append(buffer, n);
  ran.status = pclose(pipe);
  return ran;
}

// A path as one word of a shell command (the tests' own temporary paths hold no quote).
inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace vesk::testing_run
