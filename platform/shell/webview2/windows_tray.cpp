// The program's headers come first: <windows.h> defines `interface` as a macro.
#include "platform/shell/webview2/windows_tray.h"

#include "common/diag.h"
#include "common/file.h"
#include "platform/shell/shell.h"
#include "platform/windows_text.h"
// Brings <windows.h>: after every header of the program's own.
#include "platform/shell/webview2/windows_window_class.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <iterator>
#include <vector>

namespace vesk::shell {

namespace {

constexpr const wchar_t* kTrayClass = L"VeskTray";
constexpr int kIconSide = 32;
// Menu command ids are the item's place in the menu, plus one: 0 is "no choice".
constexpr UINT kFirstCommand = 1;

static_assert(WindowsTray::kCallbackMessage == WM_APP + 2);

// A label as the menu shows it: an ampersand would underline the next letter, and no entry
// has an accelerator.
std::wstring menu_text(const std::string& label) {
  std::wstring out;
  for (wchar_t c : platform::wide(label)) {
    out += c;
    if (c == L'&') out += L'&';
  }
  return out;
}

// The configuration's window icon (32 × 32 RGBA) as an icon with its alpha; null when the bytes
// are not such an icon or the system cannot make one.
HICON icon_of(const std::vector<uint8_t>& rgba) {
  if (rgba.size() != static_cast<size_t>(kIconSide * kIconSide * 4)) return nullptr;
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = kIconSide;
  header.bV5Height = -kIconSide;  // top row first, as the bytes are
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP color =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!color || !bits) {
    if (color) DeleteObject(color);
    return nullptr;
  }
  auto* out = static_cast<uint8_t*>(bits);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    out[i + 0] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i + 0];
    out[i + 3] = rgba[i + 3];
  }
  // The mask is all zero: the alpha channel alone says what shows.
  const std::vector<uint8_t> zeros(kIconSide * kIconSide / 8, 0);
  HBITMAP mask = CreateBitmap(kIconSide, kIconSide, 1, 1, zeros.data());
  HICON icon = nullptr;
  if (mask) {
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = mask;
    info.hbmColor = color;
    icon = CreateIconIndirect(&info);
    DeleteObject(mask);
  }
  DeleteObject(color);
  return icon;
}

// The broadcast with which a new Explorer asks every program to add its icons again.
UINT taskbar_created() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

}  // namespace

struct WindowsTray::Parts {
  App* app = nullptr;
  std::wstring tooltip;
  std::vector<MenuItem> items;
  bool menu_on_left_click = false;
  HWND window = nullptr;
  HMENU menu = nullptr;
  HICON icon = nullptr;
  bool own_icon = false;  // the system's shared icon is never destroyed
  std::atomic<bool> added{false};

  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    return data;
  }

  // Adds the icon; one that is still there (an Explorer that came back without forgetting it)
  // is brought up to date instead.
  void add() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = icon;
    lstrcpynW(data.szTip, tooltip.c_str(), static_cast<int>(std::size(data.szTip)));
    bool up = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (!up) up = Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
    if (up) {
      data.uVersion = NOTIFYICON_VERSION_4;
      if (!Shell_NotifyIconW(NIM_SETVERSION, &data)) diag("tray: the notification area refused its fourth version");
    } else {
      diag("tray: the notification area is not up; the icon comes when it does");
    }
    added.store(up, std::memory_order_seq_cst);
  }

  void remove() {
    if (!added.exchange(false, std::memory_order_seq_cst)) return;
    NOTIFYICONDATAW data = icon_data();
    Shell_NotifyIconW(NIM_DELETE, &data);
  }

  // The menu opens where the notification area says the icon is (the pointer, or the icon
  // itself when the keyboard asked). The window comes to the front first, or the menu would not
  // close when the user clicks elsewhere; the empty message after it lets the menu close at once
  // when it is opened a second time.
  void open_menu(int x, int y) {
    SetForegroundWindow(window);
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, x, y, window, nullptr);
    PostMessageW(window, WM_NULL, 0, 0);
  }

  // The notification area's events and the shell's kinds of them; the pointer's moves and the
  // select that follows a left release tell nothing more.
  void icon_event(WORD event, WPARAM anchor) {
    static constexpr struct {
      WORD event;
      TrayEventKind kind;
    } kinds[] = {{WM_LBUTTONDOWN, TrayEventKind::LeftDown},   {WM_LBUTTONUP, TrayEventKind::LeftUp},
                 {WM_LBUTTONDBLCLK, TrayEventKind::DoubleClick}, {WM_RBUTTONDOWN, TrayEventKind::RightDown},
                 {WM_RBUTTONUP, TrayEventKind::RightUp},     {NIN_POPUPOPEN, TrayEventKind::Enter},
                 {NIN_POPUPCLOSE, TrayEventKind::Leave}};
    for (const auto& k : kinds)
      if (k.event == event) app->tray_event(k.kind);
    if (event == WM_CONTEXTMENU) {
      open_menu(static_cast<short>(LOWORD(anchor)), static_cast<short>(HIWORD(anchor)));
    } else if (event == WM_LBUTTONUP && menu_on_left_click) {
      POINT p{};
      GetCursorPos(&p);
      open_menu(p.x, p.y);
    }
  }

  LRESULT handle(HWND h, UINT message, WPARAM wp, LPARAM lp) {
    if (message == kCallbackMessage) {
      if (HIWORD(lp) == kIconId) icon_event(LOWORD(lp), wp);
      return 0;
    }
    if (message == taskbar_created() && taskbar_created() != 0) {
      added.store(false, std::memory_order_seq_cst);
      add();
      return 0;
    }
    if (message == WM_COMMAND && HIWORD(wp) == 0) {
      const UINT command = LOWORD(wp);
      if (command >= kFirstCommand && command - kFirstCommand < items.size()) {
        // Copied: the handler may relabel the menu.
        const std::string chosen = items[command - kFirstCommand].id;
        app->menu_event(chosen);
      }
      return 0;
    }
    return DefWindowProcW(h, message, wp, lp);
  }
};

