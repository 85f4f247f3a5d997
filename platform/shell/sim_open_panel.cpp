#include "platform/shell/sim_open_panel.h"

namespace vesk::shell {

void SimOpenPanel::script(Step step) {
  std::lock_guard<std::mutex> l(mutex_);
  script_.push_back(std::move(step));
}

void SimOpenPanel::show(const OpenPanelBuilder& panel, PanelReply done) {
  Step step = Cancel{};
  {
    std::lock_guard<std::mutex> l(mutex_);
    shown_.push_back({panel.filter(), std::this_thread::get_id()});
    if (!script_.empty()) {
      step = std::move(script_.front());
      script_.pop_front();
    }
  }
  struct Play {
    PanelReply& done;
    void operator()(Choose& c) { done(PanelItem::local(std::move(c.path))); }
    void operator()(Cancel&) { done(std::nullopt); }
    void operator()(Elsewhere& e) { done(PanelItem::elsewhere(std::move(e.why))); }
    void operator()(DropReply&) {}
    void operator()(BreakWait& b) { done.break_off(std::move(b.why)); }
  };
  std::visit(Play{done}, step);
}

std::vector<SimOpenPanel::Shown> SimOpenPanel::shown() const {
  std::lock_guard<std::mutex> l(mutex_);
  return shown_;
}

}  // namespace vesk::shell
