#include "platform/shell/webkitgtk/host.h"

// Last: the X headers define Status and others as macros.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace vesk::shell {

std::optional<uint64_t> x11_window_id(GdkWindow* window) {
#ifdef GDK_WINDOWING_X11
  if (window && GDK_IS_X11_WINDOW(window)) return static_cast<uint64_t>(gdk_x11_window_get_xid(window));
#endif
  (void)window;
  return std::nullopt;
}

}  // namespace vesk::shell
