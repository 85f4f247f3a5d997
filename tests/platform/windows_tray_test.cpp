// The Windows host's tray through the real notification area: the icon on a hidden window of
// the test's own thread (as the host's main thread holds it), its events as the notification
// area sends them, the menu as Windows keeps it, and the icon gone with the tray.
#include "platform/shell/webview2/windows_tray.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/headless.h"
#include "platform/shell/shell.h"
#include "tests/platform/windows_ui_thread.h"

namespace vesk::shell {
namespace {

// The menu the application builds: six entries, two separators.
std::vector<MenuItem> six_items() {
  return {{"open", "Open Vesk"},
          {"record", "New recording"},
          {"stop", "Stop"},
          {"check-updates", "Check for Updates\u2026", true},
          {"report", "Report a Problem\u2026"},
          {"quit", "Quit", true}};
}

// What reached the shell's tray and menu handlers, on the tray's thread.
struct Heard {
  std::mutex mutex;  // guards the lists
  std::vector<TrayEventKind> icon;
  std::vector<std::string> menu;

  std::vector<TrayEventKind> take_icon() {
    std::lock_guard<std::mutex> l(mutex);
    return std::exchange(icon, {});
  }
  std::vector<std::string> take_menu() {
    std::lock_guard<std::mutex> l(mutex);
    return std::exchange(menu, {});
  }
};

// A shell over the headless host whose tray is the Windows tray, made on a thread of the rig's
// that turns its message loop; the rig stops and joins it.
class TrayRig {
 public:
  TrayRig() {
    auto backend = std::make_unique<HeadlessBackend>();
    Builder b(std::move(backend));
    app_ = std::move(b.build(BuildContext{}).value());
    TrayConfig config;
    config.id = "vesk";
    config.tooltip = "Vesk";
    config.icon = icon_pixels();
    config.menu = six_items();
    config.menu_on_left_click = false;
    config.on_tray = [this](App&, TrayEventKind kind) {
      std::lock_guard<std::mutex> l(heard_.mutex);
      heard_.icon.push_back(kind);
    };
    config.on_menu = [this](App&, const std::string& id) {
      std::lock_guard<std::mutex> l(heard_.mutex);
      heard_.menu.push_back(id);
    };
    // The core hears the tray's events only once it holds the tray.
    EXPECT_TRUE(app_->build_tray(config));

    if (!ui_.ready()) {
      made_error_ = "the rig's thread cannot make its job window";
      return;
    }
    ui_.run([this, &config] {
      auto tray = WindowsTray::show(*app_, config);
      if (tray)
        tray_ = std::move(*tray);
      else
        made_error_ = tray.error();
    });
  }
  ~TrayRig() { stop(); }

  const std::string& made_error() const { return made_error_; }
  WindowsTray& tray() { return *tray_; }
  HWND window() const { return static_cast<HWND>(tray_->window_handle()); }
  HMENU menu() const { return static_cast<HMENU>(tray_->menu_handle()); }
  Heard& heard() { return heard_; }

  // Runs `job` on the tray's thread and waits for it; sent, so it runs inside an open menu too.
  void run(std::function<void()> job) { ui_.run(std::move(job)); }

  // The notification area's message for `event` on the icon `icon`, at the point (x, y).
  void notify(UINT event, UINT icon = WindowsTray::kIconId, int x = 10, int y = 10) {
    SendMessageW(window(), WindowsTray::kCallbackMessage, MAKEWPARAM(x, y), MAKELPARAM(event, icon));
  }

  // Removes the icon and ends the thread.
  void stop() {
    if (ui_.ready()) ui_.run([this] { tray_.reset(); });
    ui_.stop();
  }

 private:
  static std::vector<uint8_t> icon_pixels() {
    std::vector<uint8_t> px(32 * 32 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
      px[i] = 0x3b;
      px[i + 1] = 0x5b;
      px[i + 2] = 0xdb;
      px[i + 3] = 0xff;
    }
    return px;
  }

