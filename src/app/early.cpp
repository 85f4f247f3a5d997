#include "src/app/early.h"

namespace vesk::app {

void on_second_copy(shell::App& app, platform::SecondCopyStart) { app.emit("vesk://second-copy", "\"\""); }

}  // namespace vesk::app
