#include "src/app/main_window.h"

#include "common/diag.h"
#include "platform/shell/plugins.h"
#include "src/app/quit.h"
#include "src/app/services.h"
#include "src/app/tray.h"

namespace vesk::app {
namespace {

constexpr auto kDebounce = std::chrono::milliseconds(500);

// Each move or resize makes every earlier pending save stale.
std::atomic<uint64_t> place_generation{0};
std::atomic<size_t> debounces_running{0};

}  // namespace

size_t window_place_debounces_running() { return debounces_running.load(std::memory_order_seq_cst); }

void on_main_window_event(shell::WindowEventContext& event) {
  if (event.window().label() != "main") return;
  switch (event.event().kind) {
    case shell::WindowEventKind::Moved:
    case shell::WindowEventKind::Resized:
      schedule_window_place_save(event.app());
      break;
    case shell::WindowEventKind::CloseRequested:
      // The window is never destroyed by a close. Where the tray shows, the program goes on
      // there; where it cannot (asked at each close: a panel may come or go), a hidden window
      // could never be found again, so the close is the Quit, refused as the tray's is.
      event.prevent_close();
      save_window_place(event.app());
      if (tray_showing(event.app()))
        (void)event.window().hide();
      else
        (void)perform_app_action(event.app(), AppAction::Quit);
      break;
    default:
      break;
  }
}

void schedule_window_place_save(shell::App& app) {
  const uint64_t mine = place_generation.fetch_add(1, std::memory_order_seq_cst) + 1;
  Clock* clock = app.state<AppServices>().clock;
  // Counted down when the job is gone: run, cancelled at the end of the loop, or never started.
  std::shared_ptr<void> counted(nullptr, [](void*) { debounces_running.fetch_sub(1, std::memory_order_seq_cst); });
  debounces_running.fetch_add(1, std::memory_order_seq_cst);
  (void)app.run_after("vesk-place-save", *clock, kDebounce, [&app, mine, counted] {
    // The check is here and the save later on the main thread, so a move in between does not
    // cancel this save; it schedules one more.
    if (place_generation.load(std::memory_order_seq_cst) == mine) app.run_on_main([&app] { save_window_place(app); });
  });
}

void save_window_place(shell::App& app) {
  auto* slot = app.extension<shell::WindowStateSlot>();
  if (!slot) return;
  auto saved = slot->save(app, kPlacementFlags);
  if (!saved) diag_line("[window-place] could not write where the window is: " + saved.error());
}

void show_main_window(shell::App& app) {
  auto w = app.window("main");
  if (!w) return;
  (void)w->show();
  (void)w->unminimize();
  (void)w->set_focus();
}

}  // namespace vesk::app
