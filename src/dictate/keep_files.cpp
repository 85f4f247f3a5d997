#include "src/dictate/keep_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "src/dictation/history_files.h"

namespace vesk::dictate {
namespace {

std::string os_text(int code) { return std::system_category().message(code); }

class PartialFile final : public KeepFile {
 public:
  explicit PartialFile(int fd) : fd_(fd) {}
  ~PartialFile() override { ::close(fd_); }

  capture::SinkWrite write(std::span<const uint8_t> bytes) override {
    capture::SinkWrite out;
    while (out.written < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + out.written, bytes.size() - out.written);
      if (n < 0) {
        if (errno == EINTR) continue;
        out.error = os_text(errno);
        return out;
      }
      if (n == 0) {
        out.error = os_text(EIO);
        return out;
      }
      out.written += static_cast<size_t>(n);
    }
    return out;
  }

  Status sync() override {
    if (::fsync(fd_) != 0) return fail(os_text(errno));
    return {};
  }

 private:
  int fd_;
};

}  // namespace

Status KeepFiles::make_folders(const std::filesystem::path& folder) {
  // The history's folders are made the same way: each missing one private to the user.
  std::vector<std::filesystem::path> created;
  if (int code = dictation::HistoryFiles{}.make_folders(folder, created)) return fail(os_text(code));
  return {};
}

Result<std::unique_ptr<KeepFile>> KeepFiles::create(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_text(errno));
  return std::unique_ptr<KeepFile>(std::make_unique<PartialFile>(fd));
}

Status KeepFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(os_text(errno));
  return {};
}

}  // namespace vesk::dictate
