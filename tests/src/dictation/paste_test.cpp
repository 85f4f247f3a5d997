// The clipboard paste: what goes on the clipboard, which formats a snapshot keeps, how the
// saved clipboard moves from paste to paste and back, and what every failure leaves on the
// clipboard. Settle threads are caught by the fixture's spawner and run when a test says so,
// except in the race, where they are real threads.
#include "src/dictation/paste.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/unicode.h"
#include "platform/automation/sim_desktop.h"
#include "platform/clipboard/sim_clipboard.h"
#include "platform/input/sim_input.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::SimClipboard;
using Entries = std::vector<SimClipboard::Entry>;

// A target is a window and the control in it that has the focus; kFocus is reported as the focus
// of the thread that owns kWindow, and kOther belongs to another thread.
constexpr platform::WindowHandle kWindow = 0x10;
constexpr platform::WindowHandle kFocus = 0x11;
constexpr platform::WindowHandle kOther = 0x20;

// What each of the three exclusion formats carries: four zero bytes.
const std::vector<uint8_t> kZero4(4, 0);
// Format 13 is Unicode text, here "ok" in little-endian UTF-16 with its two-byte terminator. The
// second format is there so that a write-back that restored just the text would be noticed.
const Entries kOriginal = {{13, {'o', 0, 'k', 0, 0, 0}}, {7, {1, 2, 3}}};

// Everything a paste reaches, a target that has the focus, and the caught settle threads.
struct PasteRig {
  PasteRig() {
    // Sleeping moves this clock forward instead of blocking, so waits cost no real time and can be
    // counted exactly.
    clock.set_auto_advance(true);
    desktop->add_window(kWindow, {7, 70});
    desktop->add_window(kOther, {8, 80});
    desktop->set_thread(7, {kFocus, 0, std::nullopt});
    desktop->set_thread(8, {0x21, 0, std::nullopt});
    desktop->set_foreground(kWindow);
    ports.clipboard = clipboard;
    ports.input = input;
    ports.desktop = platform::SimDesktop::ports(desktop);
    ports.clock = &clock;
    ports.slot = &slot;
    // The lambda holds a pointer to this rig, so the rig must stay where it was built for as long
    // as the ports are used.
    ports.spawn = [this](std::function<void()> body) {
      // Returning false says that no thread was started, and the body is dropped without being
      // run.
      if (refuse_threads) return false;
      settles.push_back(std::move(body));
      return true;
    };
  }

  // Returns before any settle work has run, so a test can look at the clipboard and the slot in
  // between.
  Status paste(const std::string& text = "dictated") { return paste_text(ports, text, target); }
  // Runs the caught settle threads in the order they were started.
  void settle_all() {
    // The bodies run on the test's own thread. None of them may start another paste, as the
    // spawner would then grow the vector being walked.
    for (auto& body : settles) body();
    settles.clear();
  }
  // Each block of memory must have been freed or handed to the clipboard, and the clipboard must
  // have been closed. Either one left over would show a path that returned without cleaning up.
  void expect_tidy() {
    EXPECT_EQ(clipboard->live_blocks(), 0u);
    EXPECT_FALSE(clipboard->is_open());
  }

  // The clock comes first because members are built in the order they are declared, and the three
  // simulators below take it in their initialisers.
  FakeClock clock;
  std::shared_ptr<SimClipboard> clipboard = std::make_shared<SimClipboard>(clock);
  std::shared_ptr<platform::SimInput> input = std::make_shared<platform::SimInput>(clock);
  std::shared_ptr<platform::SimDesktop> desktop = std::make_shared<platform::SimDesktop>(&clock);
  SavedClipboard slot;
  PastePorts ports;
  FocusTarget target{kWindow, kFocus};
  std::vector<std::function<void()>> settles;
  bool refuse_threads = false;
};

// Taking the rig as a base lets the tests use its members by their bare names. It stays a plain
// struct so that a table can also build one for each row.
struct Paste : ::testing::Test, PasteRig {};

