// Delivery as the main page calls it: the answer, the two history lines and the order of the
// events for each road (pasted, card, a failed paste, no data folder, failing appends), the
// page that stops waiting, a job that breaks, the automation objects a target holds, and the
// pill's card outcomes (the pending card, the copy payloads, pill_open and pill_record).
#include "src/dictation/deliver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/system_kit.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <regex>
#include <stdexcept>

#include "common/unicode.h"
#include "platform/automation/sim_desktop.h"
#include "src/app/context.h"
#include "src/windows/pill_actions.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/drive_clock.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using app::testing::CommandShell;
using app::testing::said;
using platform::SimDesktop;
using platform::SimNode;
using platform::SimNodeId;
using testing::file_text;
using testing::lines_of;
using testing::TempFolder;

constexpr platform::WindowHandle kNotepad = 0x10;
constexpr platform::WindowHandle kNotepadEdit = 0x11;
constexpr platform::WindowHandle kOther = 0x20;
constexpr uint32_t kThread = 7;
constexpr uint32_t kProcess = 70;
constexpr int64_t kNow = 1'800'000'000'000;  // the fake clock's wall at the start

// `id_json` is raw JSON, so a caller can pass a quoted id, `null`, or an empty string, which
// leaves the historyId key out altogether.
std::string args(const std::string& text, uint64_t released, const std::string& id_json = R"("h-1")") {
  return fmt::format(R"({{"text":{},"said":"raw words","language":"en","releasedAt":{}{}}})", json(text).dump(), released,
                     id_json.empty() ? std::string() : ",\"historyId\":" + id_json);
}

// Fails the n-th write of a history line (from 1) and every later one with its own error.
class FailingWrites : public HistoryFiles {
 public:
  explicit FailingWrites(std::vector<int> errors) : errors_(std::move(errors)) {}
  int write(File& file, std::string_view bytes) override {
    // The listed results are handed out in order without touching the file, so a 0 reports success
    // though nothing is written. Once the list is used up, writes go to the real file: {0, EIO}
    // lets the first append pass, fails the second and writes from the third on.
    const size_t n = writes_++;
    return n < errors_.size() ? errors_[n] : HistoryFiles::write(file, bytes);
  }

 private:
  std::vector<int> errors_;
  size_t writes_ = 0;
};

// The command shell over a desktop where Notepad's edit field (UI Automation road) holds
// "Dear team, " with the caret at its end; Ctrl+V there inserts the clipboard's text at the
// caret. The user's clipboard holds two formats.
struct Desk {
  // Declared first, so the folder goes last, after the shell and its jobs that may still write the
  // history there.
  TempFolder data;
  std::optional<std::string> saved_data;
  // Before the shell: its end joins the jobs, whose last emits still land here.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "name payload"
  CommandShell shell;
  // A reference into the shell, so it must be declared after it. The tests move this clock by
  // hand; a job that sleeps on it stays asleep until then.
  FakeClock& clock = shell.clock;
  std::shared_ptr<SimDesktop> sim = std::make_shared<SimDesktop>();
  SimNodeId field = 0;
  // Where the next simulated paste goes in. The keyboard handler moves it along with the field's
  // own caret, in UTF-16 units.
  size_t caret = 0;
  const std::vector<platform::SimClipboard::Entry> user_clip = {{13, {'o', 0, 'k', 0, 0, 0}}, {7, {1, 2, 3}}};

