// The watch over a field after a paste, on a simulated desktop and a fake clock: when it reads,
// what ends it, which verdict it reports with which counts, that each read of the field gives
// back what it took, and the payload's shape.
#include "src/dictation/correction_watch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/automation/sim_desktop.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::SimDesktop;
using platform::SimNode;
using platform::SimNodeId;
using platform::WinFailure;

const WinFailure kFailed{0x80004005, "Unspecified error"};
constexpr platform::WindowHandle kMail = 0x10;
constexpr platform::WindowHandle kMailEdit = 0x11;
constexpr platform::WindowHandle kOther = 0x20;
constexpr uint32_t kMailThread = 7;
constexpr uint32_t kMailProcess = 70;

// The fake clock, with the user's doings scripted at times since the watch began: after the
// watch's sleep that reaches them, or in the middle of the next read of the field (the read
// looks at the clock when it starts; nothing else in the watch does).
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(FakeClock& fake) : fake_(fake) {}

  // Script times count from this call. run() makes it after probing the focus, and the probe is
  // given the plain fake clock, so no scripted event can fire before the watch has started.
  void begin() { start_ = fake_.instant(); }
  void at(Nanos when, std::function<void()> act) { events_.push_back({when, false, std::move(act)}); }
  void in_read_at(Nanos when, std::function<void()> act) { events_.push_back({when, true, std::move(act)}); }

  Nanos instant() const override {
    // The in-read events run before the time is returned, so the desktop changes after the watch
    // has checked the focus for this round but before the read takes anything from the field.
    fire(true);
    return fake_.instant();
  }
  Nanos unbiased() const override { return fake_.unbiased(); }
  int64_t perf_counter_100ns() const override { return fake_.perf_counter_100ns(); }
  int64_t wall_unix_ms() const override { return fake_.wall_unix_ms(); }
  void sleep_for(Nanos d) override {
    // Time moves first, then the events it has reached run inside the same sleep, so the watch
    // wakes to a desktop that has already changed. With sleeps ending at 1500 and 4500 ms, an
    // event set for 3000 ms runs at 4500 ms.
    fake_.sleep_for(d);
    fire(false);
  }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Nanos deadline,
                  const std::function<bool()>& done) override {
    return fake_.wait_until(lock, cv, deadline, done);
  }

 private:
  struct Event {
    Nanos when;
    bool in_read;
    std::function<void()> act;
    bool done = false;
  };
  void fire(bool in_read) const {
    // Asks the wrapped clock directly: this class's own instant() calls fire() again and would
    // recurse without end.
    const Nanos now = fake_.instant() - start_;
    for (Event& e : events_) {
      if (e.done || e.in_read != in_read || e.when > now) continue;
      // Marked before the call, so an event cannot run twice even if its action reads this clock.
      // An action must not script further events, since growing the vector could move its storage
      // while the loop holds a reference into it.
      e.done = true;
      e.act();
    }
  }

  FakeClock& fake_;
  Nanos start_{};
  mutable std::vector<Event> events_;
};

// Mail in front, its message field focused (an Edit with Value and Text patterns) below the
// desktop; the paste has just put `pasted` there.
struct Watch {
  // Declared first because the desktop keeps a pointer to it and the scripted clock a reference;
  // members are built in this order and destroyed in the reverse one.
  FakeClock fake;
  std::shared_ptr<SimDesktop> sim = std::make_shared<SimDesktop>(&fake);
  platform::DesktopPorts ports = SimDesktop::ports(sim);
  ScriptedClock clock{fake};
  SimNode node;
  SimNodeId field = 0;
  uint64_t generation = 0;

