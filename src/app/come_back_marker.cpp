/*
 * Judges the marker file in the data folder: its age and text are read, the file is removed, and
 * the answer needs both to fit.
 */
#include "src/app/come_back_marker.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "src/app/context.h"
#include "src/app/data_folder.h"
#include "src/app/services.h"

namespace vesk::app {
namespace {

constexpr int64_t kFreshSeconds = 1200;

// The trim lets a marker that ends in a newline still match the bare version text.
std::string trimmed(const std::string& s) {
  const char* space = " \t\n\r\f\v";
  auto first = s.find_first_not_of(space);
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

// A file's modification time as Unix milliseconds.
std::optional<int64_t> modified_unix_ms(const std::filesystem::path& p) {
  std::error_code ec;
  auto t = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto system = std::chrono::file_clock::to_sys(t);
  return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

}  // namespace

std::optional<std::filesystem::path> come_back_marker_path(const shell::App& app) {
  auto dir = local_data_dir(app);
  if (!dir) return std::nullopt;
  return *dir / "come-back-to-tray";
}

bool take_come_back_marker(shell::App& app) {
  auto path = come_back_marker_path(app);
  if (!path) return false;
  const int64_t now_ms = app.state<AppServices>().clock->wall_unix_ms();
  bool fresh = false;
  // The division drops the remainder: an age of 1,199,999 ms counts as 1199 s and is fresh,
  // 1,200,000 ms is not.
  if (auto mtime = modified_unix_ms(*path)) {
    // A time later than now is not fresh: the clock was set back, or the file is not ours.
    if (*mtime <= now_ms) fresh = (now_ms - *mtime) / 1000 < kFreshSeconds;
  }
  std::string text;
  {
    std::ifstream in(*path, std::ios::binary);
    if (in) {
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
    }
  }
  // Removed whatever the verdict, and after the stream has closed, since Windows can refuse to
  // delete an open file; a failed removal does not change the answer.
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  return fresh && trimmed(text) == app.state<AppContext>().version;
}

}  // namespace vesk::app
