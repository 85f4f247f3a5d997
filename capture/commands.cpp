/*
 * Maps the pages' command names to tasks and holds two operations of its own, the device choice
 * and the orphan listing. A call is looked up in one table, built on first use from the meeting
 * rows and the all-day rows. Each row pairs a reader, which turns the call's arguments into a
 * typed payload, with a body, which calls the capture operation and turns its result or error into
 * the reply. Both local operations read the shared capture state under its lock; choose_device
 * leaves marks there and lets the lock go before it wakes the watchdog.
 */
#include "capture/commands.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "capture/closing_files.h"
#include "capture/day_commands.h"
#include "capture/day_status.h"
#include "capture/levels.h"
#include "capture/pause.h"
#include "capture/ports.h"
#include "capture/recording_checks.h"
#include "capture/result_records.h"
#include "capture/sessions.h"
#include "capture/start.h"
#include "capture/start_request.h"
#include "capture/state.h"
#include "capture/status.h"
#include "capture/stop.h"
#include "capture/watchdog_cell.h"
#include "platform/shell/command_rows.h"

namespace vesk::capture {
namespace {

using shell::Call;
using shell::Command;
using shell::NoArgs;
using shell::Reply;

// Wraps a finished reply for bodies that never wait. The argument is worked out first, so
// pause_capture, for example, has already run when this coroutine is made.
Task<Reply> done(Reply reply) { co_return reply; }

// Success carries no data, so the page receives JSON null; a failure keeps its own error text.
Reply null_or_failure(const Status& s) {
  if (!s) return fail(s.error());
  return ordered_json(nullptr);
}

// The device lists: the halves always open the default devices, so there is nothing to pick.
ordered_json no_device_lists() { return device_lists_json(DeviceLists{}); }

struct DeviceChoice {
  std::string which;
  std::optional<std::string> uid;
};

// Only the shape of the arguments is checked here. Whether `which` names a half is decided in
// choose_device, and a missing `uid` is passed on as none.
Result<DeviceChoice> read_choice(const Call& c) {
  auto which = c.args.text("which");
  if (!which) return std::move(which).take_error();
  auto uid = c.args.optional_text("uid");
  if (!uid) return std::move(uid).take_error();
  return DeviceChoice{std::move(*which), std::move(*uid)};
}

std::vector<Command> meeting_commands() {
  std::vector<Command> rows;
  // The bodies in these tables capture nothing, so a coroutine that outlives its lambda object has
  // nothing there to lose. The payload is taken by value and lives in the coroutine's own frame.
  rows.push_back(shell::task(
      "start_capture", [](const Call& c) { return c.args.request("payload", read_start_request); },
      [](Call& c, StartRequest request) -> Task<Reply> {
        auto started = start_capture(c.app, request);
        // A start fails with a richer failure value than the other commands, so its display text
        // is what the page gets.
        if (!started) co_return fail(started.failure().display());
        co_return capture_started_json(*started);
      }));
  rows.push_back(shell::task("stop_capture", shell::no_args, [](Call& c, NoArgs) -> Task<Reply> {
    auto summary = stop_capture(c.app);
    if (!summary) co_return fail(summary.error());
    co_return recording_summary_json(*summary);
  }));
  rows.push_back(shell::task("pause_capture", shell::no_args,
                             [](Call& c, NoArgs) { return done(null_or_failure(pause_capture(c.app))); }));
  rows.push_back(shell::task("resume_capture", shell::no_args,
                             [](Call& c, NoArgs) { return done(null_or_failure(resume_capture(c.app))); }));
  rows.push_back(shell::task("capture_status", shell::no_args, [](Call& c, NoArgs) -> Task<Reply> {
    auto status = capture_status(c.app);
    if (!status) co_return fail(status.error());
    co_return capture_status_json(*status);
  }));
  rows.push_back(shell::task("list_sources", shell::no_args, [](Call& c, NoArgs) -> Task<Reply> {
    auto sources = list_meeting_sources(c.app.state<CapturePorts>());
    if (!sources) co_return fail(sources.error());
    co_return meeting_sources_json(*sources);
  }));
  rows.push_back(
      shell::task("list_devices", shell::no_args, [](Call&, NoArgs) { return done(no_device_lists()); }));
  rows.push_back(shell::task("choose_device", read_choice, [](Call& c, DeviceChoice choice) -> Task<Reply> {
    auto chosen = choose_device(c.app, choice.which, choice.uid);
    if (!chosen) co_return fail(chosen.error());
    co_return ordered_json(*chosen);
  }));
  rows.push_back(shell::task(
      "mic_levels", [](const Call& c) { return c.args.texts("uids"); },
      [](Call& c, std::vector<std::string> uids) -> Task<Reply> {
        co_return levels_answer_json(c.app.state<Meters>().mic_levels(uids));
      }));
  rows.push_back(shell::task("orphan_recordings", shell::no_args, [](Call& c, NoArgs) -> Task<Reply> {
    auto inventory = list_orphans(c.app);
    if (!inventory) co_return fail(inventory.error());
    co_return to_json(*inventory);
  }));
  return rows;
}

// The all-day payloads are read from the whole argument text, so that a doubled key is seen.
template <class Read>
auto day_payload(Read read) {
  // The return type is spelled out as the reader's own answer type, because the rejection and the
  // payload both have to convert to it. The rejection names the argument "payload" along with the
  // reader's cause.
  return [read](const Call& c) -> decltype(read(std::string_view())) {
    auto payload = read(c.args.text());
    if (!payload) return c.args.rejected("payload", payload.error());
    return payload;
  };
}

std::vector<Command> all_day_commands() {
  std::vector<Command> rows;
  rows.push_back(shell::task("all_day_status", shell::no_args, [](Call& c, NoArgs) -> Task<Reply> {
    auto status = all_day_status(c.app);
    if (!status) co_return fail(status.error());
    co_return ordered_json(*status);
  }));
  rows.push_back(shell::task("start_all_day", day_payload(read_start_day), [](Call& c, StartDay day) -> Task<Reply> {
    co_return start_all_day(c.app, day);
  }));
  rows.push_back(shell::task("stop_all_day", day_payload(read_stop_day), [](Call& c, StopDay day) -> Task<Reply> {
    // This body waits for another task, so `day` has to stay alive across the wait; as a by-value
    // parameter it does.
    co_return co_await stop_all_day(c.app, day);
  }));
  rows.push_back(shell::task("all_day_live", shell::no_args, [](Call& c, NoArgs) -> Task<Reply> {
    co_return all_day_live(c.app);
  }));
  rows.push_back(shell::task("all_day_ack", day_payload(read_ack_day), [](Call& c, AckDay ack) -> Task<Reply> {
    co_return all_day_ack(c.app, ack);
  }));
  return rows;
}

// The first call builds the table, and the language lets only one thread do so. It is const from
// then on, so lookups need no lock, and a row handed to a detached task stays where it is.
const std::vector<Command>& capture_commands() {
  static const std::vector<Command> rows = [] {
    std::vector<Command> all = meeting_commands();
    for (Command& row : all_day_commands()) all.push_back(std::move(row));
    return all;
  }();
  return rows;
}

// Whether the running capture's half must move: it fell back to another device, or the
// choice names another one than it opened.
bool needs_switch(bool on, bool fell_back, const std::optional<std::string>& chosen,
                  const std::optional<std::string>& opened) {
  // With none opened, choosing "A" gives true and choosing none again gives false. The caller
  // assigns the result, so the second choice also withdraws a switch still waiting. After a
  // fallback even an unchanged choice gives true, and a half that is off is never marked.
  return on && (fell_back || chosen != opened);
}

}  // namespace

bool dispatch_capture_command(shell::App& app, const std::string& name, const std::string& args_json,
                              const std::string& window, shell::Responder respond) {
  // Exact bytes only: no case folding, no trimming, no prefixes.
  for (const Command& command : capture_commands()) {
    // The first match ends the search, so a name must appear in one row only; `respond` is moved
    // away there and could not serve a second row.
    if (command.name != name) continue;
    shell::spawn_command(command, app, window, args_json, std::move(respond));
    return true;
  }
  return false;
}

Result<bool> choose_device(shell::App& app, const std::string& which, const std::optional<std::string>& uid) {
  // An empty text means the default device, as none does. Left as it is, it would compare unequal
  // to an absent opened device and mark a needless switch.
  std::optional<std::string> chosen = uid;
  if (chosen && chosen->empty()) chosen.reset();
  {
    auto running = app.state<CaptureState>().running.lock();
    if (!running) return fail(kStatePoisoned);
    // Without a capture the answer is false before `which` is looked at, so an unknown half is
    // refused only while one runs.
    if (!(*running)->has_value()) return false;
    RunningCapture& c = ***running;
    if (which == "mic") {
      // The choice is stored even when the half is off; only the switch mark depends on the half
      // running.
      c.request.mic_uid = chosen;
      c.switch_mic = needs_switch(c.mic_on, c.devices.mic_fell_back, chosen, c.open_mic_uid);
    } else if (which == "output") {
      c.request.output_uid = chosen;
      c.switch_output = needs_switch(c.sys_on, c.devices.output_fell_back, chosen, c.open_output_uid);
    } else {
      return fail(kNoSuchDevice + which);
    }
  }
  // The marks are set and the lock is released by now, so a watchdog that wakes at once finds them
  // and need not wait for this call. The global wake serves an app without ports or without a wake
  // of its own.
  if (app.has_state<CapturePorts>() && app.state<CapturePorts>().wake)
    app.state<CapturePorts>().wake->wake();
  else
    wake_watchdog();
  // True means the choice was stored, not that a device has changed or had to.
  return true;
}

Result<OrphanInventory> list_orphans(shell::App& app) {
  auto folder = recordings_dir(app);
  if (!folder) return fail(folder.error());
  std::vector<std::string> live;
  {
    // The closing list is read inside the state lock: a stop moves its path from the one to the
    // other inside that lock, so the file is live in one of them at every moment.
    auto running = app.state<CaptureState>().running.lock();
    // A poisoned state fails the whole listing: going on without the running path would show the
    // live recording as left behind.
    if (!running) return fail(kStatePoisoned);
    if ((*running)->has_value()) live.push_back((**running)->path);
    for (std::string& path : closing_files().copy()) live.push_back(std::move(path));
  }
  // The clock counts milliseconds since the Unix epoch, so 1500 becomes the instant 1.5 s after
  // it.
  const auto now = std::chrono::system_clock::time_point(
      std::chrono::milliseconds(app.state<CapturePorts>().clock->wall_unix_ms()));
  auto inventory = orphan_recordings(*folder, live, now);
  if (!inventory) return fail(inventory.error());
  return std::move(*inventory);
}

}  // namespace vesk::capture
