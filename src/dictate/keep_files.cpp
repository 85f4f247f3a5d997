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

// Capture's file sink does the writing (and the close); the descriptor is kept for the sync.
class PartialFile final : public KeepFile {
 public:
  explicit PartialFile(int fd) : fd_(fd), sink_(capture::file_sink(fd)) {}

  capture::SinkWrite write(std::span<const uint8_t> bytes) override { return sink_->write(bytes); }

  Status sync() override {
    if (::fsync(fd_) != 0) return fail(os_text(errno));
    return {};
  }

 private:
  int fd_;
  std::unique_ptr<capture::ByteSink> sink_;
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
