// The program's grants, as the running shell decides them: the real start builds the
// application with its plugins and its permission sets, and every row is asked of the one
// grant table that the bridge and the opener ask.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <optional>

#include "capture/plugin.h"
#include "platform/shell/core_commands.h"
#include "platform/shell/headless.h"
#include "platform/shell/plugins.h"
#include "tests/src/headless_start.h"
#include "web/config/permissions.h"

namespace vesk::app {
namespace {

bool allows(const shell::App& app, const std::string& window, const std::string& key) {
  auto bar = key.find('|');
  return app.command_permitted(window, key.substr(7, bar - 7), key.substr(bar + 1));
}

// What the bridge answers the page in `window` when it refuses at once; nothing when the call went on.
// A granted call goes on and may answer from another thread after this returns, so what the
// answer writes is owned by the answer as well.
std::optional<std::string> refusal(shell::App& app, const std::string& window, const std::string& command) {
  auto text = std::make_shared<std::optional<std::string>>();
  auto guard = std::make_shared<std::mutex>();
  app.invoke(window, command, "{}", shell::Responder([text, guard](shell::Answer a) {
               std::lock_guard lock(*guard);
               if (a.kind == shell::Answer::Kind::Error) *text = a.text;
             }));
  std::lock_guard lock(*guard);
  return *text;
}

// The one answer to a call, waited for (some answer from a task); none when it never came.
std::optional<shell::Answer> answer_of(shell::App& app, const std::string& window, const std::string& command,
                                       const std::string& args) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<shell::Answer> answer;
  };
  auto w = std::make_shared<Wait>();
  app.invoke(window, command, args, shell::Responder([w](shell::Answer a) {
               std::lock_guard lock(w->mutex);
               w->answer = std::move(a);
               w->cv.notify_all();
             }));
  std::unique_lock lock(w->mutex);
  w->cv.wait_for(lock, std::chrono::seconds(60), [&] { return w->answer.has_value(); });
  return w->answer;
}

bool not_served(const shell::Answer& a, const std::string& key) {
  return a.kind == shell::Answer::Kind::Error &&
         (a.text == shell::unknown_command_text(key) || a.text == shell::not_available_text(key));
}

// A real start on the headless host: `before` sees the application before its set-up step,
// `after` once the loop turns (the set-up step has run); then the run ends.
struct ProgramRun {
  FakeClock clock;
  testing::PrivateDataDir data{"vesk-grants"};

  int run_checking(std::function<void(shell::App&)> before, std::function<void(shell::App&)> after) {
    StartDeps deps = testing::headless_start_deps(clock);
    deps.before_loop = [before, after](shell::App& app) {
      before(app);
      app.run_on_main([&app, after] {
        after(app);
        app.request_exit(0);
      });
    };
    return run(deps);
  }
};

