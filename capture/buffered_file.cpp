#include "capture/buffered_file.h"

namespace vesk::capture {

SinkWrite FileSink::write(std::span<const uint8_t> bytes) {
  SinkWrite out;
  while (out.written < bytes.size()) {
    auto n = file_.write(bytes.subspan(out.written));
    if (!n) {
      out.error = n.failure().message;
      return out;
    }
    if (*n == 0) {
      out.error = write_stalled_error().message;
      return out;
    }
    out.written += *n;
  }
  return out;
}

Status FileSink::sync() {
  if (auto synced = file_.sync(); !synced) return fail(synced.failure().message);
  return {};
}

Result<std::unique_ptr<ByteSink>> create_new_file(const std::filesystem::path& path) {
  // Meeting audio is the user's alone.
  auto file = File::create(path, CreateMode::exclusive);
  if (!file) return fail(file.failure().message);
  return std::unique_ptr<ByteSink>(file_sink(std::move(*file)));
}

std::unique_ptr<FileSink> file_sink(File file) { return std::make_unique<FileSink>(std::move(file)); }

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
