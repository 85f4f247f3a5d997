// The dispatcher: which names it takes, how each runs, and how a call whose arguments cannot
// be read is refused.
#include "src/app/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "tests/src/command_shell.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using testing::CommandShell;
using testing::said;

// Every registered name with how it runs. A name joins this list when its body is built.
const std::map<std::string, RunMode> kRegistered = {
    {"autostart_status", RunMode::at_once},  {"bundle_replaced", RunMode::at_once},
    {"early_take", RunMode::at_once},        {"opens_scheme", RunMode::at_once},
    {"permissions_mic_switch", RunMode::at_once}, {"set_autostart", RunMode::at_once},
    {"update_blocked", RunMode::at_once},    {"show_window", RunMode::at_once},
    {"tray_words", RunMode::at_once},        {"permissions_fix", RunMode::task},
    {"permissions_open", RunMode::task},     {"permissions_read", RunMode::task},
    {"update_probe", RunMode::task},         {"permissions_mic_check", RunMode::task},
    {"request_quit", RunMode::at_once},      {"request_restart", RunMode::at_once},
    {"request_update_install", RunMode::at_once}, {"set_update_armed", RunMode::at_once},
    {"update_install_running", RunMode::at_once}, {"set_handover", RunMode::at_once},
    {"request_idle_install", RunMode::task},
    {"dictate_mics", RunMode::task},
    {"dictate_arm", RunMode::at_once}, {"dictate_triggers", RunMode::at_once}, {"dictate_choose", RunMode::at_once},
    {"dictate_tick", RunMode::at_once}, {"dictate_conversation", RunMode::at_once},
    {"dictate_connect", RunMode::at_once}, {"dictate_abandon", RunMode::at_once},
    {"dictate_settled", RunMode::at_once}, {"dictate_permitted", RunMode::at_once},
    {"wake_set", RunMode::at_once}, {"wake_status", RunMode::at_once}, {"wake_clip", RunMode::at_once},
    {"dictation_set_owner", RunMode::at_once}, {"dictation_settled", RunMode::at_once},
    {"dictation_mark", RunMode::at_once},
    {"dictation_history", RunMode::task}, {"dictation_forget", RunMode::task}, {"dictation_audio", RunMode::task},
    {"dictation_unsent", RunMode::at_once}, {"dictation_sound", RunMode::at_once},
    {"dictation_window_words", RunMode::task}, {"dictation_before_cursor", RunMode::task},
    {"sign_in", RunMode::task}, {"link_authorize", RunMode::task}, {"calendar_authorize", RunMode::task},
    {"push_live", RunMode::task},          {"abandon_live", RunMode::task},
    {"upload_attachment", RunMode::task},
    {"upload_recording", RunMode::task},
    {"discard_local", RunMode::task},      {"pick_file", RunMode::task},
    {"pick_audio", RunMode::task},         {"discard_import", RunMode::at_once},
    {"pill_shown", RunMode::task},         {"pill_fresh", RunMode::task},
    {"pill_size", RunMode::task},
    {"dictation_deliver", RunMode::task},  {"dictation_quote", RunMode::at_once},
    {"pill_open", RunMode::task},          {"pill_record", RunMode::task},
    {"show_call_card", RunMode::task},     {"card_height", RunMode::task},
    {"card_answer", RunMode::task},        {"card_subject", RunMode::task},
    {"hide_call_card", RunMode::task},     {"helper_close", RunMode::task},
    {"helper_height", RunMode::task},      {"helper_tile", RunMode::task},
    {"helper_subject", RunMode::task},     {"notice_status", RunMode::task},
    {"request_notices", RunMode::task},    {"open_notice_settings", RunMode::task},
    {"post_call_notice", RunMode::task},   {"withdraw_call_notice", RunMode::task},
    {"post_ask_notice", RunMode::task},    {"post_still_notice", RunMode::task},
    {"withdraw_still_notice", RunMode::task}, {"post_update_notice", RunMode::task},
    {"withdraw_update_notice", RunMode::task}, {"schedule_meeting_offers", RunMode::task},
    {"withdraw_meeting_offers", RunMode::task}, {"offer_state", RunMode::task},
    {"save_text", RunMode::task},          {"dictation_save_audio", RunMode::task},
};