  std::unique_ptr<App> app_;
  Heard heard_;
  std::unique_ptr<WindowsTray> tray_;  // the thread's own
  testing::UiThread ui_;
  std::string made_error_;
};

// The entry at `place` of the menu: its command id, its text ("" for a separator) and whether
// it is a separator.
struct Entry {
  UINT id = 0;
  std::wstring text;
  bool separator = false;
};

Entry entry_at(HMENU menu, int place) {
  wchar_t text[256] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING | MIIM_STATE;
  info.dwTypeData = text;
  info.cch = 256;
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(place), TRUE, &info)) return {};
  return {info.wID, text, (info.fType & MFT_SEPARATOR) != 0};
}

// Whether the icon (window, id) is in the notification area: only an icon that is there can
// be changed.
bool icon_in_notification_area(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = WindowsTray::kIconId;
  data.uFlags = NIF_TIP;
  lstrcpynW(data.szTip, L"Vesk", 5);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(WindowsTray, TheIconIsInTheNotificationAreaUntilTheTrayGoes) {
  TrayRig rig;
  ASSERT_EQ(rig.made_error(), "");
  const HWND window = rig.window();
  EXPECT_TRUE(rig.tray().present());
  EXPECT_TRUE(icon_in_notification_area(window));
  // Wine's notification area also forgets an icon whose window is gone, so there this shows the
  // icon gone, not that the tray took it away before its window (which Windows needs: it keeps
  // a dead window's icon until the pointer passes over it).
  rig.stop();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(icon_in_notification_area(window));
}

TEST(WindowsTray, ANewExplorerGetsTheIconAgain) {
  TrayRig rig;
  ASSERT_EQ(rig.made_error(), "");
  // An Explorer that restarts has forgotten the icon, then says it is there.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = rig.window();
  data.uID = WindowsTray::kIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(icon_in_notification_area(rig.window()));
  SendMessageW(rig.window(), RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(icon_in_notification_area(rig.window()));
  EXPECT_TRUE(rig.tray().present());
}

TEST(WindowsTray, TheIconsEventsReachTheShellAsTheirKinds) {
  TrayRig rig;
  ASSERT_EQ(rig.made_error(), "");
  struct Case {
    UINT event;
    std::vector<TrayEventKind> heard;
  };
  const Case cases[] = {
      {WM_LBUTTONDOWN, {TrayEventKind::LeftDown}},
      {WM_LBUTTONUP, {TrayEventKind::LeftUp}},
      {WM_LBUTTONDBLCLK, {TrayEventKind::DoubleClick}},
      {WM_RBUTTONDOWN, {TrayEventKind::RightDown}},
      {WM_RBUTTONUP, {TrayEventKind::RightUp}},
      {NIN_POPUPOPEN, {TrayEventKind::Enter}},
      {NIN_POPUPCLOSE, {TrayEventKind::Leave}},
      // The pointer's moves, and the fourth version's select that follows a left release, tell
      // nothing more.
      {WM_MOUSEMOVE, {}},
      {NIN_SELECT, {}},
  };
  for (const auto& c : cases) {
    rig.notify(c.event);
    EXPECT_EQ(rig.heard().take_icon(), c.heard) << "event " << c.event;
  }
  // Another icon's events are not this tray's.
  rig.notify(WM_LBUTTONUP, WindowsTray::kIconId + 1);
  EXPECT_TRUE(rig.heard().take_icon().empty());
  EXPECT_TRUE(rig.heard().take_menu().empty());
}

TEST(WindowsTray, TheMenuHoldsTheSixEntriesInOrderAndEachChoiceNamesItsId) {
  TrayRig rig;
  ASSERT_EQ(rig.made_error(), "");
  const HMENU menu = rig.menu();
  ASSERT_EQ(GetMenuItemCount(menu), 8);
  const struct {
    const wchar_t* text;  // nullptr: a separator
    const char* id;
  } rows[] = {{L"Open Vesk", "open"},
              {L"New recording", "record"},
              {L"Stop", "stop"},
              {nullptr, nullptr},
              {L"Check for Updates\u2026", "check-updates"},
              {L"Report a Problem\u2026", "report"},
              {nullptr, nullptr},
              {L"Quit", "quit"}};
  for (int place = 0; place < 8; ++place) {
    const Entry e = entry_at(menu, place);
    if (!rows[place].text) {
      EXPECT_TRUE(e.separator) << "place " << place;
      continue;
    }
    EXPECT_FALSE(e.separator) << "place " << place;
    EXPECT_EQ(e.text, rows[place].text) << "place " << place;
    EXPECT_EQ(GetMenuState(menu, static_cast<UINT>(place), MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED), 0u)
        << "place " << place;
    // The choice, as the menu sends it to its window.
    SendMessageW(rig.window(), WM_COMMAND, MAKEWPARAM(e.id, 0), 0);
    EXPECT_EQ(rig.heard().take_menu(), std::vector<std::string>{rows[place].id}) << "place " << place;
  }
  // A command the menu never had chooses nothing.
  SendMessageW(rig.window(), WM_COMMAND, MAKEWPARAM(99, 0), 0);
  EXPECT_TRUE(rig.heard().take_menu().empty());
}

TEST(WindowsTray, ARelabelledEntryReadsBackChangedAndKeepsItsPlace) {
  TrayRig rig;
  ASSERT_EQ(rig.made_error(), "");
  const struct {
    const char* id;
    const char* label;
    int place;
    const wchar_t* shown;  // as the menu holds it
  } rows[] = {
      {"quit", "Изход", 7, L"Изход"},
      {"open", "Отвори Vesk", 0, L"Отвори Vesk"},
      {"check-updates", "Vérifier les mises à jour\u2026", 4, L"Vérifier les mises à jour\u2026"},
      // A page's ampersand is a letter, not the mark of an accelerator.
      {"report", "Bugs & ideas", 5, L"Bugs && ideas"},
  };
  for (const auto& r : rows) {
    Status relabelled;
    rig.run([&] { relabelled = rig.tray().set_label(r.id, r.label); });
    ASSERT_TRUE(relabelled) << relabelled.error();
    const Entry e = entry_at(rig.menu(), r.place);
    EXPECT_EQ(e.text, r.shown) << r.id;
    SendMessageW(rig.window(), WM_COMMAND, MAKEWPARAM(e.id, 0), 0);
    EXPECT_EQ(rig.heard().take_menu(), std::vector<std::string>{r.id});
  }
  Status unknown;
  rig.run([&] { unknown = rig.tray().set_label("nope", "x"); });
  EXPECT_EQ(unknown.error(), "the tray menu has no item nope");
  EXPECT_EQ(GetMenuItemCount(rig.menu()), 8);
  EXPECT_EQ(entry_at(rig.menu(), 2).text, L"Stop");
}

// The notification area's right click: the menu opens on the tray's thread (the user would
// choose or dismiss it), and the tray goes on hearing its icon once it closes.
TEST(WindowsTray, TheContextMenuOpensOnTheTraysThreadAndCloses) {
  TrayRig rig;
  ASSERT_EQ(rig.made_error(), "");
  PostMessageW(rig.window(), WindowsTray::kCallbackMessage, MAKEWPARAM(20, 20),
               MAKELPARAM(WM_CONTEXTMENU, WindowsTray::kIconId));
  // A bound that only catches a menu that never opens.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  HWND popup = nullptr;
  while (!popup && std::chrono::steady_clock::now() < give_up) {
    HWND found = FindWindowW(L"#32768", nullptr);
    if (found && IsWindowVisible(found))
      popup = found;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(popup, nullptr) << "the menu did not open";
  // Dismissed from its own thread, which is the tray's, as a click elsewhere would.
  bool in_menu = false;
  rig.run([&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    in_menu = GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMENUMODE);
    EndMenu();
  });
  EXPECT_TRUE(in_menu);
  rig.notify(WM_LBUTTONUP);
  EXPECT_EQ(rig.heard().take_icon(), std::vector<TrayEventKind>{TrayEventKind::LeftUp});
  EXPECT_TRUE(rig.heard().take_menu().empty());
}

}  // namespace
}  // namespace vesk::shell
