// The desktop ports' contract table: the same scenes and expected rows against the simulation
// here and the system's desktop on Windows, where the rig's own window and edit control are in
// front. Where the system has no UI Automation (Wine registers no CUIAutomation8), its rows run
// as the failure of making the client, and say so.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/platform/desktop_rig.h"

namespace vesk::platform {
namespace {

using rigs::DesktopScene;
constexpr int32_t kWindowControlType = 50032;
constexpr size_t kImagePathUnits = 1024;

struct Row {
  const char* what;
  DesktopScene scene;
  bool field_focused;             // an edit control, not the window itself, has the focus
  int32_t control_type;           // of the focused element
  bool password;                  // its IsPassword is the Boolean true (else false, or not given)
  std::optional<bool> read_only;  // its Value pattern's read-only flag; none: it offers no Value pattern
  bool reaches_root;              // the control view's parents of the focus meet the desktop
};

const Row kRows[] = {
    {"a text field", DesktopScene::text_field, true, kEditControlType, false, false, true},
    {"a password field", DesktopScene::password_field, true, kEditControlType, true, false, true},
    {"a read-only field", DesktopScene::read_only_field, true, kEditControlType, false, true, true},
    {"nothing in the window takes the focus", DesktopScene::nothing_focused, false, kWindowControlType, false,
     std::nullopt, true},
    {"a tree that does not reach the root", DesktopScene::tree_without_root, true, kEditControlType, false, false,
     false},
};

// The rig with the row's scene in front; null, with the reason said, where this system cannot
// make it.
std::unique_ptr<rigs::DesktopRig> planted(const Row& row) {
  auto rig = rigs::make_desktop_rig();
  std::string why;
  if (rig->plant(row.scene, why)) return rig;
  if (row.scene == DesktopScene::tree_without_root)
    std::printf("desktop contract: \"%s\" is not run on this system: %s\n", row.what, why.c_str());
  else
    ADD_FAILURE() << row.what << ": " << why;
  return nullptr;
}

TEST(DesktopContract, TheWindowInFrontNamesItsThreadFocusCaretAndProcess) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    auto rig = planted(row);
    if (!rig) continue;
    Desktop& desktop = *rig->ports().desktop;
    const WindowHandle window = desktop.foreground_window();
    ASSERT_EQ(window, rig->window());
    const auto owner = desktop.window_owner(window);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->thread, rig->window_thread());
    EXPECT_EQ(owner->process, rig->own_pid());
    EXPECT_FALSE(desktop.window_owner(0));

    // An edit control with the focus shows its caret; a window without one shows none.
    const auto info = desktop.gui_thread_info(owner->thread);
    ASSERT_TRUE(info) << win_failure_text(info.failure());
    EXPECT_EQ(info->focus, rig->focused_control());
    EXPECT_EQ(info->caret, row.field_focused ? rig->focused_control() : 0);

    auto opened = desktop.open_process_limited(owner->process);
    ASSERT_TRUE(opened) << win_failure_text(opened.failure());
    {
      HeldProcess process(desktop, *opened);
      const auto path = desktop.process_image_path(process.handle(), kImagePathUnits);
      ASSERT_TRUE(path) << win_failure_text(path.failure());
      EXPECT_EQ(*path, rig->own_image_path());
      // The path and its NUL must fit.
      EXPECT_FALSE(desktop.process_image_path(process.handle(), path->size()));
      const auto elevated = desktop.process_elevated(process.handle());
      const auto own = desktop.own_process_elevated();
      ASSERT_TRUE(elevated && own);
      EXPECT_EQ(*elevated, *own);
    }

    EXPECT_TRUE(desktop.window_answers_null(window, 60'000));
    EXPECT_FALSE(desktop.window_answers_null(0, 60'000));
    const auto rect = desktop.window_rect(window);
    ASSERT_TRUE(rect) << win_failure_text(rect.failure());
    EXPECT_EQ(*rect, (ScreenRect{40, 40, 440, 240}));
    EXPECT_FALSE(desktop.window_rect(0));
    EXPECT_GT(desktop.dpi_for_window(window), 0u);
    EXPECT_EQ(desktop.dpi_for_window(0), 0u);
    EXPECT_TRUE(desktop.cursor_pos());
  }
}

TEST(DesktopContract, UiAutomationReadsTheFocusedElementAndClimbsToTheDesktop) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.what);
    auto rig = planted(row);
    if (!rig) continue;
    const DesktopPorts& ports = rig->ports();
    const ComInit init = ports.com->initialize_multithreaded();
    ASSERT_TRUE(com_entered(init));
    {
      auto client = ports.automation->create_client();
      if (const auto missing = rig->automation_missing()) {
        ASSERT_FALSE(client) << "UI Automation answered where the rig said it would not";
        EXPECT_EQ(client.failure().code, *missing) << win_failure_text(client.failure());
        std::printf("desktop contract: \"%s\" runs as its failure road here: UI Automation: %s\n", row.what,
                    win_failure_text(client.failure()).c_str());
      } else {
        ASSERT_TRUE(client && *client) << win_failure_text(client.failure());
        AutomationClient& automation = **client;
        auto focused = automation.focused_element();
        ASSERT_TRUE(focused && *focused);
        AutomationElement& element = **focused;
        EXPECT_EQ(element.control_type().value_or(0), row.control_type);
        const auto password = element.current_property(kIsPasswordPropertyId, true);
        ASSERT_TRUE(password);
        EXPECT_EQ(is_boolean(*password, true), row.password);
        auto value = element.value_pattern();
        ASSERT_TRUE(value);
        EXPECT_EQ(*value != nullptr, row.read_only.has_value());
        if (*value && row.read_only) {
          EXPECT_EQ((*value)->is_read_only().value_or(!*row.read_only), *row.read_only);
        }

        // Up the control view with a cache request, as the readers climb, until the desktop or
        // the end of the tree.
        auto walker = automation.control_view_walker();
        auto root = automation.root_element();
        auto request = automation.create_cache_request();
        ASSERT_TRUE(walker && *walker && root && *root && request && *request);
        ASSERT_TRUE((*request)->add_property(kControlTypePropertyId));
        bool reached = false;
        auto parent = (*walker)->parent_build_cache(element, **request);
        for (int depth = 0; depth < 64 && parent && *parent && !reached; ++depth) {
          auto same = automation.compare_elements(**parent, **root);
          reached = same && *same;
          if (!reached) parent = (*walker)->parent_build_cache(**parent, **request);
        }
        EXPECT_EQ(reached, row.reaches_root);
      }
    }
    ports.com->uninitialize();
  }
}

}  // namespace
}  // namespace vesk::platform
