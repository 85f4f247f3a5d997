/*
 * Turns one scripted step into at most one call on the reply, chosen by the type the variant
 * holds.
 */
#include "platform/shell/sim_panel_script.h"

namespace vesk::shell {

void play_panel_step(PanelStep& step, PanelReply& done) {
  struct Play {
    PanelReply& done;
    void operator()(panel_step::Choose& c) { done(PanelItem::local(std::move(c.path))); }
    void operator()(panel_step::Cancel&) { done(std::nullopt); }
    void operator()(panel_step::Elsewhere& e) { done(PanelItem::elsewhere(std::move(e.why))); }
    // `PanelScript::show` owns the reply, so it is destroyed uncalled once that show returns.
    void operator()(panel_step::DropReply&) {}
    void operator()(panel_step::BreakWait& b) { done.break_off(std::move(b.why)); }
    void operator()(panel_step::KeepOpen&) {}
  };
  std::visit(Play{done}, step);
}

}  // namespace vesk::shell