  Desk() {
    // Kept so that the destructor can put the variable back: the environment belongs to the whole
    // process, and other tests read it too.
    if (const char* v = std::getenv("VESK_DATA_DIR")) saved_data = v;
    vesk::testing::set_env("VESK_DATA_DIR", data.path);
    *pending_card().lock_ignoring_poison() = std::nullopt;
    // The pending card was emptied just above because that slot is also shared by the process, and
    // a card left by an earlier test would lend its id to this one.
    sim->add_window(kNotepad, {.thread = kThread, .process = kProcess});
    // Unlike Notepad this window has its own thread and process, so moving to it changes all three
    // at once.
    sim->add_window(kOther, {.thread = 8, .process = 80});
    sim->set_thread(kThread, {.focus = kNotepadEdit});
    sim->set_thread(8, {.focus = 0x21});
    sim->set_process(kProcess, {.image_path = u"C:\\Windows\\notepad.exe"});
    sim->set_foreground(kNotepad);
    const SimNodeId root = sim->add_node({.control_type = {50033}});
    sim->set_root(root);
    SimNode node;
    node.control_type = {platform::kEditControlType};
    node.localized_type = {u"edit"};
    node.value_pattern = {true};
    node.text_pattern = {true};
    node.text = {u"Dear team, "};
    caret = node.text.value.size();
    node.caret = caret;
    field = sim->add_node(node, root);
    sim->set_focused(field);
    shell.app->state<platform::DesktopPorts>() = SimDesktop::ports(sim);
    shell.clipboard->user_copy(user_clip);
    shell.keyboard->on_batch([this](const std::vector<platform::KeyboardInput>& keys) {
      // A paste is recognised by V as the second key of the batch, after Ctrl. Other batches, such
      // as single key releases, leave the field alone.
      if (keys.size() < 2 || keys[1].vk != 0x56) return;
      std::u16string text = sim->text_of(field);
      // Read at the moment of the key press, as a real program would: if the delivery put its text
      // on the clipboard too late, or gave the user's back too early, the wrong text would land in
      // the field.
      const std::u16string clip = shell.clipboard->text().value_or(u"");
      text.insert(caret, clip);
      caret += clip.size();
      sim->set_text(field, text);
      sim->set_caret(field, caret);
    });
    shell.app->observe_emits([this](const shell::Emitted& e) {
      // Jobs emit from their own threads while the test reads the list, so both sides take the
      // lock.
      std::lock_guard<std::mutex> l(mutex);
      events.push_back(e.event + " " + e.payload);
      changed.notify_all();
    });
  }
  ~Desk() {
    // Every job and settle thread ends before the clock they sleep on goes.
    (void)drive([] { return saved_clipboard().settle_threads.load() == 0; });
    (void)drive([this] { return shell.app->state<DeliveryJobs>().running() == 0; }, 500ms);
    // The variable is put back only after the jobs have been waited for, since a running job might
    // otherwise write to the user's real folder.
    if (saved_data)
      vesk::testing::set_env("VESK_DATA_DIR", *saved_data);
    else
      vesk::testing::unset_env("VESK_DATA_DIR");
  }

  std::string deliver(const std::string& a) { return said(shell.call("dictation_deliver", a)); }
  json answer_of(const std::string& reply) {
    // The prefix "value " is six characters long. An error reply fails this check and shows its
    // text; the parse below is told not to throw, so the test goes on with a discarded value.
    EXPECT_EQ(reply.rfind("value ", 0), 0u) << reply;
    return json::parse(reply.substr(6), nullptr, false);
  }
  std::vector<std::string> all() {
    // Returns a copy, so callers can walk through it without the lock while jobs go on emitting.
    std::lock_guard<std::mutex> l(mutex);
    return events;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : all()) out.push_back(e.substr(0, e.find(' ')));
    return out;
  }
  // The last payload of the event as it was emitted (its keys in their order).
  std::optional<std::string> last(const std::string& name) {
    std::optional<std::string> out;
    for (auto& e : all())
      if (e.rfind(name + " ", 0) == 0) out = e.substr(name.size() + 1);
    return out;
  }
  // An event that never came parses as JSON null, so comparing its fields fails the check.
  json last_json(const std::string& name) { return json::parse(last(name).value_or("null")); }
  // Moves the clock on in steps while the threads sleep on it, until `done`.
  bool drive(const std::function<bool()>& done, Nanos step = 50ms) {
    return dictation::testing::drive_clock(clock, done, step);
  }
  bool learned() { return last("vesk://dictation-learned").has_value(); }
  std::vector<json> history() {
    std::vector<json> out;
    for (auto& line : lines_of(file_text(data.path / kHistoryFile))) out.push_back(json::parse(line));
    return out;
  }
  std::string field_text() { return utf8_from_utf16(sim->text_of(field)); }
};

// ---- The roads ----

