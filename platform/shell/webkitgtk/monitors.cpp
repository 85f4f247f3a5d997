#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

std::vector<MonitorInfo> WebKitBackend::monitors() const {
  std::vector<MonitorInfo> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    const char* model = gdk_monitor_get_model(m);
    out.push_back({model ? model : "", {g.x, g.y}, {static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height)},
                   {w.x, w.y}, {static_cast<uint32_t>(w.width), static_cast<uint32_t>(w.height)},
                   static_cast<double>(gdk_monitor_get_scale_factor(m))});
  }
  return out;
}

}  // namespace vesk::shell
