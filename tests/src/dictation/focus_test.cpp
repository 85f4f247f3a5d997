// The focus probe's roads over a scripted desktop: what it decides, how long it waits, which
// timeouts its client gets, and that every road gives back what it took; the test that the
// focus has not moved; the name of the program in front.
#include "src/dictation/focus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "platform/automation/sim_desktop.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::ComInit;
using platform::SimDesktop;
using platform::SimNode;
using platform::SimNodeId;
using platform::WinFailure;

// Neither message turns up in an expected text: these two stand for failures that the code under
// test absorbs by taking a fallback.
const WinFailure kDenied{0x80070005, "Access is denied."};
const WinFailure kUnspecified{0x80004005, "Unspecified error"};
constexpr int32_t kButton = 50000;
constexpr int32_t kDocument = 50030;
constexpr platform::WindowHandle kNotepad = 0x10;
// Differs from the top-level window, so a probe that mixed up window() and focus_window() would
// fail.
constexpr platform::WindowHandle kNotepadEdit = 0x11;
constexpr uint32_t kNotepadThread = 7;
constexpr uint32_t kNotepadProcess = 70;

// It offers no pattern at all, so where it passes as a field, its control type alone decided it.
SimNode edit() { return {.control_type = {platform::kEditControlType}, .localized_type = {u"edit"}}; }
SimNode button() { return {.control_type = {kButton}, .localized_type = {u"button"}}; }

// Notepad in front, its GUI thread showing no caret, its focused element scripted per case.
struct Desk {
  FakeClock clock;
  std::shared_ptr<SimDesktop> sim = std::make_shared<SimDesktop>(&clock);
  platform::DesktopPorts ports = SimDesktop::ports(sim);
  SimNodeId focused = 0;

  explicit Desk(SimNode node = edit()) {
    // A sleep ends at once and is still recorded, so one thread can run through all the retries
    // and the test can count them afterwards.
    clock.set_auto_advance(true);
    sim->set_foreground(kNotepad);
    sim->add_window(kNotepad, {.thread = kNotepadThread, .process = kNotepadProcess});
    sim->set_thread(kNotepadThread, {.focus = kNotepadEdit});
    sim->set_process(kNotepadProcess, {.image_path = u"C:\\Windows\\notepad.exe"});
    focused = sim->add_node(std::move(node));
    sim->set_focused(focused);
  }
  // The probe as delivery runs it: the file name of the program in front first.
  Result<FocusTarget> probe() {
    auto app = foreground_app(*sim);
    // Two different absences become one nullopt here: nothing in front at all, or a program whose
    // path cannot be read. The failure texts then show an empty name, as in "focus is button (),
    // not a text field".
    return probe_focus(ports, clock, app ? app->file_name : std::nullopt);
  }
  // Counts exact names over the whole life of the Desk, so a test that cares about one stretch
  // takes the count before it and subtracts.
  size_t calls_named(const std::string& name) const {
    const auto calls = sim->calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }
  bool touched_com() const {
    return calls_named("CoInitializeEx") + calls_named("CoCreateInstance(CUIAutomation8)") > 0;
  }
};

// ---- probe_focus ----

