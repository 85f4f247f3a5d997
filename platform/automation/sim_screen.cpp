// The simulated desktop's screen: the pointer and the windows' frames.
#include <map>
#include <mutex>

#include "platform/automation/sim_desktop.h"

namespace vesk::platform {

struct SimDesktop::Screen {
  mutable std::mutex mutex;  // guards the fields below
  std::optional<ScreenPoint> cursor;
  std::map<WindowHandle, SimFrame> frames;
};

std::shared_ptr<SimDesktop::Screen> SimDesktop::make_screen() { return std::make_shared<Screen>(); }

void SimDesktop::set_cursor(std::optional<ScreenPoint> cursor) {
  std::lock_guard<std::mutex> l(screen_->mutex);
  screen_->cursor = cursor;
}

void SimDesktop::set_frame(WindowHandle window, std::optional<SimFrame> frame) {
  std::lock_guard<std::mutex> l(screen_->mutex);
  if (frame)
    screen_->frames[window] = *frame;
  else
    screen_->frames.erase(window);
}

WinResult<ScreenPoint> SimDesktop::cursor_pos() {
  std::lock_guard<std::mutex> l(screen_->mutex);
  // What GetCursorPos gives when the desktop is not the input desktop (a locked screen).
  if (!screen_->cursor) return WinFailure{0x80070005, "Access is denied."};
  return *screen_->cursor;
}

WinResult<ScreenRect> SimDesktop::window_rect(WindowHandle window) {
  std::lock_guard<std::mutex> l(screen_->mutex);
  auto it = screen_->frames.find(window);
  if (it == screen_->frames.end() || !it->second.rect) return WinFailure{0x80070578, "Invalid window handle."};
  return *it->second.rect;
}

uint32_t SimDesktop::dpi_for_window(WindowHandle window) {
  std::lock_guard<std::mutex> l(screen_->mutex);
  auto it = screen_->frames.find(window);
  return it == screen_->frames.end() ? 0 : it->second.dpi;
}

}  // namespace vesk::platform