TEST_F(Paste, PutOnClipboardWritesTheTextAndTheExclusionsInOrder) {
  // The last argument asks for the exclusions; without it the text is the sole entry.
  ASSERT_TRUE(put_on_clipboard(*clipboard, clock, "ab", false));
  EXPECT_EQ(clipboard->entries(), (Entries{{13, {0x61, 0, 0x62, 0, 0, 0}}}));
  EXPECT_FALSE(clipboard->excluded_from_history());
  expect_tidy();

  // The accented letter is one UTF-16 unit, E9 00. The emoji lies above U+FFFF and needs the pair
  // D83D DE00, stored as 3D D8 00 DE, and two zero bytes end the text.
  auto sequence = put_on_clipboard(*clipboard, clock, "é😀", true);
  ASSERT_TRUE(sequence);
  // The number returned is the one after the last write. A paste keeps it to tell later whether
  // somebody else has changed the clipboard, so a number taken any earlier would make our own
  // writes look like a stranger's.
  EXPECT_EQ(*sequence, clipboard->sequence());
  uint32_t a = clipboard->format_of(u"ExcludeClipboardContentFromMonitorProcessing");
  uint32_t b = clipboard->format_of(u"CanIncludeInClipboardHistory");
  uint32_t c = clipboard->format_of(u"CanUploadToCloudClipboard");
  EXPECT_EQ(clipboard->entries(),
            (Entries{{13, {0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}}, {a, kZero4}, {b, kZero4}, {c, kZero4}}));
  EXPECT_TRUE(clipboard->excluded_from_history());
  expect_tidy();
}