TEST(Grants, TheRunningShellDecidesEveryRowOfTheTable) {
  struct Row {
    const char* window;
    const char* key;
    bool allowed;
  };
  const Row rows[] = {
      {"pill", "plugin:capture|capture_status", false},
      {"main", "plugin:capture|capture_status", true},
      {"main", "plugin:capture|all_day_ack", true},
      {"card-3", "plugin:capture|start_capture", false},
      {"card-3", "plugin:window|inner_size", true},
      {"card-3", "plugin:event|listen", true},
      {"card-3", "plugin:window|start_dragging", false},
      {"card-", "plugin:window|inner_size", true},  // "*" also stands for an empty run
      {"card", "plugin:window|inner_size", false},
      {"xcard-3", "plugin:window|inner_size", false},
      {"helper-12", "plugin:app|version", true},
      {"pill", "plugin:event|emit_to", true},
      {"pill", "plugin:menu|popup", true},
      {"pill", "plugin:tray|set_tooltip", true},
      {"main", "plugin:window|start_dragging", true},
      {"main", "plugin:window|request_user_attention", true},
      {"pill", "plugin:window|request_user_attention", false},
      {"other", "plugin:app|version", false},
      // Nothing that changes a window, no webview creation, no dialogs, no window state.
      {"main", "plugin:window|show", false},
      {"main", "plugin:window|set_size", false},
      {"main", "plugin:window|close", false},
      {"main", "plugin:webview|create_webview_window", false},
      {"main", "plugin:dialog|open", false},
      {"main", "plugin:window-state|save_window_state", false},
      {"main", "plugin:opener|open_url", true},
      {"main", "plugin:opener|reveal_item_in_dir", true},
      {"pill", "plugin:opener|open_url", false},
      {"main", "plugin:opener|open_path", false},
      // The updater is granted to the main window at launch.
      {"main", "plugin:updater|check", true},
      {"main", "plugin:updater|download_and_install", true},
      {"pill", "plugin:updater|check", false},
  };
  struct UrlRow {
    const char* window;
    const char* command;
    const char* url;
    bool allowed;
  };
  const UrlRow url_rows[] = {
      {"main", "open_url", "mailto:someone@example.com", true},
      {"main", "open_url", "tel:+4930123456", true},
      {"main", "open_url", "http://example.com/", true},
      {"main", "open_url", "https://example.com/a?b=c", true},
      {"main", "open_url", "ftp://example.com/file", false},
      {"main", "open_url", "file:///etc/passwd", false},
      {"main", "open_url", "javascript:alert(1)", false},
      {"main", "open_url", "didire://chat/new?q=what%20was%20decided", true},
      {"main", "open_url", "didire://chat/old?q=x", false},
      {"pill", "open_url", "didire://chat/new?q=x", false},
      {"card-1", "open_url", "https://example.com/", false},
      // The deep link's list is for open_url only.
      {"main", "reveal_item_in_dir", "didire://chat/new?q=x", false},
      {"main", "reveal_item_in_dir", "https://example.com/", true},
  };
  const char* updater[] = {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                           "plugin:updater|download_and_install"};
  bool checked = false;
  ProgramRun r;
  const int code = r.run_checking(
      [&](shell::App& app) {
        // Before the set-up step, nobody has the updater.
        for (const char* k : updater) EXPECT_FALSE(allows(app, "main", k)) << k;
      },
      [&](shell::App& app) {
        checked = true;
        for (const auto& row : rows) {
          EXPECT_EQ(allows(app, row.window, row.key), row.allowed) << row.window << " " << row.key;
          // The bridge asks the same table: a refusal is the shell's own text, and a granted
          // call is never refused as not allowed.
          const std::string key = row.key;
          const std::string shown = key.substr(7, key.find('|') - 7) + "." + key.substr(key.find('|') + 1);
          const bool refused = refusal(app, row.window, row.key) == shell::not_allowed_text(shown, row.window);
          EXPECT_EQ(refused, !row.allowed) << "bridge: " << row.window << " " << row.key;
        }
        for (const auto& row : url_rows)
          EXPECT_EQ(app.url_permitted(row.window, "opener", row.command, row.url), row.allowed)
              << row.window << " " << row.command << " " << row.url;
        for (const char* k : updater) {
          EXPECT_TRUE(allows(app, "main", k)) << k;
          EXPECT_FALSE(allows(app, "pill", k)) << k;
        }
        // The run-time set is added once only.
        EXPECT_FALSE(app.add_permission_set(web::direct_updater_permission_set()));

        // Every window's set grants its ninety-two commands of the core; the main window adds
        // the capture plugin's 15, the opener's 2, two window commands and the updater's 4.
        std::map<std::string, int> per_plugin;
        for (const auto& k : app.permitted_commands("pill")) per_plugin[k.substr(7, k.find('|') - 7)]++;
        const std::map<std::string, int> want = {{"app", 8},       {"event", 4}, {"image", 5},
                                                 {"menu", 22},     {"path", 8},  {"resources", 1},
                                                 {"tray", 12},     {"webview", 4}, {"window", 28}};
        EXPECT_EQ(per_plugin, want);
        EXPECT_EQ(app.permitted_commands("pill").size(), 92u);
        EXPECT_EQ(app.permitted_commands("main").size(), 92u + 15 + 2 + 2 + 4);
      });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ(std::string(web::kAssistantDeepLink).substr(std::string(web::kAssistantDeepLink).size() - 7), "new?q=*");
}

