// The grant table: which window may call which shell and plugin command, the opener's allow
// lists, and the run-time updater set. Every row is checked twice: against the table and
// against a real shell core given the table's sets, so both forms say the same thing.
#include "web/config/permissions.h"

#include <gtest/gtest.h>

#include "platform/shell/headless.h"
#include "platform/shell/plugins.h"
#include "tests/web/base64.h"
#include "web/config/config.h"

namespace vesk::web {
namespace {

// Resolves permission sets into a grant table and puts the same questions to that table and to a
// shell core built from its shell_sets(), expecting equal answers. Commands are named by keys such
// as plugin:window|show; core_allows() splits a key because the core takes plugin and command
// apart. Table and core share nothing after the core is built, so a set added at run time has to
// be added to both. The last tests hold the built-in configuration and the form of its updater
// key.
GrantTable built_in_table() {
  auto t = GrantTable::resolve(built_in_capabilities(), plugin_permission_definitions());
  EXPECT_TRUE(t) << (t ? "" : t.error());
  return std::move(*t);
}

// Builds a core that knows just the given sets. The updater plugin is registered because a later
// test calls one of its commands and expects the refusal to be about permission.
std::unique_ptr<shell::App> core_with(const std::vector<shell::PermissionSet>& sets) {
  shell::Builder b(std::make_unique<shell::HeadlessBackend>());
  b.plugin(shell::updater_plugin());
  shell::BuildContext ctx;
  ctx.permission_sets = sets;
  auto app = b.build(std::move(ctx));
  EXPECT_TRUE(app);
  return std::move(*app);
}

// Expects a key that starts with "plugin:", seven characters, and contains a bar. In
// plugin:capture|start_capture the bar is at 14, so the plugin is the 7 characters from position 7
// and the command starts at 15.
bool core_allows(const shell::App& app, const std::string& window, const std::string& key) {
  auto bar = key.find('|');
  return app.command_permitted(window, key.substr(7, bar - 7), key.substr(bar + 1));
}

TEST(GrantTable, WindowsAndCommands) {
  struct Row {
    const char* window;
    const char* key;
    bool allowed;
  };
  // A window pattern has to match the whole label: "card-3" and "card-" fit the card windows'
  // pattern, "card" lacks the hyphen and "xcard-3" has a character too many in front. A window
  // that no pattern covers, such as "other", may not even ask for the version.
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
  };
  auto table = built_in_table();
  // The core gets its sets from the table under test, so a difference between the two answers
  // points to the translation or to the core's matching.
  auto core = core_with(table.shell_sets());
  for (const auto& row : rows) {
    EXPECT_EQ(table.allows(row.window, row.key), row.allowed) << row.window << " " << row.key;
    EXPECT_EQ(core_allows(*core, row.window, row.key), row.allowed) << "core: " << row.window << " " << row.key;
  }
}

TEST(GrantTable, EveryWindowSetGrantsItsNinetyTwoCommands) {
  // Only the first built-in set is resolved, the one shared by the windows, so that its size is
  // counted without the main window's additions.
  auto table = GrantTable::resolve({built_in_capabilities()[0]}, plugin_permission_definitions());
  ASSERT_TRUE(table);
  EXPECT_EQ(table->keys().size(), 92u);
  std::map<std::string, int> per_plugin;
  // Counts by plugin name: in plugin:tray|set_tooltip the bar is at 11, which leaves four
  // characters from position 7.
  for (const auto& k : table->keys()) per_plugin[k.substr(7, k.find('|') - 7)]++;
  // These add up to the 92 above. Comparing whole maps also catches a plugin that is not listed
  // here, and names the plugin whose count moved.
  const std::map<std::string, int> want = {{"app", 8},  {"event", 4}, {"image", 5},   {"menu", 22},  {"path", 8},
                                           {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_plugin, want);
  // The main window adds the capture plugin's 15, the opener's 2 and two window commands.
  EXPECT_EQ(built_in_table().keys().size(), 92u + 15 + 2 + 2);
}

TEST(GrantTable, OpenerAllowLists) {
  struct Row {
    const char* window;
    const char* key;
    const char* url;
    bool allowed;
  };
  // Being allowed to call the command is not enough; the URL must also match a pattern granted for
  // that command and window. So "pill" is refused a deep link that "main" may open, and the deep
  // link is allowed for one opener command and refused for the other, while https passes for both.
  const Row rows[] = {
      {"main", "plugin:opener|open_url", "mailto:someone@example.com", true},
      {"main", "plugin:opener|open_url", "tel:+4930123456", true},
      {"main", "plugin:opener|open_url", "http://example.com/", true},
      {"main", "plugin:opener|open_url", "https://example.com/a?b=c", true},
      {"main", "plugin:opener|open_url", "ftp://example.com/file", false},
      {"main", "plugin:opener|open_url", "file:///etc/passwd", false},
      {"main", "plugin:opener|open_url", "javascript:alert(1)", false},
      {"main", "plugin:opener|open_url", "didire://chat/new?q=what%20was%20decided", true},
      {"main", "plugin:opener|open_url", "didire://chat/old?q=x", false},
      {"pill", "plugin:opener|open_url", "didire://chat/new?q=x", false},
      {"card-1", "plugin:opener|open_url", "https://example.com/", false},
      // The deep link's list is for open_url only.
      {"main", "plugin:opener|reveal_item_in_dir", "didire://chat/new?q=x", false},
      {"main", "plugin:opener|reveal_item_in_dir", "https://example.com/", true},
  };
  auto table = built_in_table();
  auto core = core_with(table.shell_sets());
  for (const auto& row : rows) {
    EXPECT_EQ(table.opener_allows(row.window, row.key, row.url), row.allowed) << row.window << " " << row.url;
    const std::string key = row.key;
    // The core wants the bare command, the part after the bar: open_url or reveal_item_in_dir.
    EXPECT_EQ(core->url_permitted(row.window, "opener", key.substr(key.find('|') + 1), row.url), row.allowed)
        << "core: " << row.window << " " << row.url;
  }
  // The deep link's pattern must end in these seven characters. The closing "*" leaves only the
  // question's text open, which is why chat/new passes above and chat/old does not.
  EXPECT_EQ(std::string(kAssistantDeepLink).substr(std::string(kAssistantDeepLink).size() - 7), "new?q=*");
}

TEST(GrantTable, UpdaterOnlyAfterTheRunTimeSet) {
  const char* keys[] = {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                        "plugin:updater|download_and_install"};
  auto table = built_in_table();
  auto core = core_with(table.shell_sets());
  // First the state before the run-time set: even the main window is refused, by both forms.
  for (const char* k : keys) {
    EXPECT_FALSE(table.allows("main", k)) << k;
    EXPECT_FALSE(core_allows(*core, "main", k)) << k;
  }
  // Two separate additions, since the core was given its own sets when it was built and does not
  // see what the table gains later.
  ASSERT_TRUE(table.add(direct_updater_capability()));
  ASSERT_TRUE(core->add_permission_set(direct_updater_permission_set()));
  for (const char* k : keys) {
    EXPECT_TRUE(table.allows("main", k)) << k;
    EXPECT_TRUE(core_allows(*core, "main", k)) << k;
    // The added set names the main window only, so the other windows stay refused after it.
    EXPECT_FALSE(table.allows("pill", k)) << k;
    EXPECT_FALSE(core_allows(*core, "pill", k)) << k;
  }
  // Added once only.
  EXPECT_FALSE(table.add(direct_updater_capability()));
  // Through the core's invoke: the refusal is the shell's own text and nothing runs.
  auto pill = shell::call(*core, static_cast<shell::HeadlessBackend&>(core->backend()), "pill", "plugin:updater|check", "{}");
  // The call itself succeeds even though the command is refused: the refusal arrives as the text
  // of the answer, so it is the text that has to be compared.
  ASSERT_TRUE(pill);
  EXPECT_EQ(pill->text, shell::not_allowed_text("updater.check", "pill"));
}

TEST(GrantTable, UnknownPermissionIsAnError) {
  // One unknown name fails the whole resolve instead of being skipped, so a misspelt permission is
  // noticed at once. The message gives both the set and the name.
  auto t = GrantTable::resolve({{"odd", {"main"}, {{"capture:allow-fly", {}}}}}, plugin_permission_definitions());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "the permission set odd names capture:allow-fly, which no plugin defines");
}

TEST(GrantTable, DenyWins) {
  // The pattern "*" covers "pill" too, so that window has both an allow and a deny for
  // start_capture, and the deny has to win.
  auto t = GrantTable::resolve({{"all", {"*"}, {{"capture:default", {}}}},
                                {"no-pill", {"pill"}, {{"capture:deny-start-capture", {}}}}},
                               plugin_permission_definitions());
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->allows("main", "plugin:capture|start_capture"));
  EXPECT_FALSE(t->allows("pill", "plugin:capture|start_capture"));
  // The deny takes away its one command; the rest of the default grant still holds for the same
  // window.
  EXPECT_TRUE(t->allows("pill", "plugin:capture|stop_capture"));
}