TEST_F(Paste, PutOnClipboardFailures) {
  uint32_t a = clipboard->format_of(u"ExcludeClipboardContentFromMonitorProcessing");
  uint32_t b = clipboard->format_of(u"CanIncludeInClipboardHistory");
  uint32_t c = clipboard->format_of(u"CanUploadToCloudClipboard");
  const std::vector<uint8_t> text = {'x', 0, 0, 0};
  struct Row {
    const char* name;
    std::function<void(SimClipboard&)> script;
    Entries left;
  };
  // Allocations and locks are counted from 1 for the text and 2 to 4 for the three names, so
  // `fail_lock(3)` hits the second name. One failure does not stop the writes after it, and each
  // row lists what still arrives. Only the last row keeps the original, because there the
  // clipboard was never opened and so never emptied.
  const std::vector<Row> rows = {
      {"text allocation", [](SimClipboard& s) { s.fail_allocation(1); }, {{a, kZero4}, {b, kZero4}, {c, kZero4}}},
      {"text lock", [](SimClipboard& s) { s.fail_lock(1); }, {{a, kZero4}, {b, kZero4}, {c, kZero4}}},
      {"text set", [](SimClipboard& s) { s.fail_set(13); }, {{a, kZero4}, {b, kZero4}, {c, kZero4}}},
      {"first name set", [a](SimClipboard& s) { s.fail_set(a); }, {{13, text}, {b, kZero4}, {c, kZero4}}},
      {"second name lock", [](SimClipboard& s) { s.fail_lock(3); }, {{13, text}, {a, kZero4}, {c, kZero4}}},
      {"third name set", [c](SimClipboard& s) { s.fail_set(c); }, {{13, text}, {a, kZero4}, {b, kZero4}}},
      {"third name allocation", [](SimClipboard& s) { s.fail_allocation(4); }, {{13, text}, {a, kZero4}, {b, kZero4}}},
      {"third name lock", [](SimClipboard& s) { s.fail_lock(4); }, {{13, text}, {a, kZero4}, {b, kZero4}}},
      {"no open", [](SimClipboard& s) { s.fail_opens(10); }, kOriginal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The names are registered again in the same order as above, so that this clipboard gives them
    // the ids the table already holds.
    SimClipboard sim(clock);
    (void)sim.format_of(u"ExcludeClipboardContentFromMonitorProcessing");
    (void)sim.format_of(u"CanIncludeInClipboardHistory");
    (void)sim.format_of(u"CanUploadToCloudClipboard");
    sim.user_copy(kOriginal);
    row.script(sim);
    // Fails even when the text itself arrived, so the caller has to treat a missing exclusion as a
    // failed put.
    EXPECT_FALSE(put_on_clipboard(sim, clock, "x", true));
    EXPECT_EQ(sim.entries(), row.left);
    // A block belongs to the clipboard only once it has been set. When the set fails it is still
    // ours and has to be freed.
    EXPECT_EQ(sim.live_blocks(), 0u);
    EXPECT_FALSE(sim.is_open());
  }
}

TEST_F(Paste, OpenClipboardTriesTenTimesAndSleepsAfterEach) {
  clipboard->fail_opens(10);
  EXPECT_FALSE(open_clipboard(*clipboard, clock));
  // There is a sleep after the tenth refusal too, so giving up takes 10 times 10 ms, or 100 ms.
  EXPECT_EQ(clock.sleeps(), std::vector<Nanos>(10, 10ms));
  clipboard->fail_opens(9);
  EXPECT_TRUE(open_clipboard(*clipboard, clock));
  // Nine refusals add nine sleeps to the first ten, and the open that succeeds adds none.
  EXPECT_EQ(clock.sleeps().size(), 19u);
  EXPECT_TRUE(clipboard->close());
}

TEST_F(Paste, SnapshotKeepsMemoryFormatsOnly) {
  uint32_t custom = clipboard->format_of(u"Custom");
  // Formats 2 and 14 are a bitmap and an enhanced metafile, whose handles are not blocks of memory
  // and cannot be copied as bytes. 8 and 17 are the bitmap forms that are plain memory.
  clipboard->user_copy({{2, {1}}, {8, {2, 2}}, {14, {3}}, {17, {4, 4, 4}}, {custom, {5}}});
  // The snapshot neither opens nor closes the clipboard; its caller must hold it open around the
  // call.
  ASSERT_TRUE(clipboard->open());
  ClipboardSnapshot snapshot = read_clipboard_snapshot(*clipboard);
  EXPECT_TRUE(clipboard->close());
  EXPECT_EQ(snapshot.entries, (Entries{{8, {2, 2}}, {17, {4, 4, 4}}, {custom, {5}}}));
  // The skipped formats are not even asked for, instead of being read and thrown away.
  EXPECT_EQ(clipboard->formats_read(), (std::vector<uint32_t>{8, 17, custom}));
  expect_tidy();
}

TEST_F(Paste, WindowSettledSendsSixAndStopsAtTheFirstRefusal) {
  EXPECT_TRUE(window_settled(*desktop, clock, kWindow));
  EXPECT_EQ(desktop->null_sends().size(), 6u);
  // Six sends have five pauses between them, and none follows the last.
  EXPECT_EQ(clock.sleeps(), std::vector<Nanos>(5, 50ms));
  desktop->set_null_answers(kWindow, {.refused = 1});
  Nanos before = clock.instant();
  EXPECT_FALSE(window_settled(*desktop, clock, kWindow));
  // A single unanswered send uses up 250 ms and ends the check, so the count goes from 6 to 7.
  EXPECT_EQ(clock.instant() - before, 250ms);
  EXPECT_EQ(desktop->null_sends().size(), 7u);
  EXPECT_FALSE(window_settled(*desktop, clock, 0x99));  // no such window

  // Hung for 300 ms: the first two sends time out, the third finds it answering again.
  desktop->set_null_answers(kWindow, {.hung_until = clock.instant() + 300ms});
  // Each of the failing calls stops at its first send. The second one starts 250 ms in, still
  // within the 300 ms, and the third starts after them.
  EXPECT_FALSE(window_settled(*desktop, clock, kWindow));
  EXPECT_FALSE(window_settled(*desktop, clock, kWindow));
  EXPECT_TRUE(window_settled(*desktop, clock, kWindow));
}

TEST_F(Paste, APasteSendsCtrlVAndTheSettleThreadPutsTheClipboardBack) {
  clipboard->user_copy(kOriginal);
  std::string field;
  // Runs as the keys are sent and reads what the target would find at that moment, so it fails if
  // the keys go out before the text is in place.
  input->on_batch([&](const auto&) { field += utf8_from_utf16(clipboard->text().value_or(u"")); });
  ASSERT_TRUE(paste("hello"));
  using platform::KeyboardInput;
  // Ctrl down, V down, V up, Ctrl up, where 2 marks a key going up. All four go in one batch, so
  // the user's own typing cannot fall between them.
  EXPECT_EQ(input->sent_batches(),
            (std::vector<std::vector<KeyboardInput>>{{{0x11, 0, 0}, {0x56, 0, 0}, {0x56, 0, 2}, {0x11, 0, 2}}}));
  EXPECT_EQ(field, "hello");
  EXPECT_TRUE(clipboard->excluded_from_history());
  // Between the paste and the write-back the slot holds the user's clipboard, the number of our
  // own write and the window it was meant for.
  ASSERT_TRUE(slot.record);
  EXPECT_EQ(slot.record->sequence, clipboard->sequence());
  EXPECT_EQ(slot.record->window, kWindow);
  ASSERT_EQ(settles.size(), 1u);
  settle_all();
  EXPECT_EQ(clipboard->entries(), kOriginal);
  EXPECT_FALSE(slot.record);
  expect_tidy();
}

TEST_F(Paste, SlotScenarios) {
  // A second paste before the write-back carries the first snapshot over.
  clipboard->user_copy(kOriginal);
  ASSERT_TRUE(paste("one"));
  // The clipboard still carries the number in the record, so its content is our own "one". Taking
  // a new snapshot here would lose the user's clipboard for good.
  ASSERT_TRUE(paste("two"));
  EXPECT_EQ(clipboard->text(), u"two");
  settle_all();
  EXPECT_EQ(clipboard->entries(), kOriginal);
  EXPECT_FALSE(slot.record);

  // A user's copy after the paste stays, and the next paste snapshots it.
  ASSERT_TRUE(paste("three"));
  // The user's copy changes the number, so the settle thread finds that the clipboard is no longer
  // ours and leaves it alone.
  clipboard->user_copy_text(u"mine");
  Entries mine = clipboard->entries();
  settle_all();
  EXPECT_EQ(clipboard->entries(), mine);
  // The record of the third paste is out of date by now, so this paste must snapshot "mine" and
  // not carry the older clipboard over.
  ASSERT_TRUE(paste("four"));
  settle_all();
  EXPECT_EQ(clipboard->entries(), mine);
  expect_tidy();
}

TEST_F(Paste, AHungTargetBlocksTheNextPasteUntilItsSnapshotIsGivenUp) {
  clipboard->user_copy(kOriginal);
  ASSERT_TRUE(paste("one"));
  desktop->set_null_answers(kWindow, {.never = true});
  // A copy, because the slot itself may change during the paste that follows.
  SavedRecord before = *slot.record;
  uint32_t sequence = clipboard->sequence();
  // Going ahead would replace "one" before the window has read it, so the paste is refused and
  // neither the record nor the clipboard changes.
  Status second = paste("two");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "the last paste's application has not taken it yet");
  ASSERT_TRUE(slot.record);
  EXPECT_EQ(slot.record->sequence, before.sequence);
  EXPECT_EQ(slot.record->snapshot.entries, before.snapshot.entries);
  EXPECT_EQ(clipboard->sequence(), sequence);
  size_t sends = desktop->null_sends().size();
  settle_all();
  // The settle thread asks the window 41 times before it gives up. Just one body runs, as the
  // refused paste started none.
  EXPECT_EQ(desktop->null_sends().size() - sends, 41u);
  EXPECT_FALSE(slot.record);
  // The text stays, since a window that wakes up later would otherwise paste the user's old
  // clipboard instead of the dictation.
  EXPECT_EQ(clipboard->text(), u"one");
  expect_tidy();
}