TEST(Deliver, ATextFieldInFrontIsPastedAndWatched) {
  Desk d;
  // Released 1234 ms before the clock's present time, which is the waitMs expected below. The
  // clock stands still during the call, so the target and the paste take 0 ms.
  const std::string reply = d.deliver(args("hello new york", uint64_t(kNow - 1234)));
  EXPECT_EQ(reply,
            R"(value {"id":"h-1","outcome":"pasted","waitMs":1234,"targetMs":0,"pasteMs":0,"app":"notepad.exe","role":"edit",)"
            R"("why":null,"method":"field_paste","notAllowed":false,"historyError":null})");
  EXPECT_EQ(d.field_text(), "Dear team, hello new york");
  EXPECT_EQ(d.names(), std::vector<std::string>{}) << "no card, and the watch has only begun";
  EXPECT_GT(d.sim->live_objects(), 0u) << "the target is held through the watch";

  const auto lines = d.history();
  ASSERT_EQ(lines.size(), 2u);
  // The first line is stamped with the time of release, not of delivery. It names the program both
  // without and with its extension, while the answer has only the full name.
  EXPECT_EQ(lines[0], json({{"id", "h-1"}, {"at", format_at(uint64_t(kNow - 1234))}, {"said", "raw words"},
                            {"text", "hello new york"}, {"language", "en"}, {"app", "notepad"}, {"bundle", "notepad.exe"}}));
  EXPECT_EQ(lines[1]["outcome"], "pasted");
  // A successful paste leaves the key out of the history line, though the answer carries it as
  // null.
  EXPECT_FALSE(lines[1].contains("why"));

  // The job is asleep in its watch, so the clock must be driven through the whole of it. Nothing
  // edits the field, hence "unchanged".
  ASSERT_TRUE(d.drive([&] { return d.learned(); }, 500ms));
  const json learned = d.last_json("vesk://dictation-learned");
  EXPECT_EQ(learned["id"], "h-1");
  EXPECT_EQ(learned["outcome"], "unchanged");
  // The learned event is sent while the job is still running. Waiting for the count to reach zero
  // makes sure the target has been let go before the objects are counted.
  EXPECT_TRUE(d.drive([&] { return d.shell.app->state<DeliveryJobs>().running() == 0; }));
  EXPECT_EQ(d.sim->live_objects(), 0u) << "released once the watch ended";
  EXPECT_TRUE(d.sim->com_balanced());
}

TEST(Deliver, AJobNumberedAfterTheStopDoesNotWatch) {
  Desk d;
  // As a job that started before the quit and numbered itself after the stop's own number.
  d.shell.app->state<DeliveryJobs>().stop();
  asio::io_context io;
  // Nothing receives from this channel and `io` is never run: the test looks at the paste and the
  // watch, not at the answer.
  auto channel = std::make_shared<AnswerChannel>(io.get_executor(), 1);
  std::atomic<bool> done{false};
  // On a thread of its own, because deliver_text may sleep on the fake clock and this thread has
  // to move it.
  std::thread late([&] {
    deliver_text(*d.shell.app, "h-9", DeliverRequest{"hello", "raw words", "en", uint64_t(kNow), std::nullopt},
                 d.data.path, AnswerSender(channel));
    done = true;
  });
  // Driven until the job ends, however slowly a loaded machine runs it: a job that watched
  // sends what it learned before it ends.
  EXPECT_TRUE(d.drive([&] { return done.load(); })) << "the late job never ended";
  late.join();
  EXPECT_EQ(d.field_text(), "Dear team, hello") << "the paste itself still happened";
  EXPECT_FALSE(d.learned()) << "the late job watched the pasted text";
  EXPECT_EQ(d.sim->live_objects(), 0u);
}

struct Road {
  const char* name;
  std::function<void(Desk&)> script;
  std::string body;  // the keys after historyId in the answer, from "outcome" to "method"
  std::vector<std::string> events;
};

