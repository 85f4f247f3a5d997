// The file a recording is written into: an exclusive create, and an 8192-byte write buffer in
// front of it. A write either joins the stream whole or not at all, so a failed write never
// leaves half of an Ogg page behind for the next page to follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/result.h"

namespace vesk::capture {

// How far one write to the file got: `written` bytes went out, then `error` (if any) stopped it.
struct SinkWrite {
  size_t written = 0;
  std::optional<std::string> error;
};

// Where the buffer's bytes go. The file itself in the program; tests put failures in front.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual SinkWrite write(std::span<const uint8_t> bytes) = 0;
};

// Creates `path` only when no file of that name exists, for writing; others may read, write
// and delete it while it is open. A failure is the system's description of the error.
Result<std::unique_ptr<ByteSink>> create_new_file(const std::filesystem::path& path);
// Writes to an open file, whole writes retried, and closes it when destroyed.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(File file) : file_(std::move(file)) {}
  SinkWrite write(std::span<const uint8_t> bytes) override;
  // Flushes what was written through to the disk; the failure is the system's text.
  Status sync();

 private:
  File file_;
};
std::unique_ptr<FileSink> file_sink(File file);

class BufferedFile {
 public:
  static constexpr size_t kCapacity = 8192;

  explicit BufferedFile(std::unique_ptr<ByteSink> sink);
  BufferedFile(BufferedFile&&) noexcept = default;
  BufferedFile& operator=(BufferedFile&&) noexcept = default;
  // Hands what is still buffered to the file; a failure there has nobody left to hear it.
  ~BufferedFile();

  // Takes `bytes` whole or, on failure, not at all: bytes reach the file when the buffer
  // cannot take the next write. Bytes already taken are never dropped; what a failed write
  // could not send stays buffered and goes first next time.
  Status write(std::span<const uint8_t> bytes);
  // Sends everything buffered.
  Status flush();

 private:
  Status drain();

  std::unique_ptr<ByteSink> sink_;
  std::vector<uint8_t> buffer_;
};

}  // namespace vesk::capture
