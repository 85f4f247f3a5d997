// The tray icon and its menu: the program lives there while the main window is hidden.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::app {

// The six labels of the menu, as the pages translate them.
struct TrayWords {
  std::string open, record, stop, updates, report, quit;
};

TrayWords default_tray_words();
// Reads {open, record, stop, updates, report, quit} (all six texts; more keys are ignored) or
// an array of exactly six texts in that order. The failure names the missing key, never a value.
Result<TrayWords> read_tray_words(const std::string& command, const json& value);

std::vector<shell::MenuItem> tray_menu_items(const TrayWords& words);
Status build_tray(shell::App& app);
// Whether the tray icon can be seen now: built at the start, and the desktop still shows it.
bool tray_showing(shell::App& app);
// The body of `tray_words`: relabels the menu in place.
Status relabel_tray(shell::App& app, const TrayWords& words);

void on_tray_menu(shell::App& app, const std::string& id);
void on_tray_icon_click(shell::App& app, shell::TrayEventKind kind);

}  // namespace vesk::app
