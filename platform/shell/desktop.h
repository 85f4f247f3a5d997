// The desktop host: the shell's windows, tray and file panels on this computer's own desktop.
// It lives in a module of its own beside the program, opened only when the program starts on a
// desktop, so the headless program and the scan child never load the desktop's libraries (on
// this host WebKitGTK, GTK and the indicator library, some two hundred libraries whose loading
// was most of every start). The module brings no copy of the program's own code: every name it
// uses is the program's, so each static object, lock and registry exists once in the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/shell/backend.h"
#include "platform/shell/open_panel.h"
#include "platform/shell/save_panel.h"

namespace vesk::shell {

struct PageAsset {
  std::vector<uint8_t> bytes;
  std::string content_type;
};

struct DesktopOptions {
  // Answers a request path ("/pill.html?x=1") from the embedded pages.
  std::function<Result<PageAsset>(const std::string& path)> serve;
  // Where browser storage lives; empty keeps it in memory for this run only.
  std::filesystem::path data_dir;
  // Lets a web driver take the windows over (the program's --automation flag).
  bool automation = false;
  std::string app_name = "Vesk";
  int version[3] = {0, 0, 0};
  std::vector<uint8_t> window_icon;  // 32 × 32 RGBA; also the tray icon
};

struct DesktopHost {
  std::unique_ptr<Backend> backend;
  std::shared_ptr<OpenPanel> open_panel;
  std::shared_ptr<SavePanel> save_panel;
};

// Why there is no desktop host.
struct DesktopRefusal {
  enum class Kind {
    none_built,  // this build has no desktop host: the program runs headless
    unusable,    // the module is missing or broken: a start that wanted windows cannot go on
    no_display,  // the host found no display to show windows on: the program runs headless
  };
  Kind kind;
  std::string text;
};

// Whether this session has a desktop to show windows on: here a display (DISPLAY or
// WAYLAND_DISPLAY); on Windows always.
bool desktop_available();

// Opens the module and makes the host (on Windows the WebView2 host, which is part of the
// program and opens its web view library itself). Main thread, before the shell's loop.
Result<DesktopHost, DesktopRefusal> open_desktop_host(DesktopOptions options);

// The module's one export, under kDesktopEntryName: the interface it was built for and its
// maker. The program refuses a module of another interface instead of calling into it.
inline constexpr const char* kDesktopEntryName = "vesk_desktop_entry";
// Changes whenever DesktopOptions, DesktopHost or the maker's shape change.
inline constexpr uint32_t kDesktopInterface = 1;
struct DesktopEntry {
  uint32_t interface;
  uint32_t options_size;  // sizeof(DesktopOptions) where the module was built
  uint32_t host_size;     // sizeof(DesktopHost)
  Result<DesktopHost> (*open)(DesktopOptions options);  // fails when no display can be opened
};

}  // namespace vesk::shell
