// The open panel as tests drive it: each show plays the next scripted answer and records the
// filter it was asked to show and the thread it was shown on (see sim_panel_script.h).
#pragma once

#include <filesystem>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/open_panel.h"
#include "platform/shell/sim_panel_script.h"

namespace vesk::shell {

class SimOpenPanel final : public OpenPanel {
 public:
  using Choose = panel_step::Choose;
  using Cancel = panel_step::Cancel;
  using Elsewhere = panel_step::Elsewhere;
  using DropReply = panel_step::DropReply;
  using BreakWait = panel_step::BreakWait;
  using KeepOpen = panel_step::KeepOpen;
  using Step = PanelStep;

  // What one show was asked.
  struct Shown {
    std::optional<PanelFilter> filter;
    std::thread::id thread;
  };

  void script(Step step) { script_.script(std::move(step)); }
  void show(const OpenPanelBuilder& panel, PanelReply done) override;
  std::vector<Shown> shown() const { return script_.shown(); }
  // Answers the oldest panel kept open (none chosen when `path` is none); false when none is.
  bool answer_kept(std::optional<std::filesystem::path> path) { return script_.answer_kept(std::move(path)); }

 private:
  PanelScript<Shown> script_;
};

}  // namespace vesk::shell