  Watch(std::u16string text, size_t caret) {
    // The watch runs on the test's own thread, so nobody else could move the clock on: a sleep has
    // to advance it by itself and return.
    fake.set_auto_advance(true);
    sim->set_foreground(kMail);
    sim->add_window(kMail, {.thread = kMailThread, .process = kMailProcess});
    // The other window has the same thread and process as the mail window, so move_focus() changes
    // nothing but which window is in front.
    sim->add_window(kOther, {.thread = kMailThread, .process = kMailProcess});
    sim->set_thread(kMailThread, {.focus = kMailEdit});
    sim->set_process(kMailProcess, {.image_path = u"C:\\Program Files\\Mail\\mail.exe"});
    const SimNodeId root = sim->add_node({.control_type = {50033}});
    sim->set_root(root);
    const SimNodeId window = sim->add_node({.control_type = {50032}}, root);
    node.control_type = {platform::kEditControlType};
    node.localized_type = {u"edit"};
    node.value_pattern = {true};
    node.text_pattern = {true};
    node.text = {std::move(text)};
    node.caret = caret;
    field = sim->add_node(node, window);
    sim->set_focused(field);
    // Takes the next delivery number as this watch's own. The counter is shared by the whole
    // process and never reset here, so a test ends the watch by raising it once more, whatever its
    // value is.
    generation = delivery_generation.fetch_add(1, std::memory_order_seq_cst) + 1;
  }

  void type(std::u16string text) { sim->set_text(field, std::move(text)); }
  void fail_reads() {
    // Starts from the node as first built, but with the field's present text, so the only news for
    // the watch is the failure and not an edit being undone.
    SimNode failing = node;
    failing.text = {sim->text_of(field), kFailed};
    sim->set_node(field, failing);
  }
  void move_focus() { sim->set_foreground(kOther); }