TEST(Deliver, EachRoadAnswersRecordsAndTells) {
  const std::vector<Road> roads = {
      {"nothing focused", [](Desk& d) { d.sim->set_foreground(0); },
       R"("outcome":"card","waitMs":0,"targetMs":0,"pasteMs":null,"app":null,"role":null,"why":"nothing has the focus","method":"none")",
       {"vesk://pill-card"}},
      {"a button has the focus",
       [](Desk& d) { d.sim->set_focused(d.sim->add_node({.control_type = {50000}, .localized_type = {u"button"}})); },
       "", {"vesk://pill-card"}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    Desk d;
    road.script(d);
    const std::string reply = d.deliver(args("hello", uint64_t(kNow)));
    const json a = d.answer_of(reply);
    // An empty body skips the comparison of the whole reply; the checks below still hold the road
    // to a card, with the same reason in the answer and in the history.
    if (!road.body.empty()) {
      EXPECT_EQ(reply, R"(value {"id":"h-1",)" + road.body + R"(,"notAllowed":false,"historyError":null})");
    }
    EXPECT_EQ(a["outcome"], "card");
    EXPECT_EQ(d.names(), road.events) << "told before the answer";
    EXPECT_EQ(d.last("vesk://pill-card"), R"({"id":"h-1","text":"hello"})");
    // The card's id is remembered, so that a later close or copy that carries no id can still be
    // tied to this delivery.
    EXPECT_EQ(*pending_card().lock_ignoring_poison(), "h-1");
    const auto lines = d.history();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["outcome"], "card");
    EXPECT_EQ(lines[1]["why"], a["why"]);
    EXPECT_EQ(d.field_text(), "Dear team, ");
    EXPECT_EQ(d.sim->live_objects(), 0u);
    d.clock.advance(60s);
    EXPECT_FALSE(d.learned()) << "no watch after a card";
  }
}

// Win is still held when the paste begins; while it waits the focus moves to another window.
TEST(Deliver, AFocusThatMovesBeforeThePasteSendsTheTextToTheCard) {
  Desk d;
  d.shell.keyboard->set_key_state(platform::kVkLWin, true);
  // The call blocks until the answer, so it runs on another thread while this one plays the user.
  auto reply = std::async(std::launch::async, [&] { return d.deliver(args("hello", uint64_t(kNow))); });
  // Once the job sleeps it has chosen its target and is waiting for the key. Moving the focus any
  // earlier could make it choose the other window instead.
  ASSERT_TRUE(d.clock.wait_for_sleepers(1));
  EXPECT_GT(d.sim->live_objects(), 0u);
  d.sim->set_foreground(kOther);
  d.shell.keyboard->set_key_state(platform::kVkLWin, false);
  // Both changes are made before the clock moves, so the job sees them together when it wakes. The
  // one wait of 25 ms is the pasteMs checked below.
  d.clock.advance(25ms);
  const json a = d.answer_of(reply.get());
  EXPECT_EQ(a["outcome"], "card");
  // The answer still names the method and the role that were tried, although the text ended up on
  // a card.
  EXPECT_EQ(a["method"], "field_paste");
  EXPECT_EQ(a["role"], "edit");
  EXPECT_EQ(a["pasteMs"], 25);
  EXPECT_EQ(a["why"], "the focus moved before the paste");
  EXPECT_EQ(d.sim->live_objects(), 0u) << "a target whose paste failed is released at once";
  EXPECT_EQ(d.names(), std::vector<std::string>{"vesk://pill-card"});
  EXPECT_EQ(d.history()[1]["why"], "the focus moved before the paste");
  // Whether or not the text ever reached the clipboard, both of the user's entries must be there
  // in the end.
  EXPECT_EQ(d.shell.clipboard->entries(), d.user_clip);
}

TEST(Deliver, HistoryFailuresTravelInTheAnswer) {
  {
    SCOPED_TRACE("no data folder");
    Desk d;
    // Both sources of the folder are taken away: the variable here and the application identifier
    // on the next line. With either left, the history would still find a place.
    vesk::testing::unset_env("VESK_DATA_DIR");
    d.shell.app->state<app::AppContext>().identifier.clear();
    const json a = d.answer_of(d.deliver(args("hello", uint64_t(kNow))));
    EXPECT_EQ(a["outcome"], "pasted");
    EXPECT_EQ(a["historyError"], "no local data folder: the application identifier is empty");
    EXPECT_FALSE(std::filesystem::exists(d.data.path / kHistoryFile));
    ASSERT_TRUE(d.drive([&] { return d.learned(); }, 500ms)) << "the watch still runs";
  }
  {
    SCOPED_TRACE("both appends fail");
    Desk d;
    *d.shell.app->state<History>().history_lock.lock_ignoring_poison() =
        std::make_shared<FailingWrites>(std::vector<int>{ENOSPC, EIO});
    // With nothing in front the delivery ends in a card, so no watch has to be driven to its end.
    d.sim->set_foreground(0);
    const json a = d.answer_of(d.deliver(args("hello", uint64_t(kNow))));
    // Each append fails with a different error, which shows that the answer reports the first one.
    EXPECT_EQ(a["historyError"], "history write: " + std::string(std::strerror(ENOSPC)));
  }
  {
    SCOPED_TRACE("only the outcome append fails");
    Desk d;
    *d.shell.app->state<History>().history_lock.lock_ignoring_poison() =
        std::make_shared<FailingWrites>(std::vector<int>{0, EIO});
    // The first result is 0, which counts as a success, so the error in the answer can only come
    // from the second append.
    d.sim->set_foreground(0);
    const json a = d.answer_of(d.deliver(args("hello", uint64_t(kNow))));
    EXPECT_EQ(a["historyError"], "history write: " + std::string(std::strerror(EIO)));
  }
}

