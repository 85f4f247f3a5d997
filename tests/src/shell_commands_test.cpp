// The shell's own commands as a page calls them: autostart, the permission commands and the
// scheme check, answered through the dispatcher.
#include "src/app/shell_commands.h"

#include <gtest/gtest.h>

#include "src/app/context.h"
#include "src/app/tray.h"
#include "tests/src/command_shell.h"

namespace vesk::app {
namespace {

using platform::RegistryRoot;
using testing::CommandShell;
using testing::said;

std::string bad(const std::string& command, const std::string& key, const std::string& reason) {
  return "error " + shell::bad_argument_text(command, key, reason);
}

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
    CommandShell shell;
    EXPECT_EQ(said(shell.call("permissions_open", row.args)), row.expected) << row.args;
    EXPECT_EQ(shell.opener->opened(), row.opened) << row.args;
  }
}

TEST(PermissionsOpen, AFailedOpenerAnswersNull) {
  CommandShell shell;
  shell.opener->set_failure("cannot open ms-settings:sound: no handler");
  EXPECT_EQ(said(shell.call("permissions_open", R"({"key":"sound"})")), "value null");
  EXPECT_EQ(shell.opener->opened(), std::vector<std::string>{"ms-settings:sound"});
}

TEST(OpensSchemeCommand, AnswersFromTheRegistry) {
  CommandShell shell;
  EXPECT_EQ(said(shell.call("opens_scheme", R"({"scheme":"didire"})")), "value false");
  shell.registry->set_text(RegistryRoot::classes_root, "didire", "URL Protocol", "");
  EXPECT_EQ(said(shell.call("opens_scheme", R"({"scheme":"didire"})")), "value true");
  EXPECT_EQ(said(shell.call("opens_scheme", R"({"scheme":"Didire"})")), "value null");
  EXPECT_EQ(said(shell.call("opens_scheme", "{}")), bad("opens_scheme", "scheme", "missing"));
}

TEST(MicSwitchCommand, TheDevicesSwitchComesFirstAndTheProgramsEntryUsesItsPath) {
  CommandShell shell({.executable = "C:\\Apps\\Vesk\\vesk.exe"});
  const std::string consent =
      "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";
  EXPECT_EQ(said(shell.call("permissions_mic_switch")), "value null");
  shell.registry->set_text(RegistryRoot::current_user, consent + "\\NonPackaged\\C:#Apps#Vesk#vesk.exe", "Value",
                           "Deny");
  EXPECT_EQ(said(shell.call("permissions_mic_switch")), R"(value "thisApp")");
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
  ASSERT_TRUE(shell.host->headless_window("main")->minimize());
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
  EXPECT_EQ(said(shell.call("tray_words", six)), "error the tray is not up");

  auto context = std::make_shared<AppContext>();
  context->icon = {0x89, 'P', 'N', 'G'};
  shell.app->manage(context);
  ASSERT_TRUE(build_tray(*shell.app));
  const std::string five = R"({"words":{"open":"A","record":"B","stop":"C","updates":"D","report":"E"}})";
  EXPECT_EQ(said(shell.call("tray_words", five)), bad("tray_words", "words", "missing field `quit`"));
  EXPECT_EQ(said(shell.call("tray_words", "{}")), bad("tray_words", "words", "missing"));
  EXPECT_EQ(shell.app->menu_label("quit"), default_tray_words().quit);
  EXPECT_EQ(said(shell.call("tray_words", six)), "value null");
  EXPECT_EQ(shell.app->menu_label("open"), "Отвори");
  EXPECT_EQ(shell.app->menu_label("quit"), "Изход");
}

}  // namespace
}  // namespace vesk::app
