#include "src/app/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/data_dir.h"
#include "src/app/context.h"

namespace vesk::app {
namespace {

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

}  // namespace vesk::app
