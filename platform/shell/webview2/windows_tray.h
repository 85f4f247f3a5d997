// The tray of the Windows host: an icon in the notification area (Shell_NotifyIconW) with its
// popup menu, on a hidden window of its own. Everything it does runs on the thread that made it,
// whose message loop turns the icon's clicks and the menu's choices into the shell's tray and
// menu events (App::tray_event, App::menu_event), as the other hosts do.
//
// The icon comes back by itself when Explorer restarts (its "TaskbarCreated" broadcast), and is
// removed when the tray is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.h"
#include "platform/shell/tray.h"

namespace vesk::shell {

class App;

class WindowsTray {
 public:
  // The message the icon's events arrive with, and the icon's id: with the notification area's
  // fourth version, the event is the low word of lParam and the id its high word.
  static constexpr uint32_t kCallbackMessage = 0x8000 + 2;  // WM_APP + 2
  static constexpr uint32_t kIconId = 1;

  // Makes the window, the menu and the icon. A notification area that is not there yet (or
  // not any more) is no failure: the icon is added when it announces itself. Fails, with the
  // system's text, when the window or the menu cannot be made.
  static Result<std::unique_ptr<WindowsTray>> show(App& app, const TrayConfig& config);
  // Removes the icon and destroys the window and the menu; on the tray's own thread.
  ~WindowsTray();
  WindowsTray(const WindowsTray&) = delete;
  WindowsTray& operator=(const WindowsTray&) = delete;

  // The tray's thread only. Fails when the menu has no item `menu_id`.
  Status set_label(const std::string& menu_id, const std::string& label);
  // Whether the icon is in the notification area now (and the notification area still up).
  bool present() const;

  // The hidden window (HWND) that hears the icon, and the popup menu (HMENU).
  void* window_handle() const;
  void* menu_handle() const;

  struct Parts;

 private:
  explicit WindowsTray(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> p_;
};

}  // namespace vesk::shell