namespace {

LRESULT CALLBACK tray_procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* parts = reinterpret_cast<WindowsTray::Parts*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!parts) return DefWindowProcW(hwnd, message, wp, lp);
  return parts->handle(hwnd, message, wp, lp);
}

}  // namespace

WindowsTray::WindowsTray(std::unique_ptr<Parts> parts) : p_(std::move(parts)) {}

Result<std::unique_ptr<WindowsTray>> WindowsTray::show(App& app, const TrayConfig& config) {
  auto parts = std::make_unique<Parts>();
  parts->app = &app;
  parts->tooltip = platform::wide(config.tooltip.empty() ? app.context().app_name : config.tooltip);
  parts->items = config.menu;
  parts->menu_on_left_click = config.menu_on_left_click;
  // From here on the destructor undoes whatever was made.
  std::unique_ptr<WindowsTray> tray(new WindowsTray(std::move(parts)));
  Parts& p = *tray->p_;

  p.menu = CreatePopupMenu();
  if (!p.menu) return fail("the tray's menu cannot be made: " + last_system_error().message);
  for (size_t i = 0; i < p.items.size(); ++i) {
    const MenuItem& item = p.items[i];
    if (item.separator_before && !AppendMenuW(p.menu, MF_SEPARATOR, 0, nullptr))
      return fail("the tray's menu cannot be made: " + last_system_error().message);
    if (!AppendMenuW(p.menu, MF_STRING, kFirstCommand + i, menu_text(item.label).c_str()))
      return fail("the tray's menu cannot be made: " + last_system_error().message);
  }

  VESK_TRY(register_window_class(kTrayClass, tray_procedure, "the tray's window class"));
  // A top-level window that is never shown: a message-only one would hear no broadcast of a
  // new Explorer, and could not come to the front for the menu.
  p.window = CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"Vesk tray", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleW(nullptr), &p);
  if (!p.window) return fail("the tray's window cannot be made: " + last_system_error().message);
  // A program run as administrator still hears a new Explorer, which runs as the user.
  if (taskbar_created()) ChangeWindowMessageFilterEx(p.window, taskbar_created(), MSGFLT_ALLOW, nullptr);

  p.icon = icon_of(config.icon);
  p.own_icon = p.icon != nullptr;
  if (!p.icon) {
    diag("tray: the window icon cannot be made into a tray icon; the system's application icon stands in");
    p.icon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  }
  p.add();
  return tray;
}

WindowsTray::~WindowsTray() {
  if (!p_) return;
  p_->remove();
  if (p_->window) {
    SetWindowLongPtrW(p_->window, GWLP_USERDATA, 0);
    DestroyWindow(p_->window);
  }
  if (p_->menu) DestroyMenu(p_->menu);
  if (p_->icon && p_->own_icon) DestroyIcon(p_->icon);
}

Status WindowsTray::set_label(const std::string& menu_id, const std::string& label) {
  for (size_t i = 0; i < p_->items.size(); ++i) {
    if (p_->items[i].id != menu_id) continue;
    std::wstring text = menu_text(label);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = text.data();
    if (!SetMenuItemInfoW(p_->menu, static_cast<UINT>(kFirstCommand + i), FALSE, &info))
      return fail("the tray's menu item " + menu_id + " cannot be relabelled: " + last_system_error().message);
    p_->items[i].label = label;
    return {};
  }
  return fail("the tray menu has no item " + menu_id);
}

bool WindowsTray::present() const {
  // An Explorer that went away took the icon with it, before its successor says so.
  return p_->added.load(std::memory_order_seq_cst) && FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr;
}

void* WindowsTray::window_handle() const { return p_->window; }
void* WindowsTray::menu_handle() const { return p_->menu; }

}  // namespace vesk::shell
