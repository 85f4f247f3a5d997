// What has the keyboard focus, and whether it still has it: the probe that decides whether
// the focus is a text field before a paste, the test that it has not moved since, and the
// name of the program in front.
//
// All three block the calling thread. A target from the UI Automation road keeps COM's
// multithreaded apartment entered on the thread that probed, so it is used and released on
// that thread alone.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/result.h"
#include "platform/automation/ports.h"

namespace vesk::dictation {

// What the probe found: the caret of the foreground GUI thread, or a focused UI Automation
// element that takes text. It owns its client and its element; releasing it gives both back
// and then leaves COM once when the probe's entry succeeded.
class FocusTarget {
 public:
  // A caret target: nothing to release.
  FocusTarget(platform::WindowHandle window, platform::WindowHandle focus_window);
  // A UI Automation target (its element is set once the probe has one).
  FocusTarget(platform::WindowHandle window, platform::WindowHandle focus_window, std::shared_ptr<platform::Com> com,
              bool com_initialized);
  FocusTarget(FocusTarget&& other) noexcept;
  FocusTarget& operator=(FocusTarget&& other) noexcept;
  FocusTarget(const FocusTarget&) = delete;
  FocusTarget& operator=(const FocusTarget&) = delete;
  ~FocusTarget();

  // "caret", or the element's localized control type ("automation" when that is empty).
  const std::string& role() const { return role_; }
  platform::WindowHandle window() const { return window_; }
  // The focus window of the foreground GUI thread; 0 when its query failed.
  platform::WindowHandle focus_window() const { return focus_window_; }
  // None on the caret road. Both are for the thread that probed only.
  platform::AutomationClient* automation() const;
  platform::AutomationElement* element() const;
  bool com_initialized() const { return com_initialized_; }

 private:
  friend Result<FocusTarget> probe_focus(const platform::DesktopPorts&, Clock&, const std::optional<std::string>&);
  void release();

  std::string role_;
  platform::WindowHandle window_ = 0;
  platform::WindowHandle focus_window_ = 0;
  std::unique_ptr<platform::AutomationClient> automation_;
  std::unique_ptr<platform::AutomationElement> element_;
  std::shared_ptr<platform::Com> com_;
  bool com_initialized_ = false;
  std::thread::id thread_;
};

// Finds what has the focus and whether it takes text. `app` is the foreground program's file
// name as `foreground_app` gave it, used in the failure texts only (absent reads as "").
// Fails with a short sentence that says why there is no text field; every failure leaves no
// UI Automation object and no COM entry behind.
Result<FocusTarget> probe_focus(const platform::DesktopPorts& ports, Clock& clock,
                                const std::optional<std::string>& app);

// Whether the focus is still where the target says: the same foreground window, the same
// focus window, and (for a UI Automation target) the same focused element. Any failure
// answers false. Call it on the thread that probed.
bool focus_unchanged(const platform::DesktopPorts& ports, const FocusTarget& target);

// The program that owns the foreground window.
struct ForegroundApp {
  std::optional<std::string> name;       // the file name without its ".exe" ending
  std::optional<std::string> file_name;  // as Windows reports it (notepad.exe)
};
// Nothing when no window has the foreground; absent texts when the program cannot be read.
std::optional<ForegroundApp> foreground_app(platform::Desktop& desktop);

}  // namespace vesk::dictation
