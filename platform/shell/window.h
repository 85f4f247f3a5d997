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
  bool focus = true;  // takes the keyboard focus when shown
  bool center = false;
  // The companion windows' options.
  bool focusable = true;  // false: neither its showing nor a click on it takes the keyboard focus
  bool shadow = true;
  bool transparent_view = false;  // the web view draws no background of its own
  bool all_workspaces = false;
  bool first_click_acts = false;  // the first click into the unfocused window acts at once
  bool content_protected = false;  // hidden from screen capture
};

struct Position {
  int32_t x = 0, y = 0;
  bool operator==(const Position&) const = default;
};
struct Size {
  uint32_t width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// A place or an inner size in logical pixels (the monitor's scale factor still applies) or in
// physical ones. Physical values are whole (i32 places, u32 sizes), so a double holds them exactly.
enum class PixelUnits { logical, physical };
struct WindowPoint {
  double x = 0, y = 0;
  PixelUnits units = PixelUnits::logical;
  static WindowPoint physical(Position p) { return {double(p.x), double(p.y), PixelUnits::physical}; }
  bool operator==(const WindowPoint&) const = default;
};
struct WindowExtent {
  double width = 0, height = 0;
  PixelUnits units = PixelUnits::logical;
  static WindowExtent physical(Size s) { return {double(s.width), double(s.height), PixelUnits::physical}; }
  bool operator==(const WindowExtent&) const = default;
};
// "logical 618,671.333" / "physical 66x12": how the hosts record these calls.
std::string describe(const WindowPoint& p);
std::string describe(const WindowExtent& s);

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
  // Whether the window has the keyboard focus.
  virtual Result<bool> is_focused() const = 0;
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
  // Moves the window's top-left corner; sets the size of its content (the web view).
  virtual Status move_to(WindowPoint p) = 0;
  virtual Status set_inner_size(WindowExtent s) = 0;
  // The system's handle of the window (an HWND on Windows, the X window here); fails when the
  // host has none to give.
  virtual Result<uint64_t> native_handle() const = 0;

  // What the pages may ask and ask for beyond that: the record the window was made from, the
  // content's place and size (physical pixels), its scale factor and title.
  virtual const WindowConfig& config() const = 0;
  virtual Result<Position> inner_position() const = 0;
  virtual Result<Size> inner_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<std::string> title() const = 0;
  // Asks the user to look at the window (1: critical, 2: informational); none stops asking.
  virtual Status request_user_attention(std::optional<int> kind) = 0;
  // Starts moving the window with the pointer, as a press on a title bar does.
  virtual Status start_dragging() = 0;
  // Maximizes the window, or restores it when it is maximized.
  virtual Status toggle_maximize() = 0;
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