TEST(ProbeFocus, EachRoadDecidesWaitsAndGivesBackAllItTook) {
  // `no_client` means the probe ended before a client existed. `unset` means a client was made but
  // carries no timeouts, because the newer interface is missing or setting them failed.
  enum class Timeouts { no_client, set, unset };
  struct Row {
    const char* name;
    std::function<void(Desk&)> script;
    std::string expected;  // the role of a target, or the failure text
    bool target;
    // How many 25 ms pauses the probe makes. Nine failures cost nine pauses and then bring the
    // answer; a focus that never answers costs ten, 250 ms in all.
    size_t sleeps = 0;
    Timeouts timeouts = Timeouts::set;
    platform::WindowHandle focus_window = kNotepadEdit;
  };
  // Replaces the content of the node that already has the focus. Its id stays, so the focus need
  // not be set again.
  const auto node = [](SimNode n) { return [n](Desk& d) { d.sim->set_node(d.focused, n); }; };
  // Together the rows fix the rule for a field. A Value pattern decides alone: writable makes even
  // a button a field, read-only refuses even an Edit with TextEdit. Without Value, an Edit type or
  // TextEdit is enough. A failed read counts as the absent answer: no Value, not read-only, not an
  // Edit.
  const Row rows[] = {
      {"no foreground window", [](Desk& d) { d.sim->set_foreground(0); }, "nothing has the focus", false, 0,
       Timeouts::no_client},
      {"a caret decides without COM",
       [](Desk& d) { d.sim->set_thread(kNotepadThread, {.focus = kNotepadEdit, .caret = kNotepadEdit}); }, "caret",
       true, 0, Timeouts::no_client},
      {"client creation fails",
       [](Desk& d) { d.sim->fail_create_client(WinFailure{0x80040154, "Class not registered"}); },
       "focus is UI Automation: Class not registered (0x80040154) (notepad.exe), not a text field", false, 0,
       Timeouts::no_client},
      {"creation fails without a message", [](Desk& d) { d.sim->fail_create_client(WinFailure{0x80004005, ""}); },
       "focus is UI Automation: 0x80004005 (notepad.exe), not a text field", false, 0, Timeouts::no_client},
      {"the focus never answers", [](Desk& d) { d.sim->fail_focus(1000); },
       "notepad.exe: nothing answered for the focus", false, 10},
      {"the focus is always null", [](Desk& d) { d.sim->set_focused(std::nullopt); },
       "notepad.exe: nothing answered for the focus", false, 10},
      {"the focus answers on the tenth try", [](Desk& d) { d.sim->fail_focus(9); }, "edit", true, 9},
      {"no newer interface: no timeouts", [](Desk& d) { d.sim->set_newer_interface(false); }, "edit", true, 0,
       Timeouts::unset},
      {"failing timeouts are ignored", [](Desk& d) { d.sim->fail_timeouts(kDenied); }, "edit", true, 0,
       Timeouts::unset},
      {"read-only Value on an Edit, TextEdit there too",
       node({.control_type = {platform::kEditControlType},
             .localized_type = {u"edit"},
             .value_pattern = {true},
             .read_only = {true},
             .text_edit_pattern = {true}}),
       "focus is edit (notepad.exe), not a text field", false},
      {"writable Value on a button",
       node({.control_type = {kButton}, .localized_type = {u"button"}, .value_pattern = {true}}), "button", true},
      {"the read-only read fails: writable",
       node({.control_type = {kButton},
             .localized_type = {u"spin"},
             .value_pattern = {true},
             .read_only = {true, kDenied}}),
       "spin", true},
      {"the Value pattern read fails: an Edit is a field",
       node({.control_type = {platform::kEditControlType},
             .localized_type = {u"edit"},
             .value_pattern = {true, kDenied}}),
       "edit", true},
      {"an Edit without Value", node(edit()), "edit", true},
      {"TextEdit only",
       node({.control_type = {kDocument}, .localized_type = {u"document"}, .text_edit_pattern = {true}}), "document",
       true},
      {"the control type read fails: TextEdit still makes a field",
       node({.control_type = {platform::kEditControlType, kDenied},
             .localized_type = {u"edit"},
             .text_edit_pattern = {true}}),
       "edit", true},
      {"the control type read fails, no pattern",
       node({.control_type = {platform::kEditControlType, kDenied}, .localized_type = {u"edit"}}),
       "focus is edit (notepad.exe), not a text field", false},
      {"a field without a type text", node({.control_type = {platform::kEditControlType}}), "automation", true},
      {"the type text read fails", node({.control_type = {platform::kEditControlType}, .localized_type = {u"x", kDenied}}),
       "automation", true},
      {"a lone surrogate in the type text",
       node({.control_type = {platform::kEditControlType}, .localized_type = {std::u16string(u"e") + char16_t(0xD800)}}),
       "e\xEF\xBF\xBD", true},
      {"a button before notepad.exe", node(button()), "focus is button (notepad.exe), not a text field", false},
      {"no field and no type text", node({.control_type = {kButton}}), "notepad.exe: nothing answered for the focus",
       false},
      {"the process cannot be opened: a button",
       [node](Desk& d) {
         // With the process closed to the probe there is no file name, so the parentheses in the
         // text stay empty. The node's script then runs on the same Desk.
         d.sim->set_process(kNotepadProcess, {.openable = false});
         node(button())(d);
       },
       "focus is button (), not a text field", false},
      {"the process cannot be opened: no answer",
       [](Desk& d) {
         // The program's name opens this message, so without one the text begins with the colon.
         d.sim->set_process(kNotepadProcess, {.openable = false});
         d.sim->fail_focus(1000);
       },
       ": nothing answered for the focus", false, 10},
      {"the process cannot be opened but is elevated: the gate is skipped",
       [](Desk& d) { d.sim->set_process(kNotepadProcess, {.openable = false, .elevated = true}); }, "edit", true},
      {"both elevated: the probe goes on",
       [](Desk& d) {
         // The gate refuses only a target that stands above this program, so two elevated programs
         // pass it.
         d.sim->set_process(kNotepadProcess, {.elevated = true, .image_path = u"C:\\Windows\\notepad.exe"});
         d.sim->set_own_elevation(true);
       },
       "edit", true},
      {"only the target elevated",
       [](Desk& d) { d.sim->set_process(kNotepadProcess, {.elevated = true, .image_path = u"C:\\Windows\\notepad.exe"}); },
       "notepad.exe runs as administrator", false, 0, Timeouts::no_client},
      {"the target elevated, this program's token unreadable",
       [](Desk& d) {
         // An unreadable token of its own counts as not elevated, so the elevated target is
         // refused although the simulation has this program elevated.
         d.sim->set_process(kNotepadProcess, {.elevated = true, .image_path = u"C:\\Windows\\notepad.exe"});
         d.sim->set_own_elevation(true, kDenied);
       },
       "notepad.exe runs as administrator", false, 0, Timeouts::no_client},
      {"the target's token unreadable: not elevated",
       [](Desk& d) {
         // An unreadable token on the target's side counts as not elevated as well, which here
         // lets the probe go on.
         d.sim->set_process(kNotepadProcess,
                            {.elevated = true, .token_failure = kDenied, .image_path = u"C:\\Windows\\notepad.exe"});
       },
       "edit", true},
      {"the GUI thread query fails: no focus window",
       [](Desk& d) { d.sim->set_thread(kNotepadThread, {.caret = kNotepadEdit, .failure = kUnspecified}); }, "edit",
       true, 0, Timeouts::set, 0},
      {"the window is gone: no gate, no focus window",
       [](Desk& d) {
         // No window was added under 0x99, so it has no thread or process to ask about. The target
         // still carries 0x99 as its window, with 0 for the focus window.
         d.sim->set_foreground(0x99);
       },
       "edit", true, 0, Timeouts::set, 0},
      {"COM in another apartment: the reads go on",
       [](Desk& d) { d.sim->enter_other_apartment(); }, "edit", true},
      {"COM fails: the reads go on", [](Desk& d) { d.sim->fail_com_initialize(true); }, "edit", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh Desk for each row keeps calls, sleeps and scripted failures from reaching the next
    // one.
    Desk d;
    row.script(d);
    {
      // The result lives in an inner block so that the target is released before the objects,
      // handles and COM entries are counted below.
      auto found = d.probe();
      ASSERT_EQ(found.ok(), row.target) << (found ? found->role() : found.error());
      if (row.target) {
        EXPECT_EQ(found->role(), row.expected);
        // Compared with the desktop and not with kNotepad, because one row puts another window in
        // front.
        EXPECT_EQ(found->window(), d.sim->foreground_window());
        EXPECT_EQ(found->focus_window(), row.focus_window);
      } else {
        EXPECT_EQ(found.error(), row.expected);
      }
    }
    const auto sleeps = d.clock.sleeps();
    // Checks the number of pauses and the length of each. A row that leaves `sleeps` at 0 demands
    // no pause, as when an element did answer but offered neither a field nor a type text.
    EXPECT_EQ(sleeps, std::vector<Nanos>(row.sleeps, 25ms));
    const auto timeouts = d.sim->client_timeouts();
    if (row.timeouts == Timeouts::no_client) {
      EXPECT_TRUE(timeouts.empty());
    } else {
      // One entry means one client for the whole probe, even when the focus was asked for again
      // and again.
      ASSERT_EQ(timeouts.size(), 1u);
      const auto expected = row.timeouts == Timeouts::set ? std::optional(500ms) : std::nullopt;
      EXPECT_EQ(timeouts[0].connection, expected);
      EXPECT_EQ(timeouts[0].transaction, expected);
    }
    // The caret row is known by its expected role. It must not touch COM even to initialise it.
    if (row.expected == "caret") {
      EXPECT_FALSE(d.touched_com());
    }
    EXPECT_EQ(d.sim->live_objects(), 0u);
    EXPECT_EQ(d.sim->open_handles(), 0u);
    // The script's own entry into the other apartment has to be undone before the balance is
    // checked; the rows that never entered one make this call too.
    d.sim->leave_other_apartment();
    EXPECT_TRUE(d.sim->com_balanced());
  }
}

// The refusal alone would not show the order of the reads, so the call log is checked: a read-only
// Value settles the matter before TextEdit is asked for.
TEST(ProbeFocus, AReadOnlyValueIsNeverAskedForTextEdit) {
  Desk d({.control_type = {platform::kEditControlType},
          .localized_type = {u"edit"},
          .value_pattern = {true},
          .read_only = {true},
          .text_edit_pattern = {true}});
  EXPECT_FALSE(d.probe());
  EXPECT_EQ(d.calls_named("IUIAutomationElement::GetCurrentPattern(TextEdit)"), 0u);
}

// A kept target owns the automation client and the element, two live objects. COM demands one
// CoUninitialize for each successful CoInitializeEx and none for a failed one, so the target must
// remember whether its own entry succeeded.
TEST(ProbeFocus, AKeptTargetHoldsItsTwoObjectsAndLeavesComByItsEntry) {
  struct Row {
    const char* name;
    std::function<void(Desk&)> before;  // on the probing thread
    bool com_initialized;
    size_t uninitialize_calls;  // those the target makes when released
  };
  const Row rows[] = {
      {"ok", [](Desk&) {}, true, 1},
      {"already initialised", [](Desk& d) { EXPECT_EQ(d.sim->initialize_multithreaded(), ComInit::ok); }, true, 1},
      {"changed mode", [](Desk& d) { d.sim->enter_other_apartment(); }, false, 0},
      {"failed", [](Desk& d) { d.sim->fail_com_initialize(true); }, false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Desk d;
    row.before(d);
    // Taken after the script has run, so that only calls made from the probe on are counted.
    const size_t uninitialized_before = d.calls_named("CoUninitialize");
    std::optional<FocusTarget> target;
    {
      auto found = d.probe();
      ASSERT_TRUE(found);
      // The moved-from target dies at the end of this block. It must release nothing, which the
      // two live objects and the unchanged CoUninitialize count then prove.
      target.emplace(std::move(*found));
    }
    EXPECT_EQ(target->com_initialized(), row.com_initialized);
    EXPECT_NE(target->automation(), nullptr);
    EXPECT_NE(target->element(), nullptr);
    EXPECT_EQ(d.sim->live_objects(), 2u);
    EXPECT_EQ(d.calls_named("CoUninitialize"), uninitialized_before);
    // The release gives back both objects, and leaves COM only if the target's own entry had
    // succeeded.
    target.reset();
    EXPECT_EQ(d.sim->live_objects(), 0u);
    EXPECT_EQ(d.calls_named("CoUninitialize") - uninitialized_before, row.uninitialize_calls);
    if (std::string(row.name) == "already initialised") d.sim->uninitialize();
    d.sim->leave_other_apartment();
    EXPECT_TRUE(d.sim->com_balanced());
  }
}

// Probe, comparison and release all happen inside the worker, since a COM entry belongs to the
// thread that made it.
TEST(ProbeFocus, ATargetLivesOnTheThreadThatProbed) {
  Desk d;
  std::thread worker([&] {
    auto found = d.probe();
    ASSERT_TRUE(found);
    // Read while the target is alive: its own entry is the only one.
    EXPECT_EQ(d.sim->com_entries(), 1);
    EXPECT_TRUE(focus_unchanged(d.ports, *found));
  });
  // The worker's target is gone once the thread has ended, so the counts below see the finished
  // state.
  worker.join();
  EXPECT_EQ(d.sim->live_objects(), 0u);
  EXPECT_TRUE(d.sim->com_balanced());
}

// Leaving COM on another thread would undo the wrong thread's entry, so the release asserts which
// thread it is on. NDEBUG removes assertions, and the test is skipped there.
TEST(ProbeFocusDeathTest, ReleasingATargetOnAnotherThreadIsAFault) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  // This style runs the test program anew for the child process, which suits a statement that
  // starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Desk d;
        auto target = std::make_optional(d.probe().value());
        std::thread([&] { target.reset(); }).join();
      },
      "released on the thread that probed");