// Each granted command the pages call gets a real answer from the running program: a value, or
// a refusal of its own, never "not found" and never "not available".
TEST(Grants, EveryGrantedCommandThePagesCallIsServed) {
  struct Row {
    const char* key;
    const char* args;
    const char* value;  // the exact answer, when it is fixed
  };
  const Row rows[] = {
      {"plugin:app|version", "{}", "\"0.2.247\""},
      {"plugin:window|request_user_attention", R"({"label":"main","value":2})", "null"},
      {"plugin:window|request_user_attention", R"({"label":"main","value":null})", "null"},
      {"plugin:updater|check", "{}", nullptr},
      {"plugin:updater|download", R"({"rid":999,"onEvent":"__CHANNEL__:1"})", nullptr},
      {"plugin:updater|install", R"({"updateRid":999,"bytesRid":998,"restartAfterInstall":true})", nullptr},
      {"plugin:resources|close", R"({"rid":999})", nullptr},
      {"plugin:event|listen", R"({"event":"vesk://tray","target":{"kind":"Any"},"handler":3})", nullptr},
      {"plugin:event|emit", R"({"event":"vesk://x","payload":1})", "null"},
      {"plugin:event|emit_to", R"({"target":{"kind":"AnyLabel","label":"main"},"event":"vesk://x","payload":1})", "null"},
      {"plugin:event|unlisten", R"({"event":"vesk://tray","eventId":1})", "null"},
      {"plugin:opener|open_url", R"({"url":"ftp://nowhere/"})", nullptr},
      {"plugin:capture|capture_status", "{}", nullptr},
      {"plugin:window|start_dragging", "{}", "null"},
      {"plugin:window|internal_toggle_maximize", "{}", "null"},
  };
  bool checked = false;
  ProgramRun r;
  const int code = r.run_checking([](shell::App&) {},
                                  [&](shell::App& app) {
                                    checked = true;
                                    for (const auto& row : rows) {
                                      auto a = answer_of(app, "main", row.key, row.args);
                                      ASSERT_TRUE(a) << row.key << " never answered";
                                      EXPECT_FALSE(not_served(*a, row.key)) << row.key << ": " << a->text;
                                      if (row.value) {
                                        EXPECT_EQ(a->text, row.value) << row.key;
                                      }
                                    }
                                    auto* host = dynamic_cast<shell::HeadlessBackend*>(&app.backend());
                                    ASSERT_TRUE(host);
                                    auto calls = host->headless_window("main")->calls();
                                    for (const char* call : {"request_user_attention 2", "request_user_attention none",
                                                             "start_dragging", "toggle_maximize"})
                                      EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end()) << call;
                                  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(checked);
}

// Granted commands this shell has no use for answer one text that names them; this is the
// whole list, and every other granted command is served.
TEST(Grants, TheGrantedCommandsNotAvailableInThisShell) {
  std::set<std::string> expected = {
      "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|shell_version",
      "plugin:window|activity_name", "plugin:window|available_monitors", "plugin:window|scene_identifier",
      "plugin:window|theme", "plugin:updater|download_and_install",
      "plugin:opener|reveal_item_in_dir"};
  for (const char* group : {"image", "menu", "path", "tray", "webview"})
    for (const auto& c : shell::core_permissions().at(group).defaults) expected.insert(shell::command_key(group, c));
  bool checked = false;
  ProgramRun r;
  const int code = r.run_checking([](shell::App&) {},
                                  [&](shell::App& app) {
                                    checked = true;
                                    std::set<std::string> unavailable;
                                    for (const auto& key : app.permitted_commands("main")) {
                                      // The capture plugin's commands act; their own tests ask them.
                                      if (key.rfind("plugin:capture|", 0) == 0) continue;
                                      auto a = answer_of(app, "main", key, "{}");
                                      ASSERT_TRUE(a) << key << " never answered";
                                      EXPECT_NE(a->text, shell::unknown_command_text(key)) << key;
                                      if (a->kind == shell::Answer::Kind::Error &&
                                          a->text == shell::not_available_text(key))
                                        unavailable.insert(key);
                                    }
                                    EXPECT_EQ(unavailable, expected);
                                  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(checked);
}

// A shell with the capture plugin and the given sets, as the start builds one.
Result<std::unique_ptr<shell::App>> capture_shell(std::vector<shell::PermissionSet> sets) {
  shell::Builder b(std::make_unique<shell::HeadlessBackend>());
  b.plugin(capture::capture_plugin());
  shell::BuildContext ctx;
  ctx.permission_sets = std::move(sets);
  return b.build(std::move(ctx));
}

TEST(Grants, APermissionNoPluginDefinesFailsTheBuildAndAddsNothing) {
  auto app = capture_shell({{"odd", {"main"}, {{"capture:allow-fly"}}}});
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "the permission set odd names capture:allow-fly, which no plugin defines");

  // Added at run time, a set that fails halfway grants nothing of what came before the fault.
  auto ok = capture_shell({});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE((*ok)->add_permission_set({"half", {"main"}, {{"capture:default"}, {"capture:allow-fly"}}}));
  EXPECT_FALSE((*ok)->command_permitted("main", "capture", "start_capture"));
  // The name is free again.
  EXPECT_TRUE((*ok)->add_permission_set({"half", {"main"}, {{"capture:default"}}}));
  EXPECT_TRUE((*ok)->command_permitted("main", "capture", "start_capture"));
}

TEST(Grants, ADenialWinsOverEveryGrant) {
  auto app = capture_shell({{"all", {"*"}, {{"capture:default"}}},
                            {"no-pill", {"pill"}, {{"capture:deny-start-capture"}}}});
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE((*app)->command_permitted("main", "capture", "start_capture"));
  EXPECT_FALSE((*app)->command_permitted("pill", "capture", "start_capture"));
  EXPECT_TRUE((*app)->command_permitted("pill", "capture", "stop_capture"));
}

}  // namespace
}  // namespace vesk::app
