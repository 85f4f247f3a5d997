#include "capture/buffered_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace vesk::capture {
namespace {

std::string os_text(int code) { return std::system_category().message(code); }

class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override { ::close(fd_); }

  SinkWrite write(std::span<const uint8_t> bytes) override {
    SinkWrite out;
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

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<ByteSink>> create_new_file(const std::filesystem::path& path) {
  // Meeting audio is the user's alone.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_text(errno));
  return std::unique_ptr<ByteSink>(std::make_unique<FileSink>(fd));
}

std::unique_ptr<ByteSink> file_sink(int fd) { return std::make_unique<FileSink>(fd); }

BufferedFile::BufferedFile(std::unique_ptr<ByteSink> sink) : sink_(std::move(sink)) {
  buffer_.reserve(kCapacity);
}

BufferedFile::~BufferedFile() {
  if (sink_) (void)drain();
}

Status BufferedFile::drain() {
  if (buffer_.empty()) return {};
  SinkWrite w = sink_->write(buffer_);
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(w.written));
  if (w.error) return fail(*w.error);
  return {};
}

Status BufferedFile::write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kCapacity) VESK_TRY(drain());
  if (bytes.size() < kCapacity) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  // Too large for the buffer: straight to the file. Once its first byte is out the write
  // belongs to the stream, so an unsent rest is kept for the next drain rather than lost.
  SinkWrite w = sink_->write(bytes);
  if (w.written == 0 && w.error) return fail(*w.error);
  buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(w.written), bytes.end());
  return {};
}

Status BufferedFile::flush() { return drain(); }

}  // namespace vesk::capture
