// The desktop host's open panel: GTK's own file chooser, shown on the main thread.
#pragma once

#include <memory>

#include "platform/shell/open_panel.h"

namespace vesk::shell {

std::shared_ptr<OpenPanel> make_gtk_open_panel();

}  // namespace vesk::shell
