// Each system's side of the desktop ports' contract table: the ports as this system has them,
// and a scene a row reads, put in front. Here the rig scripts the simulation; on Windows it opens
// a window of its own on a thread of its own, with an edit control in it, and gives it the focus,
// so that the same rows hold on both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/automation/ports.h"

namespace vesk::platform::rigs {

enum class DesktopScene {
  text_field,        // an edit control has the focus
  password_field,    // a password edit control has the focus
  read_only_field,   // a read-only edit control has the focus
  nothing_focused,   // the window itself has the focus: no control in it takes it
  tree_without_root, // the focused field's ancestors end before the desktop
};

class DesktopRig {
 public:
  virtual ~DesktopRig() = default;
  virtual const DesktopPorts& ports() const = 0;
  // Puts the scene in front; false when this system cannot make it, the reason in `why`.
  virtual bool plant(DesktopScene scene, std::string& why) = 0;
  // The rig's window in front, and its control that has the focus (the window itself when
  // nothing in it takes the focus).
  virtual WindowHandle window() const = 0;
  virtual WindowHandle focused_control() const = 0;
  // The thread that made the window, and this process with its image path.
  virtual uint32_t window_thread() const = 0;
  virtual uint32_t own_pid() const = 0;
  virtual std::u16string own_image_path() const = 0;
  // What making a UI Automation client answers where this system has none (Wine registers no
  // CUIAutomation8); none where UI Automation answers.
  virtual std::optional<uint32_t> automation_missing() const = 0;
};

std::unique_ptr<DesktopRig> make_desktop_rig();

}  // namespace vesk::platform::rigs