TEST(Deliver, TheIdAndTheWait) {
  Desk d;
  d.sim->set_foreground(0);
  const std::regex made("^[0-9]+-[0-9a-f]{4}$");
  // A missing historyId and one that is null must both lead to an id made here: the wall time in
  // milliseconds, a hyphen and four hex digits.
  for (const std::string& given : {std::string(), std::string("null")}) {
    SCOPED_TRACE(given);
    {
      std::lock_guard<std::mutex> l(d.mutex);
      // Cleared so that the card found below belongs to this round and not to the one before.
      d.events.clear();
    }
    // The release lies 5 s in the future. Subtracting it from the present time as unsigned numbers
    // would wrap to a huge wait; the answer must say 0.
    const json a = d.answer_of(d.deliver(args("x", uint64_t(kNow + 5000), given)));
    const std::string id = a["id"];
    EXPECT_TRUE(std::regex_match(id, made)) << id;
    EXPECT_EQ(id.substr(0, id.find('-')), std::to_string(kNow));
    EXPECT_EQ(a["waitMs"], 0) << "released later than the clock reads";
    // Both rounds write to the same file, so only its last two lines belong to this delivery.
    const auto lines = d.history();
    EXPECT_EQ(lines[lines.size() - 2]["id"], id);
    EXPECT_EQ(lines.back()["id"], id);
    EXPECT_EQ(d.last_json("vesk://pill-card")["id"], id);
  }
  const json a = d.answer_of(d.deliver(args("x", uint64_t(kNow), R"("given id")")));
  EXPECT_EQ(a["id"], "given id") << "used as it came";
  EXPECT_EQ(d.deliver(R"({"text":"x","said":"x","language":"en","releasedAt":-1})"),
            "error invalid args `releasedAt` for command `dictation_deliver`: invalid value: integer, expected u64");
  // Only the start is compared: it names the argument at fault, and the wording after it is left
  // open.
  EXPECT_EQ(d.deliver(R"({"said":"x","language":"en","releasedAt":1})").rfind("error invalid args `text`", 0), 0u);
  EXPECT_EQ(said(d.shell.call("dictation_quote", R"({"on":true})")), "value false");
  EXPECT_EQ(said(d.shell.call("dictation_quote", R"({"on":"yes"})")).rfind("error invalid args `on`", 0), 0u);
}

// The page reloads before the answer: the records are written and the watch still reports.
TEST(Deliver, APageThatStopsWaitingChangesNothing) {
  Desk d;
  // Swallows whatever answer comes, as a page that has gone would.
  shell::Responder gone([](shell::Answer) {});
  // Win still held keeps the job before its answer until the page is gone.
  d.shell.keyboard->set_key_state(platform::kVkLWin, true);
  ASSERT_TRUE(app::dispatch_command(*d.shell.app, "dictation_deliver", args("hello", uint64_t(kNow)), "main", gone));
  // The job must be asleep before the run time is shut down, or it might not have started at all.
  ASSERT_TRUE(d.clock.wait_for_sleepers(1));
  // The task is dropped with the run time's workers: nobody waits on the channel any more.
  d.shell.runtime().shutdown();
  d.shell.keyboard->set_key_state(platform::kVkLWin, false);
  // The steps carry the job through its wait for the key, the paste and the entire watch, though
  // nobody is left to take its answer.
  ASSERT_TRUE(d.drive([&] { return d.learned(); }, 500ms));
  EXPECT_EQ(d.history().size(), 2u);
  EXPECT_EQ(d.field_text(), "Dear team, hello");
}

