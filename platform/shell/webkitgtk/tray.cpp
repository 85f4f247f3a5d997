/*
 * Shows the tray icon and its menu through the app indicator library, where the build has it.
 * show_tray records each menu item by id in the host's state, where set_menu_label later finds it,
 * and a click passes the id kept on the widget to the app. A missing library or status-notifier
 * host gives false, not an error.
 */
#ifdef VESK_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

#include "common/diag.h"
#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

Result<bool> WebKitBackend::show_tray(const TrayConfig& tray) {
#ifdef VESK_HAVE_APPINDICATOR
  State* s = s_.get();
  if (!s->on_main()) return fail("the tray is shown from the main thread only");
  if (!status_notifier_host()) {
    diag("tray: no status-notifier host on this desktop; the tray icon is not shown");
    return false;
  }
  char tmpl[] = "/tmp/vesk-tray-XXXXXX";
  // The temporary folder is made only when there is no data folder; g_mkdtemp fills in tmpl itself
  // and returns it, so dir points into that array.
  const char* dir = s->options.data_dir.empty() ? g_mkdtemp(tmpl) : nullptr;
  std::string icon_dir = dir ? dir : s->options.data_dir.string();
  g_mkdir_with_parents(icon_dir.c_str(), 0700);
  if (GdkPixbuf* icon = icon_pixbuf(tray.icon)) {
    gdk_pixbuf_save(icon, (icon_dir + "/vesk-tray.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(icon);
  }
  // The indicator is given an icon name and a folder, not pixels: "vesk-tray" stands for the
  // vesk-tray.png saved above.
  AppIndicator* ind =
      app_indicator_new_with_path(tray.id.c_str(), "vesk-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  app_indicator_set_title(ind, tray.tooltip.c_str());
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : tray.menu) {
    if (item.separator_before) gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    GtkWidget* mi = gtk_menu_item_new_with_label(item.label.c_str());
    // The widget owns this copy and frees it with itself, so the handler does not need tray to
    // live on.
    g_object_set_data_full(G_OBJECT(mi), "vesk-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer p) {
                       auto* s = static_cast<State*>(p);
                       if (s->app) s->app->menu_event(static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "vesk-id")));
                     }),
                     s);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
    s->menu_items[item.id] = mi;
  }
  // GTK menu items start hidden, so the whole menu is shown before the indicator gets it.
  gtk_widget_show_all(menu);
  app_indicator_set_menu(ind, GTK_MENU(menu));
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  s->indicator = G_OBJECT(ind);
  s->menu = menu;
  return true;
#else
  (void)tray;
  diag("tray: this build has no app indicator library; the tray icon is not shown");
  return false;
#endif
}

Status WebKitBackend::set_menu_label(const std::string& menu_id, const std::string& label) {
  State* s = s_.get();
  // The strings are captured by value because the work may run after the caller has returned; an
  // unknown id changes nothing and the call still succeeds.
  s_->on_main_do([s, menu_id, label] {
    auto it = s->menu_items.find(menu_id);
    if (it != s->menu_items.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), label.c_str());
  });
  return {};
}

bool WebKitBackend::tray_host_present() {
#ifdef VESK_HAVE_APPINDICATOR
  return status_notifier_host();
#else
  return false;
#endif
}

}  // namespace vesk::shell
