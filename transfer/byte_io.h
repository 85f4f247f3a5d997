// Reading a source by position and writing an output in order, each over a file or over bytes
// in memory, so the sound-track extraction can be fed and checked without touching the disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/file.h"
#include "transfer/io_failure.h"

namespace vesk::transfer {

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  virtual Result<uint64_t, IoFailure> size() = 0;
  // Fills `out` with the bytes from `offset`; a source that ends first is an early end.
  virtual std::optional<IoFailure> read_at(uint64_t offset, char* out, size_t length) = 0;
};

// A file opened for reading; closed when the source goes.
class FileSource final : public MediaSource {
 public:
  static Result<std::unique_ptr<FileSource>, IoFailure> open(const std::filesystem::path& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  Result<uint64_t, IoFailure> size() override;
  std::optional<IoFailure> read_at(uint64_t offset, char* out, size_t length) override;

 private:
  explicit FileSource(File file) : file_(std::move(file)) {}
  File file_;
};

// Bytes the caller keeps alive.
class MemorySource final : public MediaSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  Result<uint64_t, IoFailure> size() override { return uint64_t{bytes_.size()}; }
  std::optional<IoFailure> read_at(uint64_t offset, char* out, size_t length) override;

 private:
  std::string_view bytes_;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::optional<IoFailure> write(std::string_view bytes) = 0;
  // Everything written so far has left the sink's own buffer (and, for a file, reached the disk).
  virtual std::optional<IoFailure> finish() = 0;
};

// A new private file (0600; an existing one is truncated), written through an 8192-byte buffer.
class FileSink final : public ByteSink {
 public:
  static constexpr size_t kBuffer = 8192;
  static Result<std::unique_ptr<FileSink>, IoFailure> create(const std::filesystem::path& path);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  std::optional<IoFailure> write(std::string_view bytes) override;
  // Flushes the buffer, forces the contents to disk and closes the file.
  std::optional<IoFailure> finish() override;

 private:
  explicit FileSink(File file) : file_(std::move(file)) { buffer_.reserve(kBuffer); }
  std::optional<IoFailure> flush();
  File file_;
  std::string buffer_;
};

// Keeps what is written, up to `limit` bytes; a write past it fails as a full disk would.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(uint64_t limit = UINT64_MAX) : limit_(limit) {}
  std::optional<IoFailure> write(std::string_view bytes) override;
  std::optional<IoFailure> finish() override { return std::nullopt; }
  const std::string& bytes() const { return bytes_; }
  bool overflowed() const { return overflowed_; }

 private:
  uint64_t limit_;
  std::string bytes_;
  bool overflowed_ = false;
};

}  // namespace vesk::transfer
