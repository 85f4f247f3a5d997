#include "src/app/quit.h"

namespace vesk::app {

void perform_app_action(shell::App& app, AppAction) { app.request_exit(0); }

}  // namespace vesk::app