TEST(Config, BuiltInValues) {
  // The expected values are written out here on purpose, not derived from the configuration, so
  // changing a built-in value means changing it here as well.
  Config c = built_in_config();
  EXPECT_EQ(c.product_name, "Vesk");
  EXPECT_EQ(c.identifier, "io.vesk.app.desktop");
  EXPECT_EQ(c.version.text(), "0.2.247");
  EXPECT_EQ(c.package.name, "Vesk");
  EXPECT_EQ(c.package.authors, "Vesk");
  EXPECT_EQ(c.package.description, "Vesk — meeting notes on a laptop");
  EXPECT_EQ(c.package.package_name, "desktop");
  EXPECT_EQ(c.package.version, (Version{0, 2, 247}));
  const auto& w = c.main_window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vesk");
  EXPECT_EQ(w.width, 1100);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.min_width, 720);
  EXPECT_EQ(w.min_height, 520);
  EXPECT_EQ(c.pages.development_url, "http://localhost:1430/");
  EXPECT_EQ(c.pages.distribution, "../dist");
  EXPECT_EQ(c.bundle_icons.size(), 5u);
  EXPECT_EQ(c.bundle_icons[2], "icons/128x128@2x.png");
  EXPECT_EQ(c.window_icon.size(), 4096u);
  EXPECT_FALSE(c.content_security_policy);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_EQ(c.updater.endpoints[0], "https://" + c.update_host + "/updates/{{target}}/{{arch}}/{{current_version}}");
  // rfind with position 0 can match only at the start, so this asks whether the endpoint begins
  // with update_base.
  EXPECT_EQ(c.updater.endpoints[0].rfind(c.update_base, 0), 0u);
}

using vesk::testing::unbase64;

// The key is base64 in two layers: the outer text decodes to a comment line and a second line, and
// that second line is base64 again and decodes to the key's bytes.
TEST(Config, UpdaterKeyIsAMinisignPublicKeyBlock) {
  const std::string key = built_in_config().updater.public_key;
  EXPECT_EQ(key.size(), 152u);
  std::string block = unbase64(key);
  auto nl = block.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(block.rfind("untrusted comment: ", 0), 0u);
  std::string line = block.substr(nl + 1);
  // unbase64 is called without characters to ignore, so a line end left here would make it return
  // an empty string.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::string raw = unbase64(line);
  // The length is 2 + 8 + 32 bytes. ASSERT stops before substr looks at a result of the wrong
  // size.
  ASSERT_EQ(raw.size(), 42u);  // "Ed", the key id, the Ed25519 key
  EXPECT_EQ(raw.substr(0, 2), "Ed");
}

}  // namespace
}  // namespace vesk::web