  LearnResult run(const std::string& pasted) {
    LearnResult result;
    {
      // The target lives in this inner scope, so what it holds is given back before the two checks
      // below count the live objects.
      auto target = probe_focus(ports, fake, std::string("mail.exe"));
      EXPECT_TRUE(target);
      if (!target) return result;
      clock.begin();
      // Sleeps recorded before the watch are cut off, which leaves in `sleeps` the watch's own
      // rhythm.
      const size_t before = fake.sleeps().size();
      result = watch_correction(ports, clock, "d-1", pasted, generation, *target);
      const auto all = fake.sleeps();
      sleeps.assign(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    }
    EXPECT_EQ(sim->live_objects(), 0u);
    EXPECT_TRUE(sim->com_balanced());
    return result;
  }
  std::vector<Nanos> sleeps;
};

std::u16string repeated(std::u16string_view piece, size_t times) {
  std::u16string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// The id is the one run() passes to the watch. `reads` counts the re-reads that gave a verdict,
// not the first read, and `answer_ms` is the time of the verdict reported, or of the end if there
// was none.
LearnResult result(std::string outcome, uint32_t reads, uint64_t answer_ms, std::vector<LearnedPair> pairs = {}) {
  return {"d-1", std::move(outcome), std::move(pairs), reads, answer_ms};
}

TEST(WatchCorrection, UnchangedFifteenTimesThreeSecondsApart) {
  Watch w(u"call me later", 13);
  // The first read at 1500 ms only sets what later ones are compared with. Fifteen re-reads
  // follow, so the last verdict falls at 1500 + 15 * 3000 = 46500 ms.
  EXPECT_EQ(w.run("call me later"), result("unchanged", 15, 46500));
  std::vector<Nanos> expected{1500ms};
  expected.insert(expected.end(), 15, 3000ms);
  EXPECT_EQ(w.sleeps, expected);
}

TEST(WatchCorrection, Timeline) {
  const std::u16string met = u"Notes: I met jason today.";
  const std::u16string corrected = u"Notes: I met Jayson today.";
  const std::vector<LearnedPair> jayson = {{"jason", "Jayson"}};
  struct Row {
    const char* name;
    std::function<void(Watch&)> script;
    LearnResult expected;
  };
  // Reads fall at 1500, 4500, 7500, 10500 ms and so on. An edit scripted at 3000 ms is therefore
  // seen by the first re-read, and an event at 7500 ms takes effect just before the second.
  const Row rows[] = {
      {"a newer delivery before the first read", [](Watch& w) { w.clock.at(1500ms, [] { ++delivery_generation; }); },
       result("next", 0, 1500)},
      {"the focus moved before the first read", [](Watch& w) { w.clock.at(1500ms, [&w] { w.move_focus(); }); },
       result("moved", 0, 1500)},
      {"the first read fails", [](Watch& w) { w.clock.at(1500ms, [&w] { w.fail_reads(); }); },
       result("unreadable", 0, 1500)},
      {"the focus lost during the first read", [](Watch& w) { w.clock.in_read_at(1500ms, [&w] { w.move_focus(); }); },
       result("unreadable", 0, 1500)},
      {"the pasted text is gone at the first read", [](Watch& w) { w.clock.at(1500ms, [&w] { w.type(u"Notes: "); }); },
       result("not-found", 0, 1500)},
      {"the user's edit at 7.5 s", [&](Watch& w) { w.clock.at(7500ms, [&w, &corrected] { w.type(corrected); }); },
       result("learned", 15, 46500, jayson)},
      {"the focus moves after 2 verdicts: the last verdict",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         // The move is noticed before the third re-read begins, so the count stays at the two made
         // at 4500 and 7500 ms and the answer keeps the time of the second.
         w.clock.at(10500ms, [&w] { w.move_focus(); });
       },
       result("learned", 2, 7500, jayson)},
      {"a newer delivery after 2 verdicts: the last verdict",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         w.clock.at(10500ms, [] { ++delivery_generation; });
       },
       result("learned", 2, 7500, jayson)},
      {"the focus lost during a re-read: not counted",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         w.clock.in_read_at(7500ms, [&w] { w.move_focus(); });
       },
       result("learned", 1, 4500, jayson)},
      {"a re-read that fails ends the watch",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         w.clock.at(7500ms, [&w] { w.fail_reads(); });
       },
       result("learned", 1, 4500, jayson)},
      {"a lost verdict keeps the one before",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         // Changing "Notes" to "Note" alters the text before the paste, so its place can't be
         // found again. The re-read still counts, giving 2, while the time stays at the last
         // usable verdict, 4500 ms.
         w.clock.at(7500ms, [&w] { w.type(u"Note: I met Jayson today."); });
       },
       result("learned", 2, 4500, jayson)},
      {"the pasted words deleted: lost, the one before kept",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         w.clock.at(7500ms, [&w] { w.type(u"Notes: ."); });
       },
       result("learned", 2, 4500, jayson)},
      {"the last verdict wins, not the best",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         w.clock.at(7500ms, [&w, &met] { w.type(met); });
       },
       result("unchanged", 15, 46500)},
      {"the field grows past 20,000 characters at a re-read: counted, then ended",
       [&](Watch& w) {
         w.clock.at(3000ms, [&w, &corrected] { w.type(corrected); });
         // The corrected text has 26 characters, so the field now holds 20,026. The read itself
         // succeeds and is counted, but it brings no new verdict.
         w.clock.at(7500ms, [&w, &corrected] { w.type(corrected + repeated(u"x", 20000)); });
       },
       result("learned", 2, 4500, jayson)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Watch w(met, 24);  // the caret just after "today"
    row.script(w);
    EXPECT_EQ(w.run("I met jason today"), row.expected);
  }
}

TEST(WatchCorrection, TwentyThousandCharactersAreComparedOneMoreAreTooLong) {
  // Astral characters: the limit counts characters, not UTF-16 units.
  const std::u16string grin = u"\U0001F600";
  for (const size_t chars : {20000u, 20001u}) {
    SCOPED_TRACE(chars);
    // "call me later" has 13 characters, so 19,987 or 19,988 emoji fill up the rest. Each takes
    // two UTF-16 units, so even the accepted text is 39,987 units long and would fail a limit that
    // counted units.
    std::u16string text = repeated(grin, chars - 13) + u"call me later";
    Watch w(text, text.size());
    // Ends the watch after one re-read; the full fifteen would add nothing to a test of the limit.
    w.clock.at(7500ms, [&w] { w.move_focus(); });
    EXPECT_EQ(w.run("call me later"), chars == 20000 ? result("unchanged", 1, 4500) : result("too-long", 0, 1500));
  }
}

