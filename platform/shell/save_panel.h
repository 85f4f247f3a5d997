// The shell's save panel (its file-dialog plugin's other panel): asks the user where to save
// one file. Its only preset is the suggested file name: no filters, starting folder or title.
// It answers exactly once through a PanelReply (open_panel.h): the chosen path, nothing, or a
// location that is no local path. The host shows it on the main thread; whoever asked waits
// for the answer elsewhere.
#pragma once

#include <memory>
#include <string>

#include "platform/shell/open_panel.h"

namespace vesk::shell {

class SavePanelBuilder {
 public:
  SavePanelBuilder& set_file_name(std::string name) {
    file_name_ = std::move(name);
    return *this;
  }
  const std::string& file_name() const { return file_name_; }

 private:
  std::string file_name_;
};

class SavePanel {
 public:
  virtual ~SavePanel() = default;
  // Shows the panel; called on the main thread, returns without waiting for the user. `done`
  // is answered exactly once.
  virtual void show(const SavePanelBuilder& panel, PanelReply done) = 0;
};

// Reached by the program through app.extension<SavePanelSlot>().
struct SavePanelSlot {
  std::shared_ptr<SavePanel> panel;
};

}  // namespace vesk::shell
