// The main window holds the whole application page. Closing it hides it (the program goes
// on in the tray), or quits where no tray can be shown; its placement is kept: saved 500 ms
// after the last move or resize and at every close.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/shell/shell.h"

namespace vesk::app {

inline constexpr uint32_t kPlacementFlags = 39;  // size | position | maximized | full screen

// Window events of every window; only `main` is looked at.
void on_main_window_event(shell::WindowEventContext& event);
// Bumps the placement generation and starts a debounce thread for it.
void schedule_window_place_save(shell::App& app);
// Asks the window-state plugin to save; a failure is one line on standard error.
void save_window_place(shell::App& app);
// Shows, unminimizes and focuses the main window.
void show_main_window(shell::App& app);

// Debounce threads still sleeping or about to post (tests wait for it to reach zero).
size_t window_place_debounces_running();

}  // namespace vesk::app
