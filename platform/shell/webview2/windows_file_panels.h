// The WebView2 host's open and save panels: the system's common item dialogs (IFileOpenDialog,
// IFileSaveDialog), each shown on the thread that asks, from its own message, so `show` returns
// before the person chooses and the dialog's loop keeps the windows answering meanwhile.
#pragma once

#include <memory>

#include "platform/shell/open_panel.h"
#include "platform/shell/save_panel.h"

namespace vesk::shell {

std::shared_ptr<OpenPanel> make_windows_open_panel();
std::shared_ptr<SavePanel> make_windows_save_panel();

}  // namespace vesk::shell
