// The shell's own plugins: single instance, URL and file opener, file dialogs and window
// state (the updater has a unit of its own, updater.h). The program's own plugins (device
// facts, flavour, capture) are built where they live.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/shell/open_panel.h"
#include "platform/shell/save_panel.h"
#include "platform/shell/shell.h"
#include "platform/shell/updater.h"
#include "platform/system/named_objects.h"
#include "platform/system/opener.h"

namespace vesk::shell {

// The first copy creates the hidden single-instance window; a later copy hands its command
// line and working directory to the first copy's `on_second_copy` and ends with exit code 0.
Plugin single_instance_plugin(platform::NamedObjects& objects, std::string window_class, std::string window_name,
                              std::function<void(App&, platform::SecondCopyStart)> on_second_copy);

// Reached by the program through app.extension<OpenerSlot>().
struct OpenerSlot {
  std::shared_ptr<platform::Opener> opener;
};
// Links in pages: a plain click on a link that opens a new window, or a Ctrl- or Shift-click
// on any link, whose address is http, https, mailto or tel goes to the system's handler.
Plugin opener_plugin(std::shared_ptr<platform::Opener> opener);
extern const char* const kOpenerPageScript;

// The open panel goes to app.extension<OpenPanelSlot>() and the save panel to
// app.extension<SavePanelSlot>(); without one (the headless host) each is the simulation with
// nothing scripted, so every pick and every save is cancelled.
Plugin file_dialog_plugin(std::shared_ptr<OpenPanel> panel = nullptr, std::shared_ptr<SavePanel> save = nullptr);

// Window placement, saved on request for the windows the filter admits.
class WindowStateSlot {
 public:
  WindowStateSlot(uint32_t flags, std::function<bool(const std::string&)> filter, std::filesystem::path file)
      : flags_(flags), filter_(std::move(filter)), file_(std::move(file)) {}
  uint32_t flags() const { return flags_; }
  bool admits(const std::string& label) const { return filter_(label); }
  // Writes the admitted windows' placement; fails with the cause.
  Status save(App& app, uint32_t flags);
  // What was saved for an admitted window, put into its configuration before it is created
  // (size and position); a file that is missing or not ours changes nothing.
  void restore(WindowConfig& config) const;
  // After it is created: maximized and full screen come back.
  void restore_state(Window& window) const;
  // Makes every later save fail with this text (empty: save normally).
  void set_failure(std::string text);
  size_t saves() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  uint32_t flags_;
  std::function<bool(const std::string&)> filter_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::string failure_;
  size_t saves_ = 0;
};
Plugin window_state_plugin(uint32_t flags, std::function<bool(const std::string&)> filter,
                           std::filesystem::path file);

}  // namespace vesk::shell
