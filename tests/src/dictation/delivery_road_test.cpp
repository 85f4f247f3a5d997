// A dictation's delivery end to end through the program's own start: the headless host with
// its loop on a thread of its own, the fake clock, a simulated Notepad whose field takes the
// paste, the user's clipboard put back, the history, the correction the user makes during the
// watch, and then the card road through the pill page's events.
#include <gtest/gtest.h>

#include "tests/system_kit.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "common/diag.h"
#include "common/unicode.h"
#include "platform/automation/sim_desktop.h"
#include "platform/clipboard/sim_clipboard.h"
#include "platform/input/sim_input.h"
#include "src/dictation/history.h"
#include "tests/src/dictation/drive_clock.h"
#include "tests/src/dictation/temp_history.h"
#include "tests/src/headless_start.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using platform::SimDesktop;
using platform::SimNode;
using platform::SimNodeId;

// These ids only tie the fakes together: the window is registered under this thread and process,
// and the simulated desktop later reports its null sends by the same handle.
constexpr platform::WindowHandle kNotepad = 0x10;
constexpr uint32_t kThread = 7;
constexpr uint32_t kProcess = 70;

// The clock is declared first because the clipboard and the keyboard take it when they are built.
// The loop's thread uses these members through `this`, so the destructor joins it before any
// member goes.
struct ProgramRun {
  FakeClock clock;
  testing::PrivateDataDir data{"vesk-delivery-road"};
  std::shared_ptr<SimDesktop> sim = std::make_shared<SimDesktop>();
  std::shared_ptr<platform::SimClipboard> clipboard = std::make_shared<platform::SimClipboard>(clock);
  std::shared_ptr<platform::SimInput> keyboard = std::make_shared<platform::SimInput>(clock);
  // Borrowed: the program owns the backend through the unique_ptr that the factory returns.
  shell::HeadlessBackend* host = nullptr;
  std::promise<shell::App*> started;
  std::thread loop;
  // Atomic, since the loop's thread writes it while the destructor's thread polls it.
  std::atomic<bool> ended{false};
  shell::App* app = nullptr;
  SimNodeId field = 0;
  // Counted in UTF-16 units: 11 after "Dear team, ", and 25 once the 14 units of "hello new york"
  // are pasted.
  size_t caret = 0;
  // Guards `events`, which the emit observer fills while the test's thread reads it through
  // last().
  std::mutex mutex;
  std::vector<std::string> events;

  ProgramRun() {
    sim->add_window(kNotepad, {.thread = kThread, .process = kProcess});
    sim->set_thread(kThread, {.focus = 0x11});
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
    // Ctrl+V: the field takes the clipboard's text at the caret.
    keyboard->on_batch([this](const std::vector<platform::KeyboardInput>& keys) {
      // The paste is known by its second key, V (0x56) after Ctrl; a batch of one key or none is
      // passed over.
      if (keys.size() < 2 || keys[1].vk != 0x56) return;
      std::u16string text = sim->text_of(field);
      // A clipboard without text pastes as an empty string, which leaves the field and the caret
      // as they were.
      const std::u16string clip = clipboard->text().value_or(u"");
      text.insert(caret, clip);
      caret += clip.size();
      sim->set_text(field, text);
      sim->set_caret(field, caret);
    });

    StartDeps deps = testing::headless_start_deps(clock);
    deps.desktop = std::make_shared<platform::DesktopPorts>(SimDesktop::ports(sim));
    deps.clipboard = clipboard;
    deps.keyboard = keyboard;
    deps.backend = [this] {
      auto backend = std::make_unique<shell::HeadlessBackend>();
      // The plain pointer is taken before the unique_ptr leaves, so the test can still read the
      // host's deliveries.
      host = backend.get();
      return backend;
    };
    deps.before_loop = [this](shell::App& a) {
      // The observer goes in before the loop starts, so events from its first turn on are
      // recorded. Event and payload are joined by one space, and last() takes them apart by it.
      a.observe_emits([this](const shell::Emitted& e) {
        std::lock_guard<std::mutex> l(mutex);
        events.push_back(e.event + " " + e.payload);
      });
      // A task on the loop keeps the promise, not this hook, so the constructor wakes only when
      // the loop is already running tasks.
      a.run_on_main([this, &a] { started.set_value(&a); });
    };
    // The thread holds its own copy of the dependencies, because the constructor's local is gone
    // while the loop still runs.
    loop = std::thread([this, deps]() mutable {
      (void)run(deps);
      ended = true;
    });
    app = started.get_future().get();
  }
  ~ProgramRun() {
    // The loop's end joins the delivery jobs: a watch still asleep on the clock needs it moved.
    app->run_on_main([a = app] { a->request_exit(0); });
    (void)drive([this] { return ended.load(); }, 500ms);
    loop.join();
  }

