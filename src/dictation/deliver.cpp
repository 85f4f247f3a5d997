/*
 * Delivers a dictated text into the focused field, or offers it as a card when that fails, and
 * keeps the history informed. The deliver command hands the work to a DeliveryJobs thread and
 * awaits a one-answer channel. On that thread deliver_text records the text, probes the focus,
 * pastes, records the outcome and answers, and only then watches the field for corrections.
 * record_pill_outcome later closes the matter of a card through the shared pending id. The
 * delivery count and the stopped flag together let a quit end running watches early.
 */
#include "src/dictation/deliver.h"

#include <boost/asio/as_tuple.hpp>
#include <fmt/format.h>

#include <random>

#include "common/diag.h"
#include "src/app/data_folder.h"
#include "src/app/services.h"
#include "src/dictation/correction_watch.h"
#include "src/dictation/focus.h"
#include "src/dictation/history.h"

namespace vesk::dictation {
namespace {

using app::Call;
using app::Reply;

Clock& clock_of(shell::App& app) { return *app.state<app::AppServices>().clock; }

// A negative span gives 0 instead of wrapping to a huge unsigned number; fractions of a
// millisecond are cut off.
uint64_t whole_ms(Nanos d) {
  return d.count() <= 0 ? 0 : uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Invalid UTF-8 is replaced, because the default handler would throw and end the delivery over a
// stray byte in a text.
std::string dumped(const ordered_json& payload) { return payload.dump(-1, ' ', false, json::error_handler_t::replace); }

ordered_json text_or_null(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

PastePorts paste_ports(shell::App& app) {
  PastePorts ports;
  if (app.has_state<PasteDevices>()) {
    ports.clipboard = app.state<PasteDevices>().clipboard;
    ports.input = app.state<PasteDevices>().keyboard;
  }
  ports.desktop = app.state<platform::DesktopPorts>();
  ports.clock = &clock_of(app);
  ports.spawn = detached_thread_spawner();
  ports.slot = &saved_clipboard();
  return ports;
}

// Arguments are read in a fixed order and the first one that fails is the error returned.
Result<DeliverRequest> read_request(const Call& c) {
  app::TypedArgs args(c.args);
  DeliverRequest r;
  auto text = args.text("text");
  if (!text) return std::move(text).take_error();
  auto said = args.text("said");
  if (!said) return std::move(said).take_error();
  auto language = args.text("language");
  if (!language) return std::move(language).take_error();
  auto released = args.count("releasedAt");
  if (!released) return std::move(released).take_error();
  auto id = args.optional_text("historyId");
  if (!id) return std::move(id).take_error();
  return DeliverRequest{std::move(*text), std::move(*said), std::move(*language), *released, std::move(*id)};
}

Task<Reply> deliver_command(Call& call, DeliverRequest request) {
  // The job goes on after the answer has been given, so it owns its data and holds only this
  // pointer to the app, which has to outlive it.
  shell::App* app = &call.app;
  // A data folder that cannot be found stops nothing: its text becomes the history failure.
  Result<std::filesystem::path> data = app::local_data_dir(call.app);
  const std::string id = request.history_id ? *request.history_id : new_dictation_id(clock_of(call.app));
  // Room for one message lets the job answer before this coroutine has begun to wait.
  auto channel = std::make_shared<AnswerChannel>(co_await asio::this_coro::executor, 1);
  // The job is stored in a std::function, which needs a copyable callable, so the sender is held
  // through a shared pointer.
  auto sender = std::make_shared<AnswerSender>(channel);
  auto job = [app, id, request = std::move(request), data = std::move(data), sender]() mutable {
    deliver_text(*app, id, request, data, std::move(*sender));
  };
  // A job that cannot start is dropped with its sender, which closes the channel.
  (void)call.app.state<DeliveryJobs>().start(std::move(job));
  // This reference has to go before the wait: while it lived, a dropped job would not destroy the
  // sender, the channel would stay open and the wait would not end.
  sender.reset();
  auto got = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(got)) co_return fail("deliver thread: channel closed");
  co_return std::move(std::get<1>(got));
}

}  // namespace

ordered_json paste_outcome_json(const PasteOutcome& o) {
  ordered_json j;
  j["id"] = o.id;
  j["outcome"] = o.outcome;
  j["waitMs"] = o.wait_ms;
  j["targetMs"] = o.target_ms;
  j["pasteMs"] = o.paste_ms ? ordered_json(*o.paste_ms) : ordered_json(nullptr);
  j["app"] = text_or_null(o.app);
  j["role"] = text_or_null(o.role);
  j["why"] = text_or_null(o.why);
  j["method"] = o.method;
  j["notAllowed"] = false;
  j["historyError"] = text_or_null(o.history_error);
  return j;
}

// The time in milliseconds and four hexadecimal digits: a random value of 255 ends the id in
// "-00ff". The mutex is there because the generator is shared by threads and is not synchronized
// itself.
std::string new_dictation_id(const Clock& clock) {
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  uint16_t random = 0;
  {
    std::lock_guard<std::mutex> l(mutex);
    random = static_cast<uint16_t>(generator() & 0xFFFF);
  }
  return fmt::format("{}-{:04x}", unix_millis(clock), random);
}

// The id of the dictation last offered as a card, set by deliver_text and cleared by
// record_pill_outcome. An empty slot means that no card awaits its outcome.
Guarded<std::optional<std::string>>& pending_card() {
  static auto* slot = new Guarded<std::optional<std::string>>();  // never destroyed: jobs may outlive main
  return *slot;
}

// A sender destroyed without having answered closes the channel, which deliver_command turns into
// a failure.
AnswerSender::~AnswerSender() {
  if (channel_) channel_->close();
}

void AnswerSender::send(ordered_json answer) {
  if (!channel_) return;
  (void)channel_->try_send(boost::system::error_code{}, std::move(answer));
  // Letting go of the channel leaves the destructor nothing to close and makes a second send do
  // nothing.
  channel_.reset();
}

bool DeliveryJobs::start(std::function<void()> job) {
  std::lock_guard<std::mutex> l(mutex_);
  if (stopped_) return false;
  // Finished threads are joined here, at the next start, so they do not pile up over a long run.
  reap_locked();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([job = std::move(job), done]() mutable {
      {
        // Moved into the inner scope so that everything the job captured is destroyed before
        // `done` is set; whoever sees the flag then has only the thread's end to wait for.
        auto mine = std::move(job);
        try {
          mine();
        } catch (...) {
          // The answer channel closed as the job unwound: the page is told. What broke it
          // may hold a dictated text, so nothing of it is written out.
          diag_line("vesk: a dictation's delivery broke off");
        }
      }
      done->store(true, std::memory_order_release);
    });
    jobs_.push_back({std::move(thread), std::move(done)});
  } catch (const std::system_error&) {
    // The system refused a new thread. The caller gets false, and the job is destroyed without
    // having run.
    return false;
  }
  return true;
}

// The caller holds mutex_. Only threads that have set `done` are joined, so the lock is not held
// for the length of a delivery.
void DeliveryJobs::reap_locked() {
  for (auto it = jobs_.begin(); it != jobs_.end();) {
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = jobs_.erase(it);
    } else {
      ++it;
    }
  }
}