TEST_F(Paste, AnEmptyClipboardIsEmptyAgainAfterwards) {
  ASSERT_TRUE(paste());
  EXPECT_EQ(clipboard->text(), u"dictated");
  settle_all();
  // A snapshot without entries is still something to restore: the dictated text has to go.
  EXPECT_EQ(clipboard->entries(), Entries{});
  expect_tidy();
}

TEST_F(Paste, WinAndAltAreWaitedForButNotCtrl) {
  clipboard->user_copy(kOriginal);
  uint32_t sequence = clipboard->sequence();
  input->set_key_state(platform::kVkLWin, true);
  Status held = paste();
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "Win or Alt was still held");
  // The wait ends after 40 looks 25 ms apart, which is one second, and nothing has been touched by
  // then.
  EXPECT_EQ(clock.sleeps(), std::vector<Nanos>(40, 25ms));
  EXPECT_EQ(clipboard->sequence(), sequence);
  EXPECT_TRUE(input->sent_batches().empty());
  input->set_key_state(platform::kVkLWin, false);

  for (uint32_t vk : {platform::kVkRWin, platform::kVkMenu}) {
    SCOPED_TRACE(vk);
    input->hold_key_until(vk, clock.instant() + 250ms);
    size_t sleeps = clock.sleeps().size();
    ASSERT_TRUE(paste());
    // A key let go after 250 ms costs 10 sleeps of 25 ms. The count is taken before the settle
    // bodies run, so their own pauses do not come into it.
    EXPECT_EQ(clock.sleeps().size() - sleeps, 10u);
    settle_all();
  }

  // The paste presses Ctrl itself, so a Ctrl that is already down does no harm and must not cause
  // a wait.
  input->set_key_state(platform::kVkControl, true);
  size_t sleeps = clock.sleeps().size();
  ASSERT_TRUE(paste());
  EXPECT_EQ(clock.sleeps().size(), sleeps);
  settle_all();
  EXPECT_EQ(clipboard->entries(), kOriginal);
}

