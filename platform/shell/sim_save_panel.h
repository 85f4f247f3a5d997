// The save panel as tests drive it: each show plays the next scripted answer (the steps of the
// simulated open panel, see sim_panel_script.h) and records the suggested name and the thread
// it was shown on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/shell/save_panel.h"
#include "platform/shell/sim_open_panel.h"  // callers name the steps as the open panel's
#include "platform/shell/sim_panel_script.h"

namespace vesk::shell {

class SimSavePanel final : public SavePanel {
 public:
  using Step = PanelStep;
  struct Shown {
    std::string file_name;
    std::thread::id thread;
  };

  void script(Step step) { script_.script(std::move(step)); }
  void show(const SavePanelBuilder& panel, PanelReply done) override;
  std::vector<Shown> shown() const { return script_.shown(); }
  // Answers the oldest panel kept open (none chosen when `path` is none); false when none is.
  bool answer_kept(std::optional<std::filesystem::path> path) { return script_.answer_kept(std::move(path)); }

 private:
  PanelScript<Shown> script_;
};

}  // namespace vesk::shell
