#include "src/app/data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/data_dir.h"
#include "src/app/context.h"
#include "src/app/services.h"

namespace vesk::app {
namespace {

constexpr int64_t kFreshSeconds = 1200;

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

// One private folder: made 0700 when missing, its mode closed when it is ours and open.
Status private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::strerror(errno));
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fail("it is not a folder");
  if (st.st_uid == ::getuid() && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(std::strerror(errno));
  return {};
}

}  // namespace

Status prepare_data_folder(const std::filesystem::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return fail("it is not an absolute path");
  // The folders above it are made as usual; the data folder itself and what is in it are private.
  std::error_code ec;
  if (!std::filesystem::exists(dir.parent_path(), ec)) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  VESK_TRY(private_folder(dir));
  VESK_TRY(private_folder(dir / "recordings"));
  // Being there is not enough: a file must be possible in it (a read-only or full disk, /proc).
  const auto probe = dir / (".vesk-probe-" + std::to_string(::getpid()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::strerror(errno));
  bool written = ::write(fd, "v", 1) == 1;
  int saved = errno;
  ::close(fd);
  ::unlink(probe.c_str());
  if (!written) return fail(std::strerror(saved));
  return {};
}

Result<std::filesystem::path> usable_data_dir(const std::string& identifier) {
  auto dir = vesk::local_data_dir(identifier);
  if (!dir) return dir;
  auto prepared = prepare_data_folder(*dir);
  if (!prepared) return fail("the data folder " + dir->string() + " cannot be used: " + prepared.error());
  return dir;
}

std::string data_folder_off_line(const std::string& reason) {
  return "vesk: " + reason +
         "; off for this run: the window's placement, the pages' stored settings, the come-back-to-tray marker "
         "and recordings (one copy still runs at a time)";
}

Result<std::filesystem::path> local_data_dir(const shell::App& app) {
  return vesk::local_data_dir(app.state<AppContext>().identifier);
}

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
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  return fresh && trimmed(text) == app.state<AppContext>().version;
}

}  // namespace vesk::app
