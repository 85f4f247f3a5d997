// The desktop host's open and save panels: GTK's own file chooser, shown on the main thread.
#pragma once

#include <memory>

#include "platform/shell/open_panel.h"
#include "platform/shell/save_panel.h"

namespace vesk::shell {

std::shared_ptr<OpenPanel> make_gtk_open_panel();
std::shared_ptr<SavePanel> make_gtk_save_panel();

}  // namespace vesk::shell