TEST(WatchCorrection, FindsThePasteByTheCaretInUtf16Units) {
  // The same words twice, astral characters before each: the caret after the second makes it
  // the paste, and the user's edit of that one is learned.
  const std::u16string text = u"\U0001F600 call jason \U0001F600 call jason";
  // The end is at 27 UTF-16 units but only 25 characters, so a caret taken for a character index
  // would point past the text.
  const size_t caret = text.size();
  {
    Watch w(text, caret);
    // Only the second occurrence is edited: a watch that had picked the first would report
    // "unchanged".
    w.clock.at(3000ms, [&w] { w.type(u"\U0001F600 call jason \U0001F600 call Jayson"); });
    w.clock.at(7500ms, [&w] { w.move_focus(); });
    EXPECT_EQ(w.run("call jason"), result("learned", 1, 4500, {{"jason", "Jayson"}}));
  }
  {
    // At offset 0 the caret follows neither occurrence, and with two to choose from the watch
    // gives up at its first read instead of guessing.
    Watch w(text, 0);
    EXPECT_EQ(w.run("call jason"), result("not-found", 0, 1500));
  }
  {
    // Inside a surrogate pair: no caret index, and the one occurrence is taken.
    Watch w(u"\U0001F600 call jason ok", 1);
    w.clock.at(3000ms, [&w] { w.type(u"\U0001F600 call Jayson ok"); });
    w.clock.at(7500ms, [&w] { w.move_focus(); });
    EXPECT_EQ(w.run("call jason"), result("learned", 1, 4500, {{"jason", "Jayson"}}));
  }
}

TEST(ReadFocusedText, TextAndCaretOffsetGivingBackEverything) {
  // The caret stands after the emoji: one unit for "a" and two for the pair make 3. The text comes
  // back as UTF-8, yet the offset stays in UTF-16 units.
  Watch w(u"a\U0001F600bc", 3);
  auto read = read_focused_text(w.ports, w.fake);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text, "a\U0001F600bc");
  EXPECT_EQ(read->caret_units, 3u);
  EXPECT_EQ(w.sim->live_objects(), 0u);
  EXPECT_TRUE(w.sim->com_balanced());
  w.sim->set_caret(w.field, 5);
  EXPECT_EQ(read_focused_text(w.ports, w.fake)->caret_units, 5u);

  const std::vector<std::pair<const char*, std::function<void(SimNode&)>>> failures = {
      {"no Text pattern", [](SimNode& n) { n.text_pattern = {false}; }},
      {"no selection", [](SimNode& n) { n.no_selection = true; }},
      {"the document range fails", [](SimNode& n) { n.document_range_failure = kFailed; }},
      {"a move fails", [](SimNode& n) { n.move_failure = kFailed; }},
      {"GetText fails", [](SimNode& n) { n.text.failure = kFailed; }},
  };
  for (const auto& [name, change] : failures) {
    SCOPED_TRACE(name);
    // A fresh copy for each case, so the failures don't add up. A read that breaks halfway must
    // return nothing and still release what it had taken by then.
    SimNode n = w.node;
    change(n);
    w.sim->set_node(w.field, n);
    EXPECT_EQ(read_focused_text(w.ports, w.fake), std::nullopt);
    EXPECT_EQ(w.sim->live_objects(), 0u);
    EXPECT_TRUE(w.sim->com_balanced());
  }
}

TEST(LearnResult, PayloadKeysInOrder) {
  // Compared as dumped text, so that the names of the keys and their order are part of the check.
  const LearnResult r = result("learned", 2, 7500, {{"new york", "NewYork"}});
  EXPECT_EQ(learn_result_json(r).dump(),
            R"({"id":"d-1","outcome":"learned","pairs":[{"heard":"new york","written":"NewYork"}],)"
            R"("reads":2,"answerMs":7500})");
  EXPECT_EQ(learn_result_json(result("next", 0, 1500)).dump(),
            R"({"id":"d-1","outcome":"next","pairs":[],"reads":0,"answerMs":1500})");
}

}  // namespace
}  // namespace vesk::dictation
