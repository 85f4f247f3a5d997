// The dispatcher: which names it takes, how each runs, and how a call whose arguments cannot
// be read is refused.
#include "src/app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/src/command_shell.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using testing::CommandShell;
using testing::said;

// The desktop commands as the product defines them: 35 that answer at once and 52 that run as
// a task, copied here as data so a command the table lacks, or one it runs the wrong way,
// fails the test.
const std::vector<std::string> kAtOnce = {
    "autostart_status", "bundle_replaced", "dictate_abandon", "dictate_arm", "dictate_choose",
    "dictate_connect", "dictate_conversation", "dictate_permitted", "dictate_settled", "dictate_tick",
    "dictate_triggers", "dictation_mark", "dictation_quote", "dictation_set_owner", "dictation_settled",
    "dictation_sound", "dictation_trusted", "dictation_unsent", "discard_import", "early_take",
    "opens_scheme", "permissions_mic_switch", "request_quit", "request_restart", "request_update_install",
    "set_autostart", "set_handover", "set_update_armed", "show_window", "tray_words", "update_blocked",
    "update_install_running", "wake_clip", "wake_set", "wake_status",
};
// A name in this list has to leave its call unanswered when the dispatcher returns. Moving a
// command between the two lists therefore changes what the dispatch test below demands of it, not
// just what the table test does.
const std::vector<std::string> kTasks = {
    "abandon_live", "calendar_authorize", "card_answer", "card_height", "card_subject", "dictate_mics",
    "dictation_audio", "dictation_before_cursor", "dictation_deliver", "dictation_forget",
    "dictation_history", "dictation_save_audio", "dictation_window_words", "discard_local", "helper_close",
    "helper_height", "helper_subject", "helper_tile", "hide_call_card", "link_authorize", "notice_status",
    "offer_state", "open_notice_settings", "permissions_fix", "permissions_mic_check", "permissions_open",
    "permissions_read", "pick_audio", "pick_file", "pill_fresh", "pill_open", "pill_record", "pill_shown",
    "pill_size", "post_ask_notice", "post_call_notice", "post_still_notice", "post_update_notice",
    "push_live", "request_idle_install", "request_notices", "save_text", "schedule_meeting_offers",
    "show_call_card", "sign_in", "update_probe", "upload_attachment", "upload_recording",
    "withdraw_call_notice", "withdraw_meeting_offers", "withdraw_still_notice", "withdraw_update_notice",
};

// Both lists become one sorted map. emplace keeps the first entry of a name, so a name copied into
// both lists would leave fewer than 35 + 52 = 87 entries, which the size check in the first test
// catches.
const std::map<std::string, RunMode> kRegistered = [] {
  std::map<std::string, RunMode> defined;
  for (const auto& n : kAtOnce) defined.emplace(n, RunMode::at_once);
  for (const auto& n : kTasks) defined.emplace(n, RunMode::task);
  return defined;
}();

TEST(CommandTable, HoldsExactlyTheDefinedCommandsEachRunItsWay) {
  ASSERT_EQ(kAtOnce.size(), 35u);
  ASSERT_EQ(kTasks.size(), 52u);
  ASSERT_EQ(kRegistered.size(), 87u);
  const auto& defined = kRegistered;
  std::map<std::string, RunMode> table;
  // A map would swallow a repeated name. The second emplace of it returns false, and that is how a
  // duplicate row in the table is reported.
  for (const Command& c : command_table()) EXPECT_TRUE(table.emplace(c.name, c.mode).second) << "twice: " << c.name;
  // This pass finds missing names and wrong run modes, the one after it finds names the lists do
  // not know; together they demand equality. Failures do not stop the loop, so one run reports
  // them all.
  for (const auto& [name, mode] : defined) {
    auto it = table.find(name);
    if (it == table.end()) {
      ADD_FAILURE() << "missing: " << name;
      continue;
    }
    EXPECT_EQ(it->second, mode) << name;
  }
  for (const auto& [name, mode] : table) EXPECT_TRUE(defined.count(name)) << "not a defined command: " << name;
}

// With no worker on the run time, a task cannot have answered when the dispatcher returns;
// a command run at once must have.
TEST(Dispatch, AnswersAtOnceOrFromTheTask) {
  CommandShell shell({.executable = {}, .workers = 0});
  // The desktop's reads wait out their retries on the clock; nothing else would move it.
  shell.clock.set_auto_advance(true);
  // One object serves all the calls. The test looks at when an answer comes and not at what it
  // says, so a command that refuses these arguments passes as well as one that takes them.
  const std::string args =
      R"({"on":true,"event":"e","scheme":"x","key":"x","url":"https://elsewhere/","armed":false,"running":false,"open":false,"version":"1"})";
  for (const auto& [name, mode] : kRegistered) {
    std::optional<shell::Answer> answer;
    shell::Responder respond([&](shell::Answer a) { answer = std::move(a); });
    // The test keeps its own responder and reads answered() from it, so an answer given through
    // the one handed to the dispatcher has to show on both. A true return says that the name was
    // taken, not that the command succeeded.
    ASSERT_TRUE(dispatch_command(*shell.app, name, args, "main", respond)) << name;
    if (mode == RunMode::at_once) {
      EXPECT_TRUE(respond.answered()) << name;
      continue;
    }
    EXPECT_FALSE(respond.answered()) << name;
    // The limit is measured on the real clock, because the fake one moves by itself here. Each
    // turn runs at most one handler and waits at most 10 ms for it, so the loop notices the answer
    // soon after it is given.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!respond.answered() && std::chrono::steady_clock::now() < deadline)
      shell.runtime().io().run_one_for(10ms);
    EXPECT_TRUE(respond.answered()) << name;
  }
}

