#include "src/app/data_folder.h"

#include "common/data_dir.h"
#include "common/file.h"
#include "platform/system/child_process.h"
#include "src/app/context.h"

namespace vesk::app {
namespace {

// One private folder: made private when missing, closed when it is ours and open.
Status private_folder(const std::filesystem::path& dir) {
  if (auto made = make_folder(dir); !made && !made.failure().is(FileErrorKind::exists))
    return fail(made.failure().message);
  auto facts = followed_facts(dir);
  if (!facts) return fail(facts.failure().message);
  if (facts->kind != EntryKind::folder) return fail("it is not a folder");
  if (auto closed = make_private(dir); !closed) return fail(closed.failure().message);
  return {};
}

}  // namespace

Status prepare_data_folder(const std::filesystem::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return fail("it is not an absolute path");
  // The folders above it are made as usual; the data folder itself and what is in it are private.
  std::error_code ec;
  if (!std::filesystem::exists(dir.parent_path(), ec)) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (ec) return fail(ec.message());
  }
  VESK_TRY(private_folder(dir));
  VESK_TRY(private_folder(dir / "recordings"));
  // Being there is not enough: a file must be possible in it (a read-only or full disk, /proc).
  const auto probe = dir / (".vesk-probe-" + std::to_string(platform::this_process_id()));
  auto file = File::create(probe, CreateMode::truncate, {.no_follow = true});
  if (!file) return fail(file.failure().message);
  auto written = file->write_all(std::string_view("v"));
  (void)file->close();
  (void)remove_file(probe);
  if (!written) return fail(written.failure().message);
  return {};
}

Result<std::filesystem::path> usable_data_dir(const std::string& identifier) {
  auto dir = vesk::local_data_dir(identifier);
  if (!dir) return dir;
  auto prepared = prepare_data_folder(*dir);
  if (!prepared) return fail("the data folder " + path_text(*dir) + " cannot be used: " + prepared.error());
  return dir;
}

std::string data_folder_off_line(const std::string& reason) {
  return "vesk: " + reason +
         "; off for this run: the window's placement, the pages' stored settings, the come-back-to-tray marker "
         "and recordings (one copy still runs at a time)";
}

Result<std::filesystem::path> local_data_dir(const shell::App& app) {
  return vesk::local_data_dir(app.state<AppContext>().identifier);
}

}  // namespace vesk::app
