/*
 * Implements the two save commands on one shared path: get the bytes, ask the user where, then
 * write on the blocking pool. The text command already has its bytes in the arguments, while the
 * audio command first reads them from the data folder. The panel runs on the main thread and wakes
 * the waiting coroutine through a one-slot channel. A cancelled panel is a successful false, apart
 * from the failures that carry a message.
 */
#include "src/dictation/save_commands.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "common/file.h"
#include "platform/shell/save_panel.h"
#include "src/app/data_folder.h"
#include "src/dictation/history_text.h"
#include "src/dictation/listing.h"
#include "src/dictation/listing_commands.h"

namespace vesk::dictation {
namespace fs = std::filesystem;
namespace {

constexpr const char* kWaitFailed = "the save panel could not be waited on: ";
constexpr const char* kWriteFailed = "the file could not be written: ";

// Rings once when the panel's answer is there.
using AnswerBell = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

}  // namespace

Task<Result<std::optional<fs::path>>> ask_save_path(shell::App& app, std::string name) {
  auto* slot = app.extension<shell::SavePanelSlot>();
  if (!slot || !slot->panel) co_return fail(std::string(kWaitFailed) + "this host has no save panel");
  shell::SavePanelBuilder builder;
  builder.set_file_name(std::move(name));
  shell::PanelEnds ends = shell::panel_channel();
  // Capacity 1 keeps the ring when the answer comes before the receive below has started. The
  // callback shares ownership, so the channel exists for as long as either side may use it.
  auto bell = std::make_shared<AnswerBell>(co_await asio::this_coro::executor, 1);
  // Registered before the job is posted to the main thread, so the callback is in place before the
  // panel can answer.
  ends.wait.when_answered([bell] { (void)bell->try_send(boost::system::error_code{}); });
  // The reply travels with the job: a job the main thread never runs drops it, which reads as
  // nothing chosen.
  app.run_on_main([panel = slot->panel, builder, reply = std::move(ends.reply)] { panel->show(builder, reply); });
  // The user may take minutes: the task waits suspended, holding neither a worker nor a
  // thread of the blocking pool.
  (void)co_await bell->async_receive(asio::as_tuple(asio::use_awaitable));
  // The bell only says that there is something to look at; the choice itself, or a broken wait
  // thrown as an exception, comes from the panel's wait end.
  std::optional<shell::PanelItem> chosen;
  try {
    chosen = ends.wait.answered();
  } catch (const shell::PanelWaitBroken& e) {
    co_return fail(kWaitFailed + std::string(e.what()));
  }
  // An empty optional inside a successful result, so callers can tell a cancel from a failure.
  if (!chosen) co_return std::optional<fs::path>();
  auto path = chosen->to_local_path();
  if (!path) co_return fail("the save panel gave back somewhere unusable");
  co_return std::optional<fs::path>(std::move(*path));
}

Status write_saved_file(const fs::path& file, const std::string& bytes) {
  auto made = File::create(file, CreateMode::truncate);
  if (!made) return fail(kWriteFailed + made.failure().message);
  if (auto written = made->write_all(std::string_view(bytes)); !written)
    return fail(kWriteFailed + written.failure().message);
  // Closing is checked as well, because a file system may report a failed write only at that
  // point.
  if (auto closed = made->close(); !closed) return fail(kWriteFailed + closed.failure().message);
  return {};
}

namespace {

using app::Call;
using app::Reply;

// Asks where, then writes `bytes` there on the blocking pool.
Task<Reply> save_where_asked(shell::App& app, std::string name, std::string bytes) {
  auto where = co_await ask_save_path(app, std::move(name));
  // Two layers are tested in turn: the outer result for a failure, then the inner optional for a
  // cancel. Only after both is `**where` valid.
  if (!where) co_return std::move(where).take_error();
  if (!*where) co_return ordered_json(false);
  // The job owns the path and the bytes, so it refers to nothing in this coroutine while it runs
  // on another thread.
  auto job = [file = **where, bytes = std::move(bytes)]() -> Reply {
    VESK_TRY(write_saved_file(file, bytes));
    return ordered_json(true);
  };
  co_return co_await on_blocking_pool(app.state<Runtime>(), kWriteFailed, std::move(job));
}

struct SaveText {
  std::string name, text;
};
// Arguments are read in order and the first failure is returned, so when both are bad the error is
// about `name`.
Result<SaveText> read_save_text(const Call& c) {
  app::TypedArgs args(c.args);
  auto name = args.text("name");
  if (!name) return std::move(name).take_error();
  auto text = args.text("text");
  if (!text) return std::move(text).take_error();
  return SaveText{std::move(*name), std::move(*text)};
}

struct SaveAudio {
  std::string id, name;
};
Result<SaveAudio> read_save_audio(const Call& c) {
  app::TypedArgs args(c.args);
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto name = args.text("name");
  if (!name) return std::move(name).take_error();
  return SaveAudio{std::move(*id), std::move(*name)};
}

Task<Reply> save_text(Call& call, SaveText a) {
  co_return co_await save_where_asked(call.app, std::move(a.name), std::move(a.text));
}

Task<Reply> save_audio(Call& call, SaveAudio a) {
  // The data folder and the audio are both obtained before the user is asked anything, so a
  // failure in either ends the command with its own error and no panel.
  auto data = app::local_data_dir(call.app);
  if (!data) co_return std::move(data).take_error();
  // The panel opens only for a dictation whose audio was read.
  auto job = [data = *data, id = a.id] { return read_kept_audio(data, id); };
  auto bytes = co_await on_blocking_pool(call.app.state<Runtime>(), "audio thread: ", std::move(job));
  if (!bytes) co_return std::move(bytes).take_error();
  co_return co_await save_where_asked(call.app, std::move(a.name), std::move(*bytes));
}

}  // namespace

std::vector<app::Command> save_commands() {
  std::vector<app::Command> rows;
  // Each row ties a command name to the reader that turns the call's arguments into a struct and
  // to the coroutine that takes that struct.
  rows.push_back(app::task("save_text", read_save_text, save_text));
  rows.push_back(app::task("dictation_save_audio", read_save_audio, save_audio));
  return rows;
}

}  // namespace vesk::dictation