TEST(Dispatch, OnlyTheExactNameIsACommand) {
  CommandShell shell;
  for (const auto& [name, mode] : kRegistered) {
    std::string upper = name;
    // toupper is undefined for a negative char, hence the unsigned char parameter and the casts.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string first_upper = name;
    first_upper[0] = static_cast<char>(std::toupper(first_upper[0]));
    // For "wake_set" the variants include "WAKE_SET", "Wake_set", "wake_se" and "wake_set_". The
    // last one appends a zero byte: a comparison that stops at the terminator would take it for
    // the real name, so lengths have to count.
    for (const std::string& variant : {upper, first_upper, name + " ", " " + name, name.substr(0, name.size() - 1),
                                       name + "_", name + std::string(1, '\0')}) {
      bool handled = dispatch_command(*shell.app, variant, "{}", "main", shell::Responder([](shell::Answer) {}));
      EXPECT_FALSE(handled) << "[" << variant << "]";
      // The same name sent the way a page sends it ends in the shell's own text for an unknown
      // command, which shows that a false return is what lets the shell answer.
      EXPECT_EQ(said(shell.call(variant)), "error " + shell::unknown_command_text(variant));
    }
  }
  // The opener plugin is installed in this shell, yet a name in the plugin form is not one for
  // this dispatcher.
  for (const char* other : {"show", "permissions", "", "plugin:opener|open"})
    EXPECT_FALSE(dispatch_command(*shell.app, other, "{}", "main", shell::Responder([](shell::Answer) {}))) << other;
}

TEST(Dispatch, ArgumentsThatAreNotAnObjectFailAtTheFirstKeyOnly) {
  CommandShell shell;
  struct Row {
    std::string command, args, expected;
  };
  // The error names the first key the command asks for, so the arguments are looked at when a key
  // is read and not before. That is why the last four rows get their normal answer from arguments
  // that are no object or hold an unknown key.
  const Row rows[] = {
      {"early_take", "[1,2]", "error " + shell::bad_argument_text("early_take", "event", "the arguments are not a JSON object")},
      {"early_take", "not json", "error " + shell::bad_argument_text("early_take", "event", "the arguments are not a JSON object")},
      {"update_probe", "", "error " + shell::bad_argument_text("update_probe", "url", "the arguments are not a JSON object")},
      // Commands that read nothing still run.
      {"autostart_status", "not json", "value \"unsupported\""},
      {"update_blocked", "[]", "value null"},
      {"bundle_replaced", "{\"anything\":1}", "value null"},
      {"permissions_read", "\x01\x02", "value null"},
  };
  for (const Row& row : rows) EXPECT_EQ(said(shell.call(row.command, row.args)), row.expected) << row.command;
}

TEST(Dispatch, ATaskRefusesABadArgumentAfterTheDispatcherReturned) {
  CommandShell shell({.executable = {}, .workers = 0});
  std::optional<shell::Answer> answer;
  shell::Responder respond([&](shell::Answer a) { answer = std::move(a); });
  // The name is known, so the dispatcher returns true even though the call will fail. The refusal
  // comes later, as the task's error answer.
  ASSERT_TRUE(dispatch_command(*shell.app, "update_probe", R"({"url":7})", "main", respond));
  EXPECT_FALSE(respond.answered());
  while (!respond.answered()) shell.runtime().io().run_one_for(10ms);
  EXPECT_EQ(said(answer), "error " + shell::bad_argument_text("update_probe", "url", "expected a string"));
}

TEST(Dispatch, AnswersReplaceBytesThatAreNotText) {
  CommandShell shell;
  emit_or_hold(*shell.app, "vesk://deep-link", "caf\xC3");
  auto answer = shell.call("early_take", R"({"event":"vesk://deep-link"})");
  // C3 opens a two-byte UTF-8 sequence and nothing follows it. The lone byte becomes U+FFFD,
  // written EF BF BD, so the page still receives valid JSON.
  EXPECT_EQ(said(answer), "value [\"caf\xEF\xBF\xBD\"]");
}

TEST(EarlyTake, AnswersTheHeldPayloadsOnceOldestFirst) {
  CommandShell shell;
  emit_or_hold(*shell.app, "vesk://deep-link", "one");
  emit_or_hold(*shell.app, "vesk://other", "x");
  emit_or_hold(*shell.app, "vesk://deep-link", "two");
  // An event with nothing held gets an empty list and not an error, and asking for it leaves the
  // payloads of the other events in place, as the next call shows.
  EXPECT_EQ(said(shell.call("early_take", R"({"event":"nothing-held"})")), "value []");
  EXPECT_EQ(said(shell.call("early_take", R"({"event":"vesk://deep-link"})")), R"(value ["one","two"])");
  // The first take emptied the list of this event, so a page that asks twice does not handle a
  // payload twice.
  EXPECT_EQ(said(shell.call("early_take", R"({"event":"vesk://deep-link"})")), "value []");
  EXPECT_EQ(said(shell.call("early_take", "{}")),
            "error " + shell::bad_argument_text("early_take", "event", "missing"));
}

}  // namespace
}  // namespace vesk::app
