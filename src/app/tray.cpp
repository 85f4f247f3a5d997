/*
 * Puts the tray icon up and turns its menu picks and clicks into window calls and page events. The
 * menu starts with built-in labels; words sent later are checked by read_tray_words and written
 * over the items in place by relabel_tray. The item ids tie it together: tray_menu_items sets
 * them, relabel_tray finds items by them and on_tray_menu branches on them, so an id changed in
 * one place must change in the others.
 */
#include "src/app/tray.h"

#include "capture/recording_checks.h"
#include "src/app/context.h"
#include "src/app/early.h"
#include "src/app/main_window.h"
#include "src/app/quit.h"

namespace vesk::app {
namespace {

constexpr const char* kTrayId = "vesk";

// The payload is a JSON text, so record goes out with its quotes. A failed emit is dropped.
void emit_tray(shell::App& app, const char* what) { (void)app.emit("vesk://tray", json(what).dump()); }

}  // namespace

TrayWords default_tray_words() {
  return {"Open Vesk", "New recording", "Stop", "Check for Updates\u2026", "Report a Problem\u2026", "Quit"};
}

Result<TrayWords> read_tray_words(const std::string& command, const json& value) {
  // Runs in step with slots below: index 2 is "stop" in both, and is also the third entry of the
  // array form. A new label needs a place in both lists and a higher count in the checks and
  // loops.
  static const char* keys[] = {"open", "record", "stop", "updates", "report", "quit"};
  TrayWords w;
  std::string* slots[] = {&w.open, &w.record, &w.stop, &w.updates, &w.report, &w.quit};
  if (value.is_array()) {
    if (value.size() != 6) return fail(shell::bad_argument_text(command, "words", "expected six texts"));
    for (size_t i = 0; i < 6; ++i) {
      if (!value[i].is_string())
        return fail(shell::bad_argument_text(command, "words", std::string("the entry for `") + keys[i] + "` is not a text"));
      *slots[i] = value[i].get<std::string>();
    }
    return w;
  }
  if (!value.is_object()) return fail(shell::bad_argument_text(command, "words", "expected an object or an array"));
  // The first bad key in list order ends the read, so with record and quit both missing the
  // failure names record.
  for (size_t i = 0; i < 6; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end()) return fail(shell::bad_argument_text(command, "words", std::string("missing field `") + keys[i] + "`"));
    if (!it->is_string())
      return fail(shell::bad_argument_text(command, "words", std::string("the field `") + keys[i] + "` is not a text"));
    *slots[i] = it->get<std::string>();
  }
  return w;
}

std::vector<shell::MenuItem> tray_menu_items(const TrayWords& w) {
  return {{"open", w.open},    {"record", w.record},         {"stop", w.stop},
          {"check-updates", w.updates, true}, {"report", w.report}, {"quit", w.quit, true}};
}

Status build_tray(shell::App& app) {
  const auto& icon = app.state<AppContext>().icon;
  if (icon.empty()) return fail("asset not found: the app icon, which is also the tray icon");
  shell::TrayConfig tray;
  tray.id = kTrayId;
  tray.icon = icon;
  tray.menu = tray_menu_items(default_tray_words());
  // The left click belongs to on_tray_icon_click, which shows the main window.
  tray.menu_on_left_click = false;
  tray.on_menu = on_tray_menu;
  tray.on_tray = on_tray_icon_click;
  return app.build_tray(std::move(tray));
}

bool tray_showing(shell::App& app) { return app.tray_showing(kTrayId); }

Status relabel_tray(shell::App& app, const TrayWords& words) {
  if (!app.has_tray(kTrayId)) return fail("the tray is not up");
  // Labels change one at a time, and nothing here puts back those already set if a later one
  // fails.
  for (const auto& item : tray_menu_items(words)) VESK_TRY(app.set_menu_label(item.id, item.label));
  return {};
}

// An id that matches no branch does nothing.
void on_tray_menu(shell::App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "record") {
    show_main_window(app);
    emit_tray(app, "record");
  } else if (id == "stop") {
    // The halves have stopped by the time the page hears "stop".
    capture::halt_capture_for_stop(app);
    emit_tray(app, "stop");
  } else if (id == "check-updates") {
    show_main_window(app);
    emit_or_hold(app, "vesk://check-updates", "");
  } else if (id == "report") {
    show_main_window(app);
    emit_tray(app, "report");
  } else if (id == "quit") {
    perform_app_action(app, AppAction::Quit);
  }
}

void on_tray_icon_click(shell::App& app, shell::TrayEventKind kind) {
  if (kind == shell::TrayEventKind::LeftUp) show_main_window(app);
}

}  // namespace vesk::app
