// The desktop host module's entry: the program opens this file when it starts on a desktop and
// asks it for the WebKitGTK host and GTK's file panels.
#include "platform/shell/desktop.h"
#include "platform/shell/webkitgtk/gtk_open_panel.h"
#include "platform/shell/webkitgtk/webkitgtk.h"

namespace vesk::shell {
namespace {

Result<DesktopHost> open_webkit_host(DesktopOptions options) {
  auto backend = WebKitBackend::create(std::move(options));
  if (!backend) return fail(backend.error());
  return DesktopHost{std::move(*backend), make_gtk_open_panel(), make_gtk_save_panel()};
}

}  // namespace
}  // namespace vesk::shell

// The one name the module exports on purpose (the others it reaches are the program's).
extern "C" __attribute__((visibility("default"))) const vesk::shell::DesktopEntry vesk_desktop_entry = {
    vesk::shell::kDesktopInterface, sizeof(vesk::shell::DesktopOptions), sizeof(vesk::shell::DesktopHost),
    &vesk::shell::open_webkit_host};
