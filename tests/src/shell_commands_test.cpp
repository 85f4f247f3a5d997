// The shell's own commands as a page calls them: autostart, the permission commands and the
// scheme check, answered through the dispatcher.
#include "src/app/shell_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "common/threads.h"

#include "src/app/context.h"
#include "src/app/tray.h"
#include "tests/capture/capture_run.h"
#include "tests/src/command_shell.h"

namespace vesk::app {
namespace {

using platform::RegistryRoot;
using testing::CommandShell;
using testing::said;

// Takes the wording from the shell's own function, so a change to the message needs no change in
// these tests.
std::string bad(const std::string& command, const std::string& key, const std::string& reason) {
  return "error " + shell::bad_argument_text(command, key, reason);
}

// Arguments are checked before the command answers: set_autostart is unsupported for true and
// false alike, yet a missing or wrongly typed "on" gets the argument error. An empty key is still
// a string, so it passes that check and gets the ordinary "failed".
TEST(ShellCommands, FixedAnswers) {
  CommandShell shell;
  struct Row {
    std::string command, args, expected;
  };
  const Row rows[] = {
      {"autostart_status", "{}", R"(value "unsupported")"},
      {"set_autostart", R"({"on":true})", "error unsupported"},
      {"set_autostart", R"({"on":false})", "error unsupported"},
      {"set_autostart", "{}", bad("set_autostart", "on", "missing")},
      {"set_autostart", R"({"on":"true"})", bad("set_autostart", "on", "expected true or false")},
      {"permissions_fix", R"({"key":"mic"})", R"(value "failed")"},
      {"permissions_fix", R"({"key":""})", R"(value "failed")"},
      {"permissions_fix", "{}", bad("permissions_fix", "key", "missing")},
      {"permissions_read", R"({"key":"mic"})", "value null"},
  };
  for (const Row& row : rows) EXPECT_EQ(said(shell.call(row.command, row.args)), row.expected) << row.command << " " << row.args;
}

// Keys match exactly, case included, so "Mic" opens nothing. An unknown key is answered with null,
// while a key that is not a string is an argument error.
TEST(PermissionsOpen, OpensOnlyTheTwoPagesAndSaysSettings) {
  struct Row {
    std::string args;
    std::string expected;
    std::vector<std::string> opened;
  };
  const Row rows[] = {
      {R"({"key":"mic"})", R"(value "settings")", {"ms-settings:privacy-microphone"}},
      {R"({"key":"sound"})", R"(value "settings")", {"ms-settings:sound"}},
      {R"({"key":"Mic"})", "value null", {}},
      {R"({"key":"camera"})", "value null", {}},
      {R"({"key":""})", "value null", {}},
      {R"({"key":3})", bad("permissions_open", "key", "expected a string"), {}},
  };
  for (const Row& row : rows) {
    // A new shell for each row, so the opener's list holds only what that row opened.
    CommandShell shell;
    EXPECT_EQ(said(shell.call("permissions_open", row.args)), row.expected) << row.args;
    EXPECT_EQ(shell.opener->opened(), row.opened) << row.args;
  }
}

TEST(PermissionsOpen, AFailedOpenerAnswersNull) {
  CommandShell shell;
  // As the system's opener fails where no program handles Settings pages.
  shell.opener->set_failure(platform::opener_failure_text(31));
  for (const char* key : {"mic", "sound"})
    EXPECT_EQ(said(shell.call("permissions_open", std::string(R"({"key":")") + key + "\"}")), "value null") << key;
  // The opener records attempts that fail too. The list proves that null came after trying both
  // pages, not from skipping them.
  EXPECT_EQ(shell.opener->opened(), (std::vector<std::string>{"ms-settings:privacy-microphone", "ms-settings:sound"}));
}

TEST(OpensSchemeCommand, AnswersFromTheRegistry) {
  CommandShell shell;
  EXPECT_EQ(said(shell.call("opens_scheme", R"({"scheme":"didire"})")), "value false");
  // Windows treats a class key as a URL scheme when it carries a value of this name, so adding it
  // turns the answer from false to true.
  shell.registry->set_text(RegistryRoot::classes_root, "didire", "URL Protocol", "");
  EXPECT_EQ(said(shell.call("opens_scheme", R"({"scheme":"didire"})")), "value true");
  // A scheme with a capital letter is answered with null, not false: it is turned away and not
  // looked up as absent.
  EXPECT_EQ(said(shell.call("opens_scheme", R"({"scheme":"Didire"})")), "value null");
  EXPECT_EQ(said(shell.call("opens_scheme", "{}")), bad("opens_scheme", "scheme", "missing"));
}

TEST(MicSwitchCommand, TheDevicesSwitchComesFirstAndTheProgramsEntryUsesItsPath) {
  // The consent store names a desktop program by its path with each backslash replaced by "#", so
  // this path is looked up as C:#Apps#Vesk#vesk.exe.
  CommandShell shell({.executable = "C:\\Apps\\Vesk\\vesk.exe"});
  const std::string consent =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
  // With nothing in the registry no switch counts as off, and the answer is null.
  EXPECT_EQ(said(shell.call("permissions_mic_switch")), "value null");
  shell.registry->set_text(RegistryRoot::current_user, consent + "\\NonPackaged\\C:#Apps#Vesk#vesk.exe", "Value",
                           "Deny");
  EXPECT_EQ(said(shell.call("permissions_mic_switch")), R"(value "thisApp")");
  // The program's own "Deny" from above is still in place, so the new answer shows that the
  // device-wide switch outranks it.
  shell.registry->set_text(RegistryRoot::current_user, consent, "Value", "Deny");
  shell.registry->set_text(RegistryRoot::local_machine, consent, "Value", "Deny");
  EXPECT_EQ(said(shell.call("permissions_mic_switch")), R"(value "device")");
}

TEST(ShowWindow, BringsTheMainWindowForward) {
  CommandShell shell;
  EXPECT_EQ(said(shell.call("show_window")), "value null");  // no main window yet: nothing to show
  shell::WindowConfig main;
  main.label = "main";
  main.visible = false;
  ASSERT_TRUE(shell.app->create_window(main));
  // Hidden and minimized at once, so the command has two states to undo before the window can take
  // the focus.
  ASSERT_TRUE(shell.host->headless_window("main")->minimize());
  // The command takes no arguments, so even an argument text that is not an object is accepted.
  EXPECT_EQ(said(shell.call("show_window", "[]")), "value null");
  auto facts = shell.host->headless_window("main")->facts();
  EXPECT_TRUE(facts.visible);
  EXPECT_FALSE(facts.minimized);
  EXPECT_TRUE(facts.focused);
}

TEST(TrayWordsCommand, RelabelsTheMenuOrLeavesItAsItWas) {
  CommandShell shell;
  const std::string six = R"({"words":{"open":"Отвори","record":"Запис","stop":"Спри","updates":"Обновления",)"
                          R"("report":"Сигнал","quit":"Изход"}})";
  // The words are complete here, so the error can only come from the missing tray.
  EXPECT_EQ(said(shell.call("tray_words", six)), "error the tray is not up");

  auto context = std::make_shared<AppContext>();
  context->icon = {0x89, 'P', 'N', 'G'};
  shell.app->manage(context);
  ASSERT_TRUE(build_tray(*shell.app));
  const std::string five = R"({"words":{"open":"A","record":"B","stop":"C","updates":"D","report":"E"}})";
  // One missing word refuses the call and is reported by its field name. The check of the "quit"
  // label below confirms that it still has its default text.
  EXPECT_EQ(said(shell.call("tray_words", five)), bad("tray_words", "words", "missing field `quit`"));
  EXPECT_EQ(said(shell.call("tray_words", "{}")), bad("tray_words", "words", "missing"));
  EXPECT_EQ(shell.app->menu_label("quit"), default_tray_words().quit);
  EXPECT_EQ(said(shell.call("tray_words", six)), "value null");
  EXPECT_EQ(shell.app->menu_label("open"), "Отвори");
  EXPECT_EQ(shell.app->menu_label("quit"), "Изход");
}

const std::string kMicConsent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

// Calls from a page's thread while the test moves the fake clock for the listening test's polls.
std::string call_while_time_passes(CommandShell& shell, const std::string& command) {
  // Written by the calling thread and read here only after the join, so it needs no lock.
  std::optional<shell::Answer> answer;
  std::atomic<bool> done{false};
  auto caller = spawn_named("page-call", [&] {
    answer = shell.call(command);
    done.store(true, std::memory_order_seq_cst);
  });
  EXPECT_TRUE(caller);
  // Each poll's sleep moves the clock once, by its own length.
  size_t seen = 0;
  // The clock moves only when a new sleep has been recorded. Advancing it on every turn would let
  // the listening time run out before the check had polled the device. At 20 ms a sleep, a full
  // second takes about 50 of them.
  while (!done.load(std::memory_order_seq_cst)) {
    const size_t sleeps = shell.clock.sleeps().size();
    if (sleeps > seen) {
      seen = sleeps;
      shell.clock.advance(std::chrono::milliseconds(20));
    } else {
      // Fake time stands still here; this only gives the calling thread a chance to run.
      std::this_thread::yield();
    }
  }
  caller->join();
  return said(answer);
}

// A device that is present, is the console default and gives a tone. Tests start from this healthy
// state and then change single traits.
void add_microphone(CommandShell& shell) {
  shell.audio->add_endpoint(platform::Flow::capture, "mic", "Microphone");
  shell.audio->set_default(platform::Flow::capture, platform::Role::console, "mic");
  shell.audio->set_sound("mic", platform::SimSound::tone({{1000, 0.3f}}));
}

TEST(MicCheckCommand, AHealthyMicrophoneIsFoundOpenedAndHeard) {
  CommandShell shell;
  add_microphone(shell);
  const Nanos start = shell.clock.instant();
  EXPECT_EQ(call_while_time_passes(shell, "permissions_mic_check"),
            R"(value {"switch":null,"listened":true,"device":true,"muted":false,"opened":true,"sound":true})");
  EXPECT_LE(shell.clock.instant() - start, seconds(1));  // it ends at the first poll that hears
  // Exactly one initialize means the check opens the device once and listens on that stream,
  // without opening it again for each poll.
  EXPECT_EQ(shell.audio->record().initializes.size(), 1u);
}

TEST(MicCheckCommand, ASilentMicrophoneIsListenedToForTheWholeSecond) {
  CommandShell shell;
  add_microphone(shell);
  // Muting and silence are set separately because the answer reports them separately: "muted" is a
  // property of the device, "sound" is what was heard.
  shell.audio->set_muted("mic", true);
  shell.audio->set_sound("mic", platform::SimSound::silent());
  const Nanos start = shell.clock.instant();
  EXPECT_EQ(call_while_time_passes(shell, "permissions_mic_check"),
            R"(value {"switch":null,"listened":true,"device":true,"muted":true,"opened":true,"sound":false})");
  // Silence can be concluded only once the whole time has passed, unlike a sound, which ends the
  // check early.
  EXPECT_GE(shell.clock.instant() - start, seconds(1));
}

// A "listened" of false tells the page that the other false values mean "not examined" and not
// "failed". The switch is still read while a capture runs, as the second row shows, because that
// touches only the registry.
TEST(MicCheckCommand, DuringARecordingOrWithASwitchOffNoDeviceIsTouched) {
  struct Row {
    const char* what;
    bool recording;
    bool device_switch_off;
    const char* expected;
  };
  const Row rows[] = {
      {"a capture runs", true, false,
       R"(value {"switch":null,"listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
      {"a capture runs and the device's switch is off", true, true,
       R"(value {"switch":"device","listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
      {"the device-wide switch off", false, true,
       R"(value {"switch":"device","listened":false,"device":false,"muted":false,"opened":false,"sound":false})"},
  };
  for (const Row& row : rows) {
    CommandShell shell;
    add_microphone(shell);
    // Optional, so that a row can go without a recording, and declared out here so that a started
    // one lasts until after the call.
    std::optional<capture::testing::RunningRecording> recording;
    if (row.recording) {
      recording.emplace(*shell.app, shell.clock, *shell.audio);
      // Starting the recording uses the device itself. Clearing those calls leaves only what the
      // check does, which must be nothing.
      shell.audio->clear_record();
    }
    if (row.device_switch_off) shell.registry->set_text(RegistryRoot::local_machine, kMicConsent, "Value", "Deny");
    EXPECT_EQ(said(shell.call("permissions_mic_check")), row.expected) << row.what;
    EXPECT_TRUE(shell.audio->record().calls.empty()) << row.what;
  }
}

// A registry whose reads throw: the blocking task ends without a result.
struct BrokenRegistry final : platform::Registry {
  std::optional<std::string> read_text(RegistryRoot, std::string_view, std::string_view) const override {
    throw std::runtime_error("the registry went away");
  }
  // This and the next method answer as an empty registry would, so the throwing text read is the
  // only fault.
  std::optional<uint32_t> read_dword(RegistryRoot, std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  bool has_value(RegistryRoot, std::string_view, std::string_view) const override { return false; }
};

TEST(MicCheckCommand, ABlockingTaskWithoutAResultAnswersNull) {
  CommandShell shell;
  // Replaced on a shell that is already up, because the check takes its registry from this state
  // when it is called. The exception does not travel to the page, which gets a null value and not
  // an error.
  shell.app->state<capture::CapturePorts>().registry = std::make_shared<BrokenRegistry>();
  EXPECT_EQ(said(shell.call("permissions_mic_check")), "value null");
}

}  // namespace
}  // namespace vesk::app
