#include "src/dictate/keep_files.h"

#include <vector>

#include "common/file.h"
#include "src/dictation/history_files.h"

namespace vesk::dictate {
namespace {

// Capture's file sink does the writing, the flush and the close.
class PartialFile final : public KeepFile {
 public:
  explicit PartialFile(File file) : sink_(capture::file_sink(std::move(file))) {}

  capture::SinkWrite write(std::span<const uint8_t> bytes) override { return sink_->write(bytes); }
  Status sync() override { return sink_->sync(); }

 private:
  std::unique_ptr<capture::FileSink> sink_;
};

}  // namespace

Status KeepFiles::make_folders(const std::filesystem::path& folder) {
  // The history's folders are made the same way: each missing one private to the user.
  std::vector<std::filesystem::path> created;
  if (int code = dictation::HistoryFiles{}.make_folders(folder, created)) return fail(system_message(code));
  return {};
}

Result<std::unique_ptr<KeepFile>> KeepFiles::create(const std::filesystem::path& file) {
  auto opened = File::create(file, CreateMode::truncate);
  if (!opened) return fail(opened.failure().message);
  return std::unique_ptr<KeepFile>(std::make_unique<PartialFile>(std::move(*opened)));
}

Status KeepFiles::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto renamed = rename_over(from, to); !renamed) return fail(renamed.failure().message);
  return {};
}

}  // namespace vesk::dictate
