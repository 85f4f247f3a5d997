// Which local files an upload may read: a file inside the data folder's `recordings` or
// `imports` (after every link is resolved), or one the user chose in the program's own open
// panel. The chosen ones are kept in a private list under the data folder, so a file queued
// on the page is still sendable after a restart; an entry leaves when its upload succeeded
// or the page let the file go. A file is read only when what was opened is a regular file at
// the place that was judged: a pipe or a folder named as a file never holds a read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "common/file.h"
#include "common/result.h"
#include "common/runtime.h"

namespace vesk::transfer {

// The refusal of a file outside those places; it starts with "cannot read " as every read
// failure does, which the pages' queues set aside rather than stall on.
inline constexpr std::string_view kNotChosen =
    "cannot read the file named by `path`: it is not a recording or a file you chose";

inline constexpr const char* kPickedListName = "picked-files";
// The newest entries kept: more than the page's attachment queue and its imports can hold.
inline constexpr size_t kPickedListCap = 512;

// What uploads may read from: the data folder, none when there is none (nothing is sendable).
struct UploadSources {
  std::optional<std::filesystem::path> data;
};

// A file an upload may read, opened: the open file (its reads wait again, positioned at 0),
// its length, and the path it resolved to.
class AdmittedFile {
 public:
  AdmittedFile(File file, uint64_t size, std::filesystem::path real)
      : file_(std::move(file)), size_(size), real_(std::move(real)) {}
  AdmittedFile(const AdmittedFile&) = delete;
  AdmittedFile& operator=(const AdmittedFile&) = delete;
  // Hands the open file over.
  File release() { return std::move(file_); }
  uint64_t size() const { return size_; }
  const std::filesystem::path& real() const { return real_; }

 private:
  File file_;
  uint64_t size_;
  std::filesystem::path real_;
};

// What looking at a named file came to.
struct Admission {
  enum class Kind {
    admitted,  // `file` is set
    refused,   // outside the places above, or not a regular file
    unopened,  // there is nothing to read (missing, or the system refused to open it): the
               // upload's own read reports it in its own words
  } kind = Kind::refused;
  std::shared_ptr<AdmittedFile> file;
  int64_t error = 0;  // for unopened: the system's code
};

// Blocks on the file system; run it on the blocking pool.
Admission admit_upload_file(const UploadSources& sources, const std::filesystem::path& path);

// On the blocking pool: fails with kNotChosen when one of `files` is refused. Missing and
// unopenable files pass, for the upload's own read to report.
Task<Status> check_upload_files(Runtime& runtime, const UploadSources& sources,
                                const std::vector<std::filesystem::path>& files);

// The list of chosen files. Each call reads and writes the whole list under one process-wide
// lock; failures to keep it are passed over (a file not remembered is simply refused later).
void remember_picked(const std::filesystem::path& data, const std::filesystem::path& chosen);
void forget_picked(const std::filesystem::path& data, const std::filesystem::path& path);
bool is_picked(const std::filesystem::path& data, const std::filesystem::path& real);

}  // namespace vesk::transfer
