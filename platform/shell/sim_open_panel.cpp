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
  if (std::holds_alternative<KeepOpen>(step)) {
    std::lock_guard<std::mutex> l(mutex_);
    kept_.push_back(std::move(done));
    return;
  }
  struct Play {
    PanelReply& done;
    void operator()(Choose& c) { done(PanelItem::local(std::move(c.path))); }
    void operator()(Cancel&) { done(std::nullopt); }
    void operator()(Elsewhere& e) { done(PanelItem::elsewhere(std::move(e.why))); }
    void operator()(DropReply&) {}
    void operator()(BreakWait& b) { done.break_off(std::move(b.why)); }
    void operator()(KeepOpen&) {}
  };
  std::visit(Play{done}, step);
}

bool SimOpenPanel::answer_kept(std::optional<std::filesystem::path> path) {
  std::optional<PanelReply> reply;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (kept_.empty()) return false;
    reply.emplace(std::move(kept_.front()));
    kept_.pop_front();
  }
  if (path)
    (*reply)(PanelItem::local(std::move(*path)));
  else
    (*reply)(std::nullopt);
  return true;
}

std::vector<SimOpenPanel::Shown> SimOpenPanel::shown() const {
  std::lock_guard<std::mutex> l(mutex_);
  return shown_;
}

}  // namespace vesk::shell