void DeliveryJobs::stop() {
  std::vector<Job> jobs;
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopped_ = true;
    // The jobs are taken out under the lock but joined outside it: a running job calls stopped(),
    // which needs the same mutex, and joining under the lock would deadlock.
    jobs.swap(jobs_);
  }
  // A newer number ends every correction watch at its next look.
  delivery_generation.fetch_add(1, std::memory_order_seq_cst);
  for (Job& job : jobs) job.thread.join();
}

bool DeliveryJobs::stopped() const {
  std::lock_guard<std::mutex> l(mutex_);
  return stopped_;
}

// Counts jobs that have not set `done`. Those taken over by stop() are no longer in the list, even
// while it still waits for them.
size_t DeliveryJobs::running() const {
  std::lock_guard<std::mutex> l(mutex_);
  size_t n = 0;
  for (const Job& job : jobs_) n += !job.done->load(std::memory_order_acquire);
  return n;
}

void deliver_text(shell::App& app, const std::string& id, const DeliverRequest& request,
                  const Result<std::filesystem::path>& data, AnswerSender answer) {
  // Done first so that an older watch sees the new number and gives way before this delivery
  // touches the field. fetch_add returns the old value, hence the + 1.
  const uint64_t generation = delivery_generation.fetch_add(1, std::memory_order_seq_cst) + 1;
  Clock& clock = clock_of(app);
  const PastePorts ports = paste_ports(app);
  History& history = app.state<History>();

  std::optional<ForegroundApp> front = foreground_app(*ports.desktop.desktop);
  std::optional<std::string> name = front ? front->name : std::nullopt;
  std::optional<std::string> file_name = front ? front->file_name : std::nullopt;

  std::optional<std::string> history_error;
  if (data) {
    SaidRecord said{id, format_at(request.released_at), request.said, request.text, request.language, name, file_name};
    // The text is recorded before the paste is tried, so a failed paste does not keep it out of
    // the history. A failed write is only remembered and does not stop the delivery.
    if (Status s = append_said(history, *data, said); !s) history_error = s.error();
  } else {
    history_error = data.error();
  }

  PasteOutcome out;
  out.id = id;
  out.app = file_name;
  const Nanos probe_start = clock.instant();
  Result<FocusTarget> probed = probe_focus(ports.desktop, clock, file_name);
  out.target_ms = whole_ms(clock.instant() - probe_start);
  const Nanos paste_start = clock.instant();
  std::optional<FocusTarget> target;
  // Without a usable focus no paste is tried, and paste_ms stays empty and reaches the page as
  // null.
  if (!probed) {
    out.outcome = "card";
    out.why = probed.error();
    out.method = "none";
  } else {
    target.emplace(std::move(*probed));
    Status pasted = paste_text(ports, request.text, *target);
    out.paste_ms = whole_ms(clock.instant() - paste_start);
    out.method = "field_paste";
    out.role = target->role();
    if (pasted) {
      out.outcome = "pasted";
    } else {
      out.outcome = "card";
      out.why = pasted.error();
      target.reset();  // its automation objects go back at once
    }
  }

  if (out.outcome == "card") {
    *pending_card().lock_ignoring_poison() = id;
    ordered_json card;
    card["id"] = id;
    card["text"] = request.text;
    (void)app.emit("vesk://pill-card", dumped(card));
  }

  const int64_t wall = clock.wall_unix_ms();
  // The release time comes from the request and may lie ahead of this clock; comparing first
  // avoids an unsigned wrap. Released at 1000, a wall time of 1250 gives 250 and one of 900 gives
  // 0.
  out.wait_ms = wall >= 0 && uint64_t(wall) >= request.released_at ? uint64_t(wall) - request.released_at : 0;
  const std::string at = format_at(unix_millis(clock));
  if (data) {
    Status s = append_outcome(history, *data, OutcomeRecord{id, at, out.outcome, out.why});
    // The first failure is kept, so an error from recording the text is not replaced by a later
    // one.
    if (!s && !history_error) history_error = s.error();
  }
  out.history_error = history_error;
  // Sent before the watch, which would otherwise hold the page's answer back for most of a minute.
  answer.send(paste_outcome_json(out));

  if (!target) return;
  // A job that started before the stop may have numbered itself after the stop's own number,
  // which then ends nothing: the stopped jobs are asked too (after the numbering, so one of
  // the two always sees the other), and a quit never waits out a whole watch.
  if (app.has_state<DeliveryJobs>() && app.state<DeliveryJobs>().stopped()) return;
  LearnResult learned = watch_correction(ports.desktop, clock, id, request.text, generation, *target);
  (void)app.emit("vesk://dictation-learned", dumped(learn_result_json(learned)));
  target.reset();
}

