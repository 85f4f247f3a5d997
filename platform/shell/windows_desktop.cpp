#include "platform/shell/desktop.h"
#include "platform/shell/webview2/webview2.h"

namespace vesk::shell {

// A program started on Windows has the user's desktop.
bool desktop_available() { return true; }

// The WebView2 host is compiled into the program: what can be missing is the runtime or the
// library it opens, and then the windows the person asked for cannot come.
Result<DesktopHost, DesktopRefusal> open_desktop_host(DesktopOptions options) {
  auto host = open_webview2_host(std::move(options));
  if (!host) return DesktopRefusal{DesktopRefusal::Kind::unusable, host.error()};
  return std::move(*host);
}

}  // namespace vesk::shell
