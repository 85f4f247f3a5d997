/*
 * Hands the panel's filter and the calling thread's id to the script.
 */
#include "platform/shell/sim_open_panel.h"

namespace vesk::shell {

void SimOpenPanel::show(const OpenPanelBuilder& panel, PanelReply done) {
  script_.show({panel.filter(), std::this_thread::get_id()}, std::move(done));
}

}  // namespace vesk::shell