#endif
}

// ---- focus_unchanged ----

TEST(FocusUnchanged, ComparesWindowFocusWindowAndElement) {
  struct Row {
    const char* name;
    bool caret;
    // Runs between the probe and the comparison, so it stands for what happened while the target
    // was held.
    std::function<void(Desk&)> change;
    bool unchanged;
  };
  // Doubt counts as a change: a failed thread query, focus query or comparison gives false.
  // fail_focus(1) fails only once, so the false there also shows that the query is not repeated as
  // it is in the probe.
  const Row rows[] = {
      {"the same element", false, [](Desk&) {}, true},
      {"another foreground window", false, [](Desk& d) { d.sim->set_foreground(0x20); }, false},
      {"another focus window", false, [](Desk& d) { d.sim->set_thread(kNotepadThread, {.focus = 0x12}); }, false},
      {"the thread query failing now", false,
       [](Desk& d) { d.sim->set_thread(kNotepadThread, {.failure = kUnspecified}); }, false},
      {"the focused-element query failing", false, [](Desk& d) { d.sim->fail_focus(1); }, false},
      {"no focused element", false, [](Desk& d) { d.sim->set_focused(std::nullopt); }, false},
      {"the comparison failing", false, [](Desk& d) { d.sim->fail_compare(kUnspecified); }, false},
      {"another element", false, [](Desk& d) { d.sim->set_focused(d.sim->add_node(edit())); }, false},
      {"a caret target with nothing changed", true, [](Desk&) {}, true},
      {"a caret target, another focus window", true,
       [](Desk& d) { d.sim->set_thread(kNotepadThread, {.focus = 0x12, .caret = 0x12}); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Desk d;
    // Set before the probe, so that the caret decides and the target holds no automation objects.
    if (row.caret) d.sim->set_thread(kNotepadThread, {.focus = kNotepadEdit, .caret = kNotepadEdit});
    auto found = d.probe();
    ASSERT_TRUE(found);
    // The baseline for the leak check: two objects for an element target, none for a caret target.
    const size_t held = d.sim->live_objects();
    EXPECT_EQ(held, row.caret ? 0u : 2u);
    row.change(d);
    EXPECT_EQ(focus_unchanged(d.ports, *found), row.unchanged);
    // The element it read is given back on every road; the target keeps its own.
    EXPECT_EQ(d.sim->live_objects(), held);
    // The count covers the probe and the comparison, so a caret target is compared by its windows
    // alone.
    if (row.caret) {
      EXPECT_EQ(d.calls_named("IUIAutomation::GetFocusedElement"), 0u);
    }
  }
}

// ---- foreground_app ----

TEST(ForegroundApp, NamesTheProgramInFront) {
  struct Row {
    std::u16string path;
    std::optional<std::string> name, file_name;
  };
  // file_name is what follows the last backslash, kept whole. For name, ".exe" endings go first
  // and ".EXE" endings after them: "a.EXE.exe" loses both and becomes "a", while "a.exe.EXE" loses
  // only the last and stays "a.exe". Mixed case such as ".Exe" is kept. A path ending in a
  // backslash gives empty names, not absent ones.
  const Row rows[] = {
      {u"C:\\Windows\\NOTEPAD.EXE", "NOTEPAD", "NOTEPAD.EXE"},
      {u"C:\\Tools\\app.exe.exe", "app", "app.exe.exe"},
      {u"C:\\Tools\\a.EXE.exe", "a", "a.EXE.exe"},
      {u"C:\\Tools\\a.exe.EXE", "a.exe", "a.exe.EXE"},
      {u"C:\\Tools\\Tool.Exe", "Tool.Exe", "Tool.Exe"},
      {u"notepad.exe", "notepad", "notepad.exe"},
      {u"C:\\Tools\\.exe", "", ".exe"},
      {u"C:\\Tools\\", "", ""},
      {u"C:\\a\\b" + std::u16string(1, char16_t(0xDC00)) + u"c.exe", "b\xEF\xBF\xBD" "c", "b\xEF\xBF\xBD" "c.exe"},
      // 1023 units and the NUL fill the buffer; 1024 and 1025 do not fit.
      {u"C:\\" + std::u16string(1016, u'x') + u".exe", std::string(1016, 'x'), std::string(1016, 'x') + ".exe"},
      {u"C:\\" + std::u16string(1017, u'x') + u".exe", std::nullopt, std::nullopt},
      {u"C:\\" + std::u16string(1018, u'x') + u".exe", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file_name.value_or("(absent)"));
    Desk d;
    d.sim->set_process(kNotepadProcess, {.image_path = row.path});
    auto app = foreground_app(*d.sim);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, row.name);
    EXPECT_EQ(app->file_name, row.file_name);
    // The process handle is closed on each of these roads, also when the path does not fit and
    // both names are absent.
    EXPECT_EQ(d.sim->open_handles(), 0u);
  }
}

// Two kinds of nothing are kept apart: no foreground window gives no value at all, while a window
// whose program cannot be read gives a value with both names absent.
TEST(ForegroundApp, NothingInFrontOrAProgramThatCannotBeRead) {
  Desk d;
  d.sim->set_foreground(0);
  EXPECT_FALSE(foreground_app(*d.sim));
  d.sim->set_foreground(0x99);  // a window that is gone
  auto gone = foreground_app(*d.sim);
  ASSERT_TRUE(gone);
  // The `||` is false only when both names are absent, so one check covers the two.
  EXPECT_FALSE(gone->name || gone->file_name);
  d.sim->set_foreground(kNotepad);
  // The path is there in the simulation, but a process that cannot be opened must not yield it.
  d.sim->set_process(kNotepadProcess, {.openable = false, .image_path = u"C:\\notepad.exe"});
  auto refused = foreground_app(*d.sim);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->name || refused->file_name);
  EXPECT_EQ(d.sim->open_handles(), 0u);
}

}  // namespace
}  // namespace vesk::dictation