TEST(Deliver, AJobThatBreaksClosesTheChannel) {
  Desk d;
  // The exception ends the job before it has answered. Its sender goes with it, and the closed
  // channel turns into an error reply instead of leaving the page waiting; the target must be
  // released on this way out too.
  d.shell.keyboard->on_batch([](const auto&) { throw std::runtime_error("the keyboard broke"); });
  EXPECT_EQ(d.deliver(args("hello", uint64_t(kNow))), "error deliver thread: channel closed");
  EXPECT_EQ(d.sim->live_objects(), 0u);
}

// ---- The card's outcomes ----

TEST(PillOutcome, ThePendingCard) {
  Desk d;
  auto outcome = [&](const std::string& what, std::optional<std::string> id) {
    // The last argument is the caller's own failure; without one, the error sent is whatever goes
    // wrong while recording, or null.
    record_pill_outcome(*d.shell.app, what, id, std::nullopt);
    return d.last("vesk://dictation-after");
  };
  *pending_card().lock_ignoring_poison() = "c-2";
  // A close without an id takes that of the pending card and empties the slot, so the second close
  // below has no id left to use.
  EXPECT_EQ(outcome("closed", std::nullopt), R"({"id":"c-2","outcome":"closed","error":null})");
  EXPECT_EQ(*pending_card().lock_ignoring_poison(), std::nullopt);
  EXPECT_EQ(outcome("closed", std::nullopt), R"({"id":null,"outcome":"closed","error":null})");
  // An older card's copy leaves the newer one pending; its own id empties the slot.
  *pending_card().lock_ignoring_poison() = "c-3";
  EXPECT_EQ(outcome("copied", "c-1"), R"({"id":"c-1","outcome":"copied","error":null})");
  EXPECT_EQ(*pending_card().lock_ignoring_poison(), "c-3");
  EXPECT_EQ(outcome("copied", "c-3"), R"({"id":"c-3","outcome":"copied","error":null})");
  EXPECT_EQ(*pending_card().lock_ignoring_poison(), std::nullopt);
  // A failure the caller has goes first; the record never has a why.
  record_pill_outcome(*d.shell.app, "copy-failed", "c-4", "the clipboard refused the copy");
  EXPECT_EQ(d.last("vesk://dictation-after"),
            R"({"id":"c-4","outcome":"copy-failed","error":"the clipboard refused the copy"})");
  const auto lines = d.history();
  // The four are c-2, c-1, c-3 and c-4. The close that found no id told the page but left no line
  // behind.
  ASSERT_EQ(lines.size(), 4u) << "nothing written without an id";
  EXPECT_EQ(lines[0]["id"], "c-2");
  EXPECT_EQ(lines[3], json({{"id", "c-4"}, {"at", format_at(uint64_t(kNow))}, {"outcome", "copy-failed"}}));
  // Without a data folder the folder's text is the error.
  vesk::testing::unset_env("VESK_DATA_DIR");
  // The variable alone isn't enough, since the identifier would still lead to a folder. The event
  // must go out even when the record can't be written.
  d.shell.app->state<app::AppContext>().identifier.clear();
  EXPECT_EQ(outcome("closed", "c-5"),
            R"({"id":"c-5","outcome":"closed","error":"no local data folder: the application identifier is empty"})");
}