TEST_F(Paste, FailuresLeaveTheUsersClipboard) {
  struct Row {
    const char* name;
    std::function<void(PasteRig&)> script;
    std::string failure;
    // Whether a batch of keys was sent at all. When the focus has moved or the text is not in
    // place it must not be, or Ctrl+V would paste something else or land in the wrong window.
    bool sent;
  };
  // A hold of 150 ms outlasts the 100 ms of tries to open the clipboard. The snapshot is the first
  // open and the put is the second, which is how two of the rows choose the step that fails.
  const std::vector<Row> rows = {
      {"focus moved", [](PasteRig& t) { t.desktop->set_foreground(kOther); }, "the focus moved before the paste",
       false},
      {"no keystroke", [](PasteRig& t) { t.input->set_inserted(0); }, "Windows took 0 of the 4 keystrokes", true},
      {"three keystrokes", [](PasteRig& t) { t.input->set_inserted(3); }, "Windows took 3 of the 4 keystrokes", true},
      {"held during the snapshot", [](PasteRig& t) { t.clipboard->hold_by_other(150); },
       "could not put the text on the clipboard", false},
      {"held during the put", [](PasteRig& t) { t.clipboard->hold_by_other_at_open(2, 150); },
       "could not put the text on the clipboard", false},
      {"text not set", [](PasteRig& t) { t.clipboard->fail_allocation(1); }, "could not put the text on the clipboard",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new rig for each row keeps one script from reaching the next; the fixture's own is not
    // used here.
    PasteRig t;
    t.clipboard->user_copy(kOriginal);
    row.script(t);
    Status result = t.paste();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), row.failure);
    EXPECT_EQ(t.input->sent_batches().size(), row.sent ? 1u : 0u);
    // A failed paste puts the clipboard back before it returns and leaves neither a record nor a
    // settle thread for later.
    EXPECT_EQ(t.clipboard->entries(), kOriginal);
    EXPECT_FALSE(t.slot.record);
    EXPECT_TRUE(t.settles.empty());
    EXPECT_EQ(t.clipboard->live_blocks(), 0u);
    EXPECT_FALSE(t.clipboard->is_open());
  }
}

TEST_F(Paste, AClipboardHeldOnlyDuringThePutIsLeftAsItIs) {
  clipboard->user_copy(kOriginal);
  uint32_t sequence = clipboard->sequence();
  clipboard->hold_by_other_at_open(2, 150);
  EXPECT_FALSE(paste());
  // Equal entries would not show a needless write-back, but the number would, since it changes
  // with each write.
  EXPECT_EQ(clipboard->sequence(), sequence);  // nothing written back over it
}

TEST_F(Paste, ARefusedSettleThreadStillAnswersSuccessAndLeavesTheRecord) {
  clipboard->user_copy(kOriginal);
  refuse_threads = true;
  // The keys have already been sent when the thread is refused, so the text did arrive and the
  // paste must not be reported as failed.
  ASSERT_TRUE(paste("one"));
  ASSERT_TRUE(slot.record);
  // The count must come down again when no thread starts, or somebody waiting for it to reach zero
  // would wait in vain.
  EXPECT_EQ(slot.settle_threads.load(), 0);
  refuse_threads = false;
  // The record that was left over is carried into this paste, whose settle thread then brings back
  // the original.
  ASSERT_TRUE(paste("two"));
  settle_all();
  EXPECT_EQ(clipboard->entries(), kOriginal);
}

TEST(PasteRace, TwoPastesFromTwoThreadsEndWithTheOriginal) {
  FakeClock clock;
  clock.set_auto_advance(true);
  auto clipboard = std::make_shared<SimClipboard>(clock);
  auto desktop = std::make_shared<platform::SimDesktop>(&clock);
  desktop->add_window(kWindow, {7, 70});
  desktop->set_thread(7, {kFocus, 0, std::nullopt});
  desktop->set_foreground(kWindow);
  SavedClipboard slot;
  PastePorts ports{clipboard, std::make_shared<platform::SimInput>(clock), platform::SimDesktop::ports(desktop),
                   &clock, detached_thread_spawner(), &slot};
  clipboard->user_copy(kOriginal);
  auto run = [&] {
    FocusTarget target(kWindow, kFocus);
    EXPECT_TRUE(paste_text(ports, "raced", target));
  };
  std::thread first(run), second(run);
  first.join();
  second.join();
  // Taken from the real clock, because the fake one jumps ahead with each sleep and says nothing
  // about how long the threads have been running.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  // The settle threads are detached and use the slot and the clock on this stack frame, so they
  // cannot be joined and have to be waited for through their count.
  while (slot.settle_threads.load() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(slot.settle_threads.load(), 0);
  // The record is shared with the settle threads and is read under the slot's lock.
  std::lock_guard lock(slot.mutex);
  EXPECT_FALSE(slot.record);
  EXPECT_EQ(clipboard->entries(), kOriginal);
}

}  // namespace
}  // namespace vesk::dictation
