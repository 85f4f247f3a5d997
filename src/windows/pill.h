// The pill: a tiny borderless window at the bottom centre of the work area of the monitor
// under the mouse pointer. It is built on first demand, sized by its own page, shown and
// hidden through a handshake that makes the page reset itself before every showing, and told
// where the pointer is over it. It never takes the keyboard focus.
//
// The pill lock (`Pill::state`) is held while the shell works, window build included, so the
// commands that take it run on the blocking pool, never on an async worker; no code on the
// main thread takes it.
#pragma once

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/lock.h"
#include "common/runtime.h"
#include "platform/automation/desktop.h"
#include "platform/shell/shell.h"
#include "src/app/commands.h"

namespace vesk::windows {

// The pill as the back end knows it. `shown`: what the pages last asked for; `stale`: the page
// was told to reset and has not answered with `pill_fresh` yet (pointer reports pause);
// `visible`: on screen as far as the back end knows.
struct PillState {
  bool shown = false;
  bool stale = false;
  bool visible = false;
};

inline constexpr const char* kPillLabel = "pill";
inline constexpr const char* kPillPage = "pill.html";
inline constexpr const char* kPillTitle = "\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA";  // "веск"
inline constexpr double kPillBuiltWidth = 44, kPillBuiltHeight = 8;
inline constexpr double kPillMinWidth = 44, kPillMaxWidth = 480;
inline constexpr double kPillMinHeight = 8, kPillMaxHeight = 560;
inline constexpr double kPillGap = 14;  // from the pill's bottom edge to the work area's bottom
inline constexpr auto kPointerPeriod = std::chrono::milliseconds(50);
inline constexpr const char* kPillPointerEvent = "vesk://pill-pointer";
inline constexpr const char* kPillResetEvent = "vesk://pill-reset";

// The pill's process-wide state: the pill lock around the flags, and the pointer threads,
// one for each build of the window. Managed state of the application; the start stops the
// threads once the loop has ended, before the application goes.
class Pill {
 public:
  static constexpr const char* kStateName = "Pill";
  Pill() = default;
  Pill(const Pill&) = delete;
  Pill& operator=(const Pill&) = delete;
  ~Pill() { stop_pointers(); }

  // The pill lock. A holder that failed leaves the flags as they were; they are used as they are.
  LockedRef<PillState> lock() { return state_.lock_ignoring_poison(); }
  PillState flags() { return *lock(); }

  // Starts one pointer thread polling every 50 ms on `clock` until stop_pointers().
  Status start_pointer(shell::App& app, platform::Desktop& desktop, Clock& clock, std::shared_ptr<shell::Window> window,
                       platform::WindowHandle handle);
  // Wakes every pointer thread and joins it; later starts refuse.
  void stop_pointers();
  size_t pointer_threads();

 private:
  Guarded<PillState> state_;
  std::mutex threads_mutex_;  // guards the fields below; the threads wait on it between polls
  std::condition_variable wake_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

// Where a pill of w × h logical pixels goes: its logical top-left corner and the scale factor
// of the monitor it goes on.
struct PillPlace {
  double x = 0, y = 0, scale = 1;
};
// Bottom centre of the monitor's work area.
PillPlace place_on(const shell::Monitor& monitor, double w, double h);
// The monitor under the pointer, else the primary one; none when the shell knows neither.
std::optional<PillPlace> pill_position(shell::App& app, double w, double h);

// The frame apply_pill_frame asks for: the place and size times the scale, rounded half away
// from zero and limited to the ranges of a physical position and size.
struct PillFrame {
  shell::Position position;
  shell::Size size;
  bool operator==(const PillFrame&) const = default;
};
PillFrame physical_frame(const PillPlace& place, double w, double h);

// Builds the pill window (hidden), has the main thread show it and starts its pointer thread.
// Called under the pill lock; answers whether the build succeeded.
bool build_pill_window(shell::App& app);

// The one-shot signal that a frame was applied: its sending end fires when the frame is
// applied and also when it is dropped unrun, so a waiter is never left behind.
using FrameChannel = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
class FrameSignal {
 public:
  explicit FrameSignal(std::shared_ptr<FrameChannel> channel) : channel_(std::move(channel)) {}
  FrameSignal(const FrameSignal&) = delete;
  FrameSignal& operator=(const FrameSignal&) = delete;
  ~FrameSignal() { fire(); }
  void fire();

 private:
  std::shared_ptr<FrameChannel> channel_;
};

// Limits the size, places it by the pill's rules and hands the change to the main thread;
// answers the receiving end of the signal, none when nothing was handed over.
std::shared_ptr<FrameChannel> fit_pill(shell::App& app, asio::any_io_executor executor,
                                       std::shared_ptr<shell::Window> window, double width, double height);
// On the main thread: moves and sizes the window in physical pixels, then fires the signal.
void apply_pill_frame(shell::Window& window, const PillPlace& place, double w, double h, FrameSignal& done);

// The command bodies, run on the blocking pool (the first two under the pill lock).
app::Reply pill_shown(shell::App& app, bool on);
app::Reply pill_fresh(shell::App& app);

// The pointer over the pill, one poll at a time: the pointer thread's body between its sleeps.
class PillPointer {
 public:
  PillPointer(shell::App& app, Pill& pill, platform::Desktop& desktop, platform::WindowHandle handle)
      : app_(app), pill_(pill), desktop_(desktop), handle_(handle) {}
  void poll();

 private:
  struct Seen {
    double x, y;  // relative to the pill's top-left corner, logical
  };
  void emit(const std::optional<Seen>& at);

  shell::App& app_;
  Pill& pill_;
  platform::Desktop& desktop_;
  platform::WindowHandle handle_;
  bool inside_ = false;
  int misses_ = 0;
  std::optional<Seen> last_;
};

// `pill_shown`, `pill_fresh` and `pill_size`, for the command table.
std::vector<app::Command> pill_commands();

}  // namespace vesk::windows
