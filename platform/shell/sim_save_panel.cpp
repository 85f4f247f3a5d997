/*
 * Hands the panel's suggested file name and the calling thread's id to the script.
 */
#include "platform/shell/sim_save_panel.h"

namespace vesk::shell {

void SimSavePanel::show(const SavePanelBuilder& panel, PanelReply done) {
  script_.show({panel.file_name(), std::this_thread::get_id()}, std::move(done));
}

}  // namespace vesk::shell
