#include "src/app/main_window.h"

namespace vesk::app {

void on_main_window_event(shell::WindowEventContext&) {}

}  // namespace vesk::app