TEST(PillOutcome, TheCopyPayloads) {
  struct Row {
    const char* payload;
    std::function<void(Desk&)> script;
    // Columns count from 1 and point to where the trouble starts: in the duplicate case the second
    // "text" key opens at column 23, and in the trailing case the stray x stands at 24. An
    // unreadable payload gives a null id, even if its id came before the fault, because no card is
    // pending here.
    std::string after;
    std::optional<std::u16string> clipboard;  // none: the user's two formats are left
  } rows[] = {
      {R"({"id":"a1","text":"hello"})", nullptr, R"({"id":"a1","outcome":"copied","error":null})", u"hello"},
      {R"({"id":"a1","text":""})", nullptr, R"({"id":"a1","outcome":"copied","error":null})", u""},
      {R"({"id":"a1"})", nullptr, R"({"id":"a1","outcome":"copy-failed","error":"pill-copy carried no text"})", {}},
      {R"({"id":"a1","text":null,"other":5})", nullptr,
       R"({"id":"a1","outcome":"copy-failed","error":"pill-copy carried no text"})", {}},
      {"not json", nullptr,
       R"({"id":null,"outcome":"copy-failed","error":"pill-copy payload: expected a value at line 1 column 1"})", {}},
      {R"({"id":"a1","text":"x","text":"y"})", nullptr,
       R"({"id":null,"outcome":"copy-failed","error":"pill-copy payload: duplicate field `text` at line 1 column 23"})", {}},
      {R"({"id":"a1","text":"x"} x)", nullptr,
       R"({"id":null,"outcome":"copy-failed","error":"pill-copy payload: trailing characters at line 1 column 24"})", {}},
      {R"({"id":7,"text":"x"})", nullptr,
       R"({"id":null,"outcome":"copy-failed","error":"pill-copy payload: invalid type for `id`: expected a text or null at line 1 column 7"})",
       {}},
      {R"({"id":"a1","text":"hello"})", [](Desk& d) { d.shell.clipboard->hold_by_other(60'000); },
       R"({"id":"a1","outcome":"copy-failed","error":"the clipboard refused the copy"})", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    Desk d;
    // The copy is called on this thread, so if it waits for a clipboard held by another program,
    // the clock has to move by itself.
    d.clock.set_auto_advance(true);
    if (row.script) row.script(d);
    windows::on_pill_copy(*d.shell.app, row.payload);
    EXPECT_EQ(d.last("vesk://dictation-after"), row.after);
    // An empty text is a valid copy and differs from no value at all: u"" expects an empty
    // clipboard text, {} expects the user's entries untouched.
    if (row.clipboard) {
      EXPECT_EQ(d.shell.clipboard->text(), row.clipboard);
      EXPECT_FALSE(d.shell.clipboard->excluded_from_history()) << "an ordinary entry, kept in the history";
    } else {
      EXPECT_EQ(d.shell.clipboard->entries(), d.user_clip);
    }
  }
}

TEST(PillOutcome, AClosedCard) {
  Desk d;
  *pending_card().lock_ignoring_poison() = "c-9";
  windows::on_pill_card_closed(*d.shell.app, R"({"id":"a1","text":"x"})");
  EXPECT_EQ(d.last("vesk://dictation-after"), R"({"id":"a1","outcome":"closed","error":null})");
  // The repeated key makes the payload unreadable, so neither a1 nor a2 is taken. That c-9 is
  // still there to be used also shows that closing a1 left the newer card pending.
  windows::on_pill_card_closed(*d.shell.app, R"({"id":"a1","id":"a2"})");
  EXPECT_EQ(d.last("vesk://dictation-after"), R"({"id":"c-9","outcome":"closed","error":null})")
      << "an unreadable close has no id: the pending card's is used";
}

TEST(PillActions, RecordShowsTheMainWindowThenTellsIt) {
  Desk d;
  shell::WindowConfig config;
  config.label = "main";
  auto main = d.shell.app->create_window(config);
  ASSERT_TRUE(main);
  // Minimized first, so that the facts below prove the command restored the window and didn't
  // merely find it open.
  ASSERT_TRUE((*main)->minimize());
  EXPECT_EQ(said(d.shell.call("pill_record")), "value null");
  auto facts = d.shell.host->headless_window("main")->facts();
  EXPECT_TRUE(facts.visible);
  EXPECT_FALSE(facts.minimized);
  EXPECT_TRUE(facts.focused);
  // A copy taken before pill_open runs; its size is what the final check compares with.
  const auto emitted = d.shell.app->emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back().event, "vesk://tray");
  EXPECT_EQ(emitted.back().payload, R"("record")");
  // The event is addressed to the main window alone, so the pill that asked for it doesn't hear it
  // back.
  EXPECT_FALSE(emitted.back().target.reaches("pill"));
  EXPECT_TRUE(emitted.back().target.reaches("main"));
  ASSERT_TRUE((*main)->minimize());
  EXPECT_EQ(said(d.shell.call("pill_open")), "value null");
  EXPECT_FALSE(d.shell.host->headless_window("main")->facts().minimized);
  EXPECT_EQ(d.shell.app->emitted().size(), emitted.size()) << "pill_open tells nothing";
}

}  // namespace
}  // namespace vesk::dictation
