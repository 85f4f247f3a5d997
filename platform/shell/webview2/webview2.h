// The desktop host of the shell on Windows: labelled windows that the host creates itself, each
// holding one WebView2 web view made by the webview C library (libwebview.dll) inside it, the
// embedded pages served from a loopback origin (page_server.h) bound before any web view
// exists, and the command bridge as the one injected transport `window.__VESK_IPC__`.
//
// Because every window is the host's own, closing one never ends the loop: a close request
// goes to the core, which hides the main window and destroys the others.
#pragma once

#include <memory>

#include "common/result.h"
#include "platform/shell/desktop.h"

namespace vesk::shell {

// Fails, naming what is missing (the WebView2 runtime, the Visual C++ runtime, the library),
// when no web view can be made here. Main thread.
Result<DesktopHost> open_webview2_host(DesktopOptions options);

}  // namespace vesk::shell