TEST(CommandTable, HoldsExactlyTheBuiltCommands) {
  std::map<std::string, RunMode> table;
  for (const Command& c : command_table()) table.emplace(c.name, c.mode);
  EXPECT_EQ(table, kRegistered);
}

// With no worker on the run time, a task cannot have answered when the dispatcher returns;
// a command run at once must have.
TEST(Dispatch, AnswersAtOnceOrFromTheTask) {
  CommandShell shell({.executable = {}, .workers = 0});
  // The desktop's reads wait out their retries on the clock; nothing else would move it.
  shell.clock.set_auto_advance(true);
  const std::string args =
      R"({"on":true,"event":"e","scheme":"x","key":"x","url":"https://elsewhere/","armed":false,"running":false,"open":false,"version":"1"})";
  for (const auto& [name, mode] : kRegistered) {
    std::optional<shell::Answer> answer;
    shell::Responder respond([&](shell::Answer a) { answer = std::move(a); });
    ASSERT_TRUE(dispatch_command(*shell.app, name, args, "main", respond)) << name;
    if (mode == RunMode::at_once) {
      EXPECT_TRUE(respond.answered()) << name;
      continue;
    }
    EXPECT_FALSE(respond.answered()) << name;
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
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    std::string first_upper = name;
    first_upper[0] = static_cast<char>(std::toupper(first_upper[0]));
    for (const std::string& variant : {upper, first_upper, name + " ", " " + name, name.substr(0, name.size() - 1),
                                       name + "_", name + std::string(1, '\0')}) {
      bool handled = dispatch_command(*shell.app, variant, "{}", "main", shell::Responder([](shell::Answer) {}));
      EXPECT_FALSE(handled) << "[" << variant << "]";
      EXPECT_EQ(said(shell.call(variant)), "error " + shell::unknown_command_text(variant));
    }
  }
  for (const char* other : {"show", "permissions", "", "plugin:opener|open"})
    EXPECT_FALSE(dispatch_command(*shell.app, other, "{}", "main", shell::Responder([](shell::Answer) {}))) << other;
}

TEST(Dispatch, ArgumentsThatAreNotAnObjectFailAtTheFirstKeyOnly) {
  CommandShell shell;
  struct Row {
    std::string command, args, expected;
  };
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
  ASSERT_TRUE(dispatch_command(*shell.app, "update_probe", R"({"url":7})", "main", respond));
  EXPECT_FALSE(respond.answered());
  while (!respond.answered()) shell.runtime().io().run_one_for(10ms);
  EXPECT_EQ(said(answer), "error " + shell::bad_argument_text("update_probe", "url", "expected a string"));
}

TEST(Dispatch, AnswersReplaceBytesThatAreNotText) {
  CommandShell shell;
  emit_or_hold(*shell.app, "vesk://deep-link", "caf\xC3");
  auto answer = shell.call("early_take", R"({"event":"vesk://deep-link"})");
  EXPECT_EQ(said(answer), "value [\"caf\xEF\xBF\xBD\"]");
}

TEST(EarlyTake, AnswersTheHeldPayloadsOnceOldestFirst) {
  CommandShell shell;
  emit_or_hold(*shell.app, "vesk://deep-link", "one");
  emit_or_hold(*shell.app, "vesk://other", "x");
  emit_or_hold(*shell.app, "vesk://deep-link", "two");
  EXPECT_EQ(said(shell.call("early_take", R"({"event":"nothing-held"})")), "value []");
  EXPECT_EQ(said(shell.call("early_take", R"({"event":"vesk://deep-link"})")), R"(value ["one","two"])");
  EXPECT_EQ(said(shell.call("early_take", R"({"event":"vesk://deep-link"})")), "value []");
  EXPECT_EQ(said(shell.call("early_take", "{}")),
            "error " + shell::bad_argument_text("early_take", "event", "missing"));
}

}  // namespace
}  // namespace vesk::app