  // Runs `f` on the loop's thread, as the pages' messages run, and waits for it.
  void on_main(std::function<void()> f) {
    // Shared because a promise cannot be copied while the task that holds it may be; it also stays
    // alive if the waiter returns while set_value is still finishing.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    app->run_on_main([f, done] {
      f();
      done->set_value();
    });
    finished.wait();
  }
  // A page's call from `window`.
  std::string call(const std::string& window, const std::string& command, const std::string& args) {
    // on_main waits only for invoke to return, and the answer may come later from a job, so the
    // responder shares the promise instead of pointing into this frame.
    auto answer = std::make_shared<std::promise<std::string>>();
    auto said = answer->get_future();
    on_main([&] {
      app->invoke(window, command, args, shell::Responder([answer](shell::Answer a) {
                    // Both prefixes are six characters long, which is why the test cuts the JSON
                    // out with substr(6).
                    answer->set_value((a.kind == shell::Answer::Kind::Error ? "error " : "value ") + a.text);
                  }));
    });
    // This is real time, and nothing moves the fake clock meanwhile: a command that had to sleep
    // on it before answering would end here as "no answer".
    if (said.wait_for(60s) != std::future_status::ready) return "no answer";
    return said.get();
  }
  // Later matches overwrite earlier ones, so the newest payload wins. The space after the name
  // keeps a longer event name with the same beginning from matching.
  std::optional<std::string> last(const std::string& name) {
    std::lock_guard<std::mutex> l(mutex);
    std::optional<std::string> out;
    for (auto& e : events)
      if (e.rfind(name + " ", 0) == 0) out = e.substr(name.size() + 1);
    return out;
  }
  bool drive(const std::function<bool()>& done, Nanos step = 50ms) {
    return dictation::testing::drive_clock(clock, done, step);
  }
};

