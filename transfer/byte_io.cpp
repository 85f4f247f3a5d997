/*
 * Turns short reads, buffering and size limits into all-or-failure calls: an empty optional means
 * success, otherwise the caller gets an IoFailure. Sources keep no position, so reads may come in
 * any order. The file sink holds small writes back in memory, so its output is complete only after
 * finish() succeeds.
 */
#include "transfer/byte_io.h"

#include <cstring>

namespace vesk::transfer {

Result<std::unique_ptr<FileSource>, IoFailure> FileSource::open(const std::filesystem::path& path) {
  auto file = File::open_read(path);
  if (!file) return io_failure(file.failure());
  return std::unique_ptr<FileSource>(new FileSource(std::move(*file)));
}

FileSource::~FileSource() = default;

Result<uint64_t, IoFailure> FileSource::size() {
  auto facts = file_.facts();
  if (!facts) return io_failure(facts.failure());
  return facts->size;
}

// Loops because one read may return fewer bytes than asked; zero bytes before `length` is used up
// means the source ended early. On failure `out` may be partly filled.
std::optional<IoFailure> FileSource::read_at(uint64_t offset, char* out, size_t length) {
  while (length > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return io_failure(invalid_argument_error());
    auto n = file_.read_at(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out), length), offset);
    if (!n) return io_failure(n.failure());
    if (*n == 0) return early_end_failure();
    out += *n;
    offset += *n;
    length -= *n;
  }
  return std::nullopt;
}

std::optional<IoFailure> MemorySource::read_at(uint64_t offset, char* out, size_t length) {
  // Testing `offset` first keeps the subtraction from wrapping.
  if (offset > bytes_.size() || length > bytes_.size() - offset) return early_end_failure();
  std::memcpy(out, bytes_.data() + offset, length);
  return std::nullopt;
}

Result<std::unique_ptr<FileSink>, IoFailure> FileSink::create(const std::filesystem::path& path) {
  auto file = File::create(path, CreateMode::truncate);
  if (!file) return io_failure(file.failure());
  return std::unique_ptr<FileSink>(new FileSink(std::move(*file)));
}

FileSink::~FileSink() = default;

std::optional<IoFailure> FileSink::flush() {
  auto wrote = file_.write_all(buffer_);
  // Cleared even when the write failed, so those bytes are not tried again.
  buffer_.clear();
  if (!wrote) return io_failure(wrote.failure());
  return std::nullopt;
}

std::optional<IoFailure> FileSink::write(std::string_view bytes) {
  // With 8000 bytes held, a 300-byte write flushes first, then is buffered. Flushing before a
  // large direct write keeps the order.
  if (buffer_.size() + bytes.size() > kBuffer) {
    if (auto failure = flush()) return failure;
  }
  // What cannot fit the buffer goes straight through; the bytes on disk are the same.
  if (bytes.size() >= kBuffer) {
    if (auto wrote = file_.write_all(bytes); !wrote) return io_failure(wrote.failure());
    return std::nullopt;
  }
  buffer_.append(bytes);
  return std::nullopt;
}

std::optional<IoFailure> FileSink::finish() {
  if (auto failure = flush()) return failure;
  if (auto synced = file_.sync(); !synced) return io_failure(synced.failure());
  if (auto closed = file_.close(); !closed) return io_failure(closed.failure());
  return std::nullopt;
}

std::optional<IoFailure> MemorySink::write(std::string_view bytes) {
  // `bytes_` never exceeds `limit_`, so the subtraction cannot wrap. After one refusal even a
  // write that would fit fails.
  if (overflowed_ || bytes.size() > limit_ - bytes_.size()) {
    overflowed_ = true;
    return errno_failure(disk_full_code());
  }
  bytes_.append(bytes);
  return std::nullopt;
}

}  // namespace vesk::transfer
