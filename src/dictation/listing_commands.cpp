/*
 * Answers the pages' history commands: each handler finds the data folder, does its work and
 * returns JSON, raw bytes or an error text. Listing, forgetting and kept audio wait for a job on
 * the blocking pool, while the unsent summary and the sound are worked out inside the call. The
 * table at the end ties command names to argument readers and handlers.
 */
#include "src/dictation/listing_commands.h"

#include "src/app/data_folder.h"
#include "src/app/services.h"
#include "src/dictation/forget.h"
#include "src/dictation/history.h"
#include "src/dictation/listing.h"
#include "src/dictation/unsent.h"

namespace vesk::dictation {
namespace {

using app::Call;
using app::Reply;

Result<std::string> read_id(const Call& c) { return app::TypedArgs(c.args).text("id"); }
Result<std::string> read_audio(const Call& c) { return app::TypedArgs(c.args).text("audio"); }

const Clock& clock_of(shell::App& app) { return *app.state<app::AppServices>().clock; }

Task<Reply> dictation_history(Call& call, app::NoArgs) {
  auto data = app::local_data_dir(call.app);
  if (!data) co_return std::move(data).take_error();
  // The job owns its copy of the path, so it needs nothing from the coroutine while it runs.
  auto job = [data = *data] { return read_history(data); };
  auto listed = co_await on_blocking_pool(call.app.state<Runtime>(), "history thread: ", std::move(job));
  // A listing that failed and a job that threw both arrive here; only the second carries the
  // "history thread: " prefix.
  if (!listed) co_return std::move(listed).take_error();
  // Made an array explicitly, so an empty history answers [] and not null.
  ordered_json out = ordered_json::array();
  for (const HistoryEntry& e : *listed) out.push_back(entry_json(e));
  co_return out;
}

Task<Reply> dictation_forget(Call& call, std::string id) {
  auto data = app::local_data_dir(call.app);
  if (!data) co_return std::move(data).take_error();
  // An address, not a copy: the job must work on the one state whose lock and forgotten ids the
  // appenders consult. The state and the clock must outlive the job.
  History* history = &call.app.state<History>();
  const Clock* clock = &clock_of(call.app);
  auto job = [history, clock, data = *data, id] { return forget_task(*history, *clock, data, id); };
  auto forgot = co_await on_blocking_pool(call.app.state<Runtime>(), "forget thread: ", std::move(job));
  if (!forgot) co_return std::move(forgot).take_error();
  co_return forget_json(*forgot);
}

// The bytes go back as they are, not as JSON: the page plays them from a byte buffer.
Task<shell::Answer> dictation_audio(Call& call) {
  // The id is read here because this command's row names no argument reader; a bad one ends the
  // call before the disk is touched.
  auto id = read_id(call);
  if (!id) co_return shell::Answer::error(id.error());
  auto data = app::local_data_dir(call.app);
  if (!data) co_return shell::Answer::error(data.error());
  auto job = [data = *data, id = *id] { return read_kept_audio(data, id); };
  auto bytes = co_await on_blocking_pool(call.app.state<Runtime>(), "audio thread: ", std::move(job));
  if (!bytes) co_return shell::Answer::error(bytes.error());
  co_return shell::Answer::raw(std::vector<uint8_t>(bytes->begin(), bytes->end()));
}

// No coroutine here: the reply is complete on return, so the caller waits while the history is
// opened and collected.
Reply dictation_unsent(Call& call, app::NoArgs) {
  auto data = app::local_data_dir(call.app);
  if (!data) return std::move(data).take_error();
  auto history = open_history(call.app.state<History>(), *data);
  if (!history) return std::move(history).take_error();
  return summary_json(collect_unsent(*history, unix_millis(clock_of(call.app))));
}

Reply dictation_sound(Call& call, std::string audio) {
  auto data = app::local_data_dir(call.app);
  if (!data) return std::move(data).take_error();
  return read_sound(*data, audio);
}

}  // namespace

std::vector<app::Command> listing_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("dictation_history", app::no_args, dictation_history));
  rows.push_back(app::task("dictation_forget", read_id, dictation_forget));
  // Written out as a row because its handler takes the bare call and answers with a
  // `shell::Answer`, where the other handlers return a `Reply`.
  rows.push_back({"dictation_audio", app::RunMode::task, {}, dictation_audio});
  rows.push_back(app::at_once("dictation_unsent", app::no_args, dictation_unsent));
  rows.push_back(app::at_once("dictation_sound", read_audio, dictation_sound));
  return rows;
}

}  // namespace vesk::dictation
