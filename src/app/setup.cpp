/*
 * Finishes the start once the windows exist: a copy that does not own the single-instance window
 * asks to exit at once, and the owner gets its updater permission, tray, pill listeners and
 * microphone rule. The listeners pass page events on to the dictation state or to the registered
 * pill callbacks.
 */
#include "src/app/setup.h"

#include "src/app/context.h"
#include "src/app/come_back_marker.h"
#include "src/app/services.h"
#include "src/app/tray.h"
#include "src/dictate/pill_settings.h"
#include "src/dictate/state.h"
#include "web/config/permissions.h"

namespace vesk::app {

Status setup_app(shell::App& app) {
  const auto& context = app.state<AppContext>();
  if (!owns_single_instance_window(app, context.identifier)) {
    // The leaving copy clears the marker too. A failed removal is ignored, so it cannot hold up
    // the exit, and success is returned because leaving is a normal end.
    if (auto marker = come_back_marker_path(app)) {
      std::error_code ec;
      std::filesystem::remove(*marker, ec);
    }
    app.request_exit(0);
    return {};
  }
  // The directly distributed copy updates itself from its page; the store copy is updated by
  // the store and has no updater, so only this build grants it, at launch.
  VESK_TRY(app.add_permission_set(web::direct_updater_permission_set()));
  VESK_TRY(build_tray(app));
  if (take_come_back_marker(app))
    if (auto main = app.window("main")) (void)main->hide();
  listen_pill_settings(app);
  listen_pill_copy(app);
  allow_page_microphone(app);
  return {};
}

// False as well when no process is found for the window, so setup then ends this copy.
bool owns_single_instance_window(shell::App& app, const std::string& identifier) {
  auto& objects = *app.state<AppServices>().named_objects;
  auto owner = objects.window_process(identifier + "-sic", identifier + "-siw");
  return owner && *owner == objects.own_process();
}

void listen_pill_settings(shell::App& app) {
  auto& dictate = app.state<dictate::Dictate>();
  app.listen("vesk://pill-language", [&dictate](const std::string& p) { dictate::on_pill_language(dictate, p); });
  app.listen("vesk://pill-mic", [&dictate](const std::string& p) { dictate::on_pill_mic(dictate, p); });
}

void listen_pill_copy(shell::App& app) {
  auto& to = app.state<PillListeners>();
  shell::App* a = &app;
  // The callbacks are looked up at each event, not now, so one filled in later still takes effect;
  // an empty one is skipped.
  app.listen("vesk://pill-copy", [a, &to](const std::string& p) {
    if (to.on_pill_copy) to.on_pill_copy(*a, p);
  });
  app.listen("vesk://pill-card-closed", [a, &to](const std::string& p) {
    if (to.on_pill_card_closed) to.on_pill_card_closed(*a, p);
  });
}

shell::PermissionState main_page_permission(const std::string& origin, shell::PermissionKind kind,
                                            const std::string& uri) {
  if (kind != shell::PermissionKind::Microphone) return shell::PermissionState::Default;
  for (const char* scheme : {"http://", "https://"})
    if (uri.rfind(std::string(scheme) + origin + "/", 0) == 0) return shell::PermissionState::Allow;
  return shell::PermissionState::Default;
}

void allow_page_microphone(shell::App& app) {
  if (!app.window("main")) return;
  app.set_permission_handler("main", [origin = app.page_origin()](shell::PermissionKind kind, const std::string& uri) {
    return main_page_permission(origin, kind, uri);
  });
}

}  // namespace vesk::app
