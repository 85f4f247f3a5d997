// A labelled window as the shell sees it: its configuration, what may be asked and done with
// it, and the events it sends (a close request can be prevented).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.h"

namespace vesk::shell {

class App;

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded asset table, "index.html"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> x, y;
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focus = true;
  bool center = false;
};

struct Position {
  int32_t x = 0, y = 0;
  bool operator==(const Position&) const = default;
};
struct Size {
  uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// One labelled window. Every call may fail (the window may be gone); failures are the host's texts.
class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<Position> outer_position() const = 0;
  virtual Result<Size> outer_size() const = 0;
  virtual Status set_position(Position p) = 0;
  virtual Status set_size(Size s) = 0;
  virtual Status set_always_on_top(bool on) = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Status maximize() = 0;
  virtual Status set_fullscreen(bool on) = 0;
  // Asks the window to close: a close-requested event goes out first and may prevent it.
  virtual Status close() = 0;
  // Closes without asking.
  virtual Status destroy() = 0;
};

enum class WindowEventKind { Moved, Resized, CloseRequested, Destroyed, Focused, Blurred };

struct WindowEvent {
  WindowEventKind kind;
  Position position;  // Moved
  Size size;          // Resized
};

// Passed to the window-event handler; a close request can be prevented through it.
class WindowEventContext {
 public:
  WindowEventContext(App& app, std::shared_ptr<Window> window, WindowEvent event)
      : app_(app), window_(std::move(window)), event_(event) {}
  App& app() const { return app_; }
  Window& window() const { return *window_; }
  std::shared_ptr<Window> window_ptr() const { return window_; }
  const WindowEvent& event() const { return event_; }
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  App& app_;
  std::shared_ptr<Window> window_;
  WindowEvent event_;
  bool prevented_ = false;
};

}  // namespace vesk::shell
