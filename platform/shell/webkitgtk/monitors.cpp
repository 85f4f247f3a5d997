/*
 * Reads monitor geometry and the pointer's place from GDK's default display. The cursor, point and
 * primary queries run through answer_on_main and speak physical pixels, GDK's units times a
 * monitor's whole scale factor; the full list is read on the calling thread and stays in GDK's
 * units. Without a display the list is empty and the other queries fail, while a display that has
 * no match gives an empty optional.
 */
#include <cmath>

#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

namespace {

// GDK's monitor in physical pixels.
Monitor physical(GdkMonitor* m) {
  GdkRectangle g, w;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  // The origin is multiplied as well as the size: at scale 2, a 1920 × 1080 monitor at x 1920
  // becomes 3840 × 2160 at x 3840.
  const int k = std::max(1, gdk_monitor_get_scale_factor(m));
  const char* model = gdk_monitor_get_model(m);
  return {model ? model : "",
          {g.x * k, g.y * k},
          {static_cast<uint32_t>(g.width * k), static_cast<uint32_t>(g.height * k)},
          {w.x * k, w.y * k},
          {static_cast<uint32_t>(w.width * k), static_cast<uint32_t>(w.height * k)},
          static_cast<double>(k)};
}

}  // namespace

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
    // Not multiplied, unlike physical(): the scale travels beside GDK's own numbers.
    out.push_back({model ? model : "", {g.x, g.y}, {static_cast<uint32_t>(g.width), static_cast<uint32_t>(g.height)},
                   {w.x, w.y}, {static_cast<uint32_t>(w.width), static_cast<uint32_t>(w.height)},
                   static_cast<double>(gdk_monitor_get_scale_factor(m))});
  }
  return out;
}

MaybePosition WebKitBackend::cursor_position() {
  return answer_on_main<std::optional<Position>>(*s_, []() -> MaybePosition {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("GTK has no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::optional<Position>();
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    // The same factor physical() uses for that monitor, so the result can be compared with its
    // rectangles: (100, 50) at scale 2 gives (200, 100). Off every monitor the factor is 1.
    const int k = m ? std::max(1, gdk_monitor_get_scale_factor(m)) : 1;
    return std::optional<Position>(Position{x * k, y * k});
  });
}

MaybeMonitor WebKitBackend::monitor_from_point(Position point) {
  return answer_on_main<std::optional<Monitor>>(*s_, [point]() -> MaybeMonitor {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("GTK has no display");
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      Monitor m = physical(gdk_display_get_monitor(display, i));
      // The point must be in physical pixels; the first monitor in GDK's order that holds it wins.
      if (contains(m, point)) return std::optional<Monitor>(m);
    }
    return std::optional<Monitor>();
  });
}

MaybeMonitor WebKitBackend::primary_monitor() {
  return answer_on_main<std::optional<Monitor>>(*s_, []() -> MaybeMonitor {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("GTK has no display");
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(physical(m));
  });
}

}  // namespace vesk::shell