void record_pill_outcome(shell::App& app, const std::string& outcome, const std::optional<std::string>& id,
                         const std::optional<std::string>& failure) {
  std::optional<std::string> which;
  {
    // The lock covers only the slot and is released before the history is written.
    auto slot = pending_card().lock_ignoring_poison();
    if (!id) {
      which = std::move(*slot);
      // A moved-from optional still counts as holding a value, so it has to be emptied explicitly.
      slot->reset();
    } else {
      which = id;
      // Cleared only when it holds this very id, so a late outcome for an older card leaves a
      // newer one waiting.
      if (*slot == *id) slot->reset();
    }
  }
  std::optional<std::string> error = failure;
  // With no id given and no card pending, nothing is written, but the event still goes out with a
  // null id.
  if (which) {
    const std::string at = format_at(unix_millis(clock_of(app)));
    Result<std::filesystem::path> data = app::local_data_dir(app);
    Status written = data ? append_outcome(app.state<History>(), *data, OutcomeRecord{*which, at, outcome, std::nullopt})
                          : Status(fail(data.error()));
    // A failure passed in by the caller takes precedence over one from writing the history.
    if (!error && !written) error = written.error();
  }
  ordered_json after;
  after["id"] = text_or_null(which);
  after["outcome"] = outcome;
  after["error"] = text_or_null(error);
  (void)app.emit("vesk://dictation-after", dumped(after));
}

std::vector<app::Command> delivery_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("dictation_deliver", read_request, deliver_command));
  // Accepts its flag and changes nothing; the pages read the answer as a flag.
  rows.push_back(app::at_once(
      "dictation_quote", [](const Call& c) { return app::TypedArgs(c.args).flag("on"); },
      [](Call&, bool) -> Reply { return ordered_json(false); }));
  return rows;
}

}  // namespace vesk::dictation