TEST(DeliveryRoad, PastedWatchedThenTheCardCopied) {
  DiagCapture diag;
  std::vector<platform::SimClipboard::Entry> users = {{13, {'o', 0, 'k', 0, 0, 0}}, {7, {1, 2, 3}}};
  {
    // The program ends with this block, so the log lines read after it include those written while
    // it shuts down.
    ProgramRun r;
    r.clipboard->user_copy(users);
    const std::string answer = r.call("main", "dictation_deliver",
                                      R"({"text":"hello new york","said":"hello new york","language":"en","releasedAt":1799999999000})");
    ASSERT_EQ(answer.rfind(R"(value {"id":")", 0), 0u) << answer;
    const json outcome = json::parse(answer.substr(6));
    EXPECT_EQ(outcome["outcome"], "pasted");
    EXPECT_EQ(outcome["app"], "notepad.exe");
    // The wait is counted from releasedAt: 1799999999000 plus 1000 ms is 1800000000000.
    EXPECT_EQ(outcome["waitMs"], 1000);
    EXPECT_EQ(utf8_from_utf16(r.sim->text_of(r.field)), "Dear team, hello new york");
    using platform::KeyboardInput;
    // Exactly one batch: Ctrl down, V down, V up, Ctrl up, with 2 as the key-up flag. A second
    // paste would add a batch and fail.
    EXPECT_EQ(r.keyboard->sent_batches(),
              (std::vector<std::vector<KeyboardInput>>{{{0x11, 0, 0}, {0x56, 0, 0}, {0x56, 0, 2}, {0x11, 0, 2}}}));
    EXPECT_TRUE(r.clipboard->excluded_from_history()) << "the paste's text stays out of the clipboard's history";

    // 700 ms, then six answers 50 ms apart: the user's clipboard comes back as it was.
    const Nanos pasted_at = r.clock.instant();
    ASSERT_TRUE(r.drive([&] { return r.clipboard->entries() == users; }, 10ms));
    // Six answers have five gaps between them, so 700 + 5 × 50 = 950 ms is the earliest moment.
    // The 10 ms steps keep the measurement close.
    EXPECT_GE(r.clock.instant() - pasted_at, 950ms);
    EXPECT_EQ(r.sim->null_sends(), std::vector<platform::WindowHandle>(6, kNotepad));

    const auto lines = dictation::testing::lines_of(dictation::testing::file_text(r.data.path / dictation::kHistoryFile));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0])["text"], "hello new york");
    EXPECT_EQ(json::parse(lines[1])["outcome"], "pasted");
    EXPECT_EQ(json::parse(lines[1])["id"], outcome["id"]);

    // The first read found the paste; while the watch waits to read again (its first 3 s
    // pause has begun) the user corrects.
    const auto rereads = [&] {
      const auto sleeps = r.clock.sleeps();
      return std::count(sleeps.begin(), sleeps.end(), Nanos(3000ms));
    };
    // The count so far is the baseline, so only a 3 s sleep that begins after this point lets the
    // test go on.
    const auto rereads_before = rereads();
    // Small steps stop the clock soon after the pause begins, so the edit lands between two reads
    // and not after the second.
    ASSERT_TRUE(r.drive([&] { return rereads() > rereads_before; }, 10ms));
    r.sim->set_text(r.field, u"Dear team, hello NewYork");
    ASSERT_TRUE(r.drive([&] { return r.last("vesk://dictation-learned").has_value(); }, 500ms));
    const json learned = json::parse(*r.last("vesk://dictation-learned"));
    EXPECT_EQ(learned["id"], outcome["id"]);
    EXPECT_EQ(learned["outcome"], "learned");
    // Only the words that changed form the pair; "hello" stands in both texts and is left out.
    EXPECT_EQ(learned["pairs"], json::parse(R"([{"heard":"new york","written":"NewYork"}])"));

    // The card road: nothing in front; the pill is built and its page listens.
    r.sim->set_foreground(0);
    ASSERT_EQ(r.call("main", "pill_shown", R"({"on":true})"), "value true");
    ASSERT_TRUE(r.app->window("pill"));
    r.on_main([&] { (void)r.app->listen_from_page("pill", "vesk://pill-card", shell::EventTarget::any(), 41); });
    const std::string card = r.call("main", "dictation_deliver",
                                    R"({"text":"call me later","said":"call me later","language":"en","releasedAt":1800000000000,"historyId":"c-1"})");
    EXPECT_NE(card.find(R"("outcome":"card")"), std::string::npos) << card;
    bool reached = false;
    for (auto& [window, message] : r.host->deliveries())
      reached |= window == "pill" && message.find(R"({"id":"c-1","text":"call me later"})") != std::string::npos;
    EXPECT_TRUE(reached);
    bool emitted = false;
    r.on_main([&] {
      emitted = bool(r.app->emit_from("vesk://pill-copy", R"({"id":"c-1","text":"call me later"})",
                                      shell::EventTarget::any(), "pill"));
    });
    ASSERT_TRUE(emitted);
    EXPECT_EQ(r.clipboard->text(), u"call me later");
    // Unlike the paste, a copy the user asks for stays visible to the clipboard's history.
    EXPECT_FALSE(r.clipboard->excluded_from_history());
    EXPECT_EQ(r.last("vesk://dictation-after"), R"({"id":"c-1","outcome":"copied","error":null})");
    const auto after = dictation::testing::lines_of(dictation::testing::file_text(r.data.path / dictation::kHistoryFile));
    ASSERT_EQ(after.size(), 5u);
    // Index 4 is the last of the five lines, so the copy is recorded after everything else.
    EXPECT_EQ(json::parse(after[4])["outcome"], "copied");
  }
  // Dictated text must not reach the diagnostics, on the paste road or on the card road.
  for (const std::string& line : diag.lines()) {
    EXPECT_EQ(line.find("new york"), std::string::npos) << line;
    EXPECT_EQ(line.find("call me later"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vesk::app
