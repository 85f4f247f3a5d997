#include "transfer/byte_io.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::transfer {

Result<std::unique_ptr<FileSource>, IoFailure> FileSource::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno_failure(errno);
  return std::unique_ptr<FileSource>(new FileSource(fd));
}

FileSource::~FileSource() { ::close(fd_); }

Result<uint64_t, IoFailure> FileSource::size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno_failure(errno);
  return static_cast<uint64_t>(st.st_size);
}

std::optional<IoFailure> FileSource::read_at(uint64_t offset, char* out, size_t length) {
  while (length > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return errno_failure(EINVAL);
    const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    if (n == 0) return early_end_failure();
    out += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return std::nullopt;
}

std::optional<IoFailure> MemorySource::read_at(uint64_t offset, char* out, size_t length) {
  if (offset > bytes_.size() || length > bytes_.size() - offset) return early_end_failure();
  std::memcpy(out, bytes_.data() + offset, length);
  return std::nullopt;
}

Result<std::unique_ptr<FileSink>, IoFailure> FileSink::create(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return errno_failure(errno);
  return std::unique_ptr<FileSink>(new FileSink(fd));
}

FileSink::~FileSink() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

std::optional<IoFailure> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_failure(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

}  // namespace

std::optional<IoFailure> FileSink::flush() {
  auto failure = write_all(fd_, buffer_);
  buffer_.clear();
  return failure;
}

std::optional<IoFailure> FileSink::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBuffer) {
    if (auto failure = flush()) return failure;
  }
  // What cannot fit the buffer goes straight through; the bytes on disk are the same.
  if (bytes.size() >= kBuffer) return write_all(fd_, bytes);
  buffer_.append(bytes);
  return std::nullopt;
}

std::optional<IoFailure> FileSink::finish() {
  if (auto failure = flush()) return failure;
  if (::fsync(fd_) != 0) return errno_failure(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return errno_failure(errno);
  return std::nullopt;
}

std::optional<IoFailure> MemorySink::write(std::string_view bytes) {
  if (overflowed_ || bytes.size() > limit_ - bytes_.size()) {
    overflowed_ = true;
    return errno_failure(ENOSPC);
  }
  bytes_.append(bytes);
  return std::nullopt;
}

}  // namespace vesk::transfer
