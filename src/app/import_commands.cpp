/*
 * Registers four page commands and passes each one on to the transfer code. A row pairs a reader
 * with a body: the reader turns the JSON arguments into typed values, and a reader that fails
 * yields the reason instead. The bodies look up the data folder for each call and hand it over.
 * Three run as tasks, while discard_import is answered at once.
 */
#include "src/app/import_commands.h"

#include "src/app/data_folder.h"
#include "src/app/services.h"
#include "transfer/discard.h"
#include "transfer/pick.h"

namespace vesk::app {
namespace {

Result<std::string> path_arg(const Call& c) { return TypedArgs(c.args).text("path"); }

// A list of texts in the JSON reader's words.
Result<std::vector<std::string>> typed_texts(const json& value) {
  if (!value.is_array()) return fail(invalid_type_reason(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const json& item : value) {
    auto text = typed_text(item);
    // One item that is not a text fails the whole list; no partial list is returned.
    if (!text) return std::move(text).take_error();
    out.push_back(std::move(*text));
  }
  return out;
}

struct AudioArgs {
  std::vector<std::string> extensions, videos;
};

// Reads `extensions` before `videos`, so when both are wrong the answer names the first.
Result<AudioArgs> audio_args(const Call& c) {
  TypedArgs args(c.args);
  auto extensions = args.value("extensions", typed_texts);
  if (!extensions) return std::move(extensions).take_error();
  auto videos = args.value("videos", typed_texts);
  if (!videos) return std::move(videos).take_error();
  return AudioArgs{std::move(*extensions), std::move(*videos)};
}

Task<Reply> discard(Call& c, std::string path) {
  auto data = local_data_dir(c.app);
  // Without a data folder the task ends here, before the file is let go, so a chosen file stays
  // sendable.
  if (!data) co_return fail("cannot delete " + path + ": " + data.error());
  // Named, not temporaries: GCC 12 destroys a temporary passed to a coroutine twice.
  std::filesystem::path recordings = *data / "recordings";
  // The page is done with this file: a chosen one is no longer sendable.
  transfer::let_picked_go(data, path);
  Status done = co_await transfer::discard_local(c.app.state<Runtime>(), std::move(recordings), std::move(path));
  if (!done) co_return std::move(done).take_error();
  co_return ordered_json(nullptr);
}

Task<Reply> pick_any(Call& c, NoArgs) {
  Result<std::filesystem::path> data = local_data_dir(c.app);
  co_return co_await transfer::pick_file(c.app, c.app.state<Runtime>(), std::move(data));
}

Task<Reply> pick_sound(Call& c, AudioArgs args) {
  // Wall-clock milliseconds widened to nanoseconds: 5 ms becomes 5,000,000, so the last six digits
  // are zero.
  std::chrono::nanoseconds now = std::chrono::milliseconds(app_clock(c.app).wall_unix_ms());
  Result<std::filesystem::path> data = local_data_dir(c.app);
  co_return co_await transfer::pick_audio(c.app, c.app.state<Runtime>(), std::move(data), now,
                                          std::move(args.extensions), std::move(args.videos));
}

Reply discard_import(Call& c, std::string path) {
  // A failed lookup is not answered here, as it is in `discard`; the result goes on to both
  // transfer calls as it stands.
  const Result<std::filesystem::path> data = local_data_dir(c.app);
  transfer::let_picked_go(data, path);
  Status done = transfer::discard_import(data, path);
  if (!done) return std::move(done).take_error();
  return ordered_json(nullptr);
}

}  // namespace

std::vector<Command> import_commands() {
  std::vector<Command> rows;
  rows.push_back(task("discard_local", path_arg, discard));
  rows.push_back(task("pick_file", no_args, pick_any));
  rows.push_back(task("pick_audio", audio_args, pick_sound));
  rows.push_back(at_once("discard_import", path_arg, discard_import));
  return rows;
}

}  // namespace vesk::app
