/*
 * Asks the session bus, blocking the caller, whether a status-notifier watcher is running; no bus
 * or a failed call counts as no.
 */
#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

bool status_notifier_host() {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    if (e) g_error_free(e);
    return false;
  }
  // Waits 2000 ms at most. A failed call leaves r null and e set, which keeps the answer false.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &e);
  bool has = false;
  if (r) {
    gboolean b = FALSE;
    g_variant_get(r, "(b)", &b);
    has = b;
    g_variant_unref(r);
  }
  if (e) g_error_free(e);
  g_object_unref(bus);
  return has;
}

}  // namespace vesk::shell
