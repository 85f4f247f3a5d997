/*
 * Builds, places, shows and hides one small always-on-top window and tells its page where the
 * mouse is over it. pill_shown records what is wanted and builds the window on first demand; for
 * an existing hidden window it only sends a reset, and pill_fresh, the page's answer, does the
 * showing. pill_size works out a frame on the blocking pool, has the main thread apply it and
 * waits for the signal. A build also starts a thread that runs PillPointer::poll, which reads the
 * flags under the pill lock.
 */
#include "src/windows/pill.h"

#include <boost/asio/as_tuple.hpp>
#include <cmath>
#include <limits>

#include "common/json.h"
#include "platform/automation/ports.h"
#include "src/app/services.h"
#include "src/dictation/listing_commands.h"

namespace vesk::windows {
namespace {

Clock& clock_of(shell::App& app) {
  return app.has_state<app::AppServices>() ? *app.state<app::AppServices>().clock : system_clock();
}

// Half away from zero, then limited to [lo, hi]; a value that is no number counts as 0.
double rounded_within(double v, double lo, double hi) {
  if (std::isnan(v)) return 0;
  return std::clamp(std::round(v), lo, hi);
}

shell::WindowConfig pill_window(const std::optional<PillPlace>& place) {
  shell::WindowConfig c;
  c.label = kPillLabel;
  c.url = kPillPage;
  c.title = kPillTitle;
  c.width = kPillBuiltWidth;
  c.height = kPillBuiltHeight;
  c.x = place ? place->x : 0;
  c.y = place ? place->y : 0;
  c.resizable = false;
  c.decorations = false;
  c.shadow = false;
  c.transparent = true;
  c.transparent_view = true;
  c.always_on_top = true;
  c.visible = false;
  // Neither its showing nor a click on it may take the focus from the user's application.
  c.focus = false;
  c.focusable = false;
  c.skip_taskbar = true;
  c.all_workspaces = true;
  c.first_click_acts = true;
  c.content_protected = false;  // the pill stays visible to screen capture
  return c;
}

void emit_to_pill(shell::App& app, const char* event, const std::string& payload) {
  (void)app.emit(event, payload, shell::EventTarget::labelled(kPillLabel));
}

}  // namespace

// ---- the pointer threads ----

Status Pill::start_pointer(shell::App& app, platform::Desktop& desktop, Clock& clock,
                           std::shared_ptr<shell::Window> window, platform::WindowHandle handle) {
  std::lock_guard<std::mutex> l(threads_mutex_);
  // Checked under the mutex that stop_pointers() sets it under, so no thread can be added after
  // the list was taken for joining.
  if (stopped_) return fail("the pill's pointer threads are stopped");
  try {
    // The thread holds the shared window only to keep the object alive while its handle is polled;
    // app, desktop and clock are plain references and must outlast the join.
    threads_.emplace_back([this, &app, &desktop, &clock, window = std::move(window), handle] {
      PillPointer pointer(app, *this, desktop, handle);
      for (;;) {
        {
          // Released before poll(), which takes the pill lock. A build holds the pill lock while
          // start_pointer() takes this mutex, so polling with the mutex held could deadlock.
          std::unique_lock<std::mutex> wait(threads_mutex_);
          if (clock.wait_until(wait, wake_, clock.instant() + kPointerPeriod, [this] { return stopped_; })) return;
        }
        pointer.poll();
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("the pill's pointer thread would not start: ") + e.what());
  }
  return {};
}

void Pill::stop_pointers() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(threads_mutex_);
    stopped_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  // Joined outside the mutex, because a waiting thread must take it again to leave its wait. The
  // caller must not hold the pill lock: a thread inside poll() may be waiting for it.
  for (auto& t : threads) t.join();
}

size_t Pill::pointer_threads() {
  std::lock_guard<std::mutex> l(threads_mutex_);
  return threads_.size();
}

void PillPointer::emit(const std::optional<Seen>& at) {
  ordered_json payload = nullptr;
  if (at) payload = ordered_json{{"x", at->x}, {"y", at->y}};
  emit_to_pill(app_, kPillPointerEvent, payload.dump());
}

void PillPointer::poll() {
  const PillState flags = pill_.flags();
  std::optional<platform::ScreenPoint> cursor;
  std::optional<platform::ScreenRect> rect;
  uint32_t dpi = 0;
  if (flags.shown && !flags.stale && handle_ != 0) {
    if (auto c = desktop_.cursor_pos()) {
      cursor = *c;
      if (auto r = desktop_.window_rect(handle_)) {
        rect = *r;
        dpi = desktop_.dpi_for_window(handle_);
      }
    }
  }
  // A hidden or resetting pill, or a failed reading, ends the hover at once, without the grace
  // given below. The dpi test also keeps s from being zero in the divisions.
  if (!cursor || !rect || dpi == 0) {
    if (inside_) {
      emit(std::nullopt);
      inside_ = false;
      misses_ = 0;
      last_.reset();
    }
    return;
  }
  // Physical pixels become logical ones, 96 dpi being scale 1: at 144 dpi s is 1.5, and a pill 66
  // pixels wide is 44 wide.
  const double s = dpi / 96.0;
  const double px = cursor->x / s, py = cursor->y / s;
  const double l = rect->left / s, t = rect->top / s;
  const double w = (double(rect->right) - rect->left) / s, h = (double(rect->bottom) - rect->top) / s;
  // The band widens only the collapsed pill, only for entering it, and never below it.
  const double m = inside_ ? 0 : (w <= kPillMinWidth ? 6 : 0);
  // The left and top edges count as inside, the right and bottom ones do not. For a collapsed pill
  // with l = 100 and w = 44, entry runs from 94 up to but not including 150, so the x sent to the
  // page can be as low as -6.
  const bool over = l - m <= px && px < l + w + m && t - m <= py && py < t + h;
  if (over) {
    // Compared relative to the pill: a pill that moves or grows under a still pointer tells
    // the page the pointer's new place on it.
    const Seen at{px - l, py - t};
    if (!inside_ || !last_ || last_->x != at.x || last_->y != at.y) {
      emit(at);
      last_ = at;
    }
    inside_ = true;
    misses_ = 0;
    return;
  }
  if (!inside_) return;
  // One poll outside is forgiven, and a poll inside sets the count back to 0, so leaving is
  // reported on the second miss in a row.
  if (++misses_ < 2) return;
  emit(std::nullopt);
  inside_ = false;
  last_.reset();
}

// ---- placing ----

PillPlace place_on(const shell::Monitor& monitor, double w, double h) {
  // The monitor's figures are physical and the result is logical. A work area of 2880 by 1560 at
  // 0, 0 with scale 1.5 counts as 1920 by 1040, so a 44 by 8 pill goes to x = (1920 - 44) / 2 =
  // 938 and y = 1040 - 8 - 14 = 1018.
  const double s = monitor.scale_factor;
  return {monitor.work_position.x / s + (monitor.work_size.width / s - w) / 2,
          monitor.work_position.y / s + monitor.work_size.height / s - h - kPillGap, s};
}

std::optional<PillPlace> pill_position(shell::App& app, double w, double h) {
  std::optional<shell::Monitor> monitor;
  if (auto cursor = app.cursor_position(); cursor && *cursor)
    if (auto under = app.monitor_from_point(**cursor); under && *under) monitor = **under;
  if (!monitor)
    if (auto primary = app.primary_monitor(); primary && *primary) monitor = **primary;
  if (!monitor) return std::nullopt;
  return place_on(*monitor, w, h);
}

PillFrame physical_frame(const PillPlace& place, double w, double h) {
  // Limited before the casts, because converting an out-of-range double to an integer is undefined
  // in C++. Place 938, 1018 and size 44 by 8 at scale 1.5 give position 1407, 1527 and size 66 by
  // 12.
  constexpr double i32_lo = std::numeric_limits<int32_t>::min(), i32_hi = std::numeric_limits<int32_t>::max();
  constexpr double u32_hi = std::numeric_limits<uint32_t>::max();
  const double s = place.scale;
  return {{static_cast<int32_t>(rounded_within(place.x * s, i32_lo, i32_hi)),
           static_cast<int32_t>(rounded_within(place.y * s, i32_lo, i32_hi))},
          {static_cast<uint32_t>(rounded_within(w * s, 0, u32_hi)), static_cast<uint32_t>(rounded_within(h * s, 0, u32_hi))}};
}

// ---- building and sizing ----

bool build_pill_window(shell::App& app) {
  const auto place = pill_position(app, kPillBuiltWidth, kPillBuiltHeight);
  auto built = app.create_window(pill_window(place));
  if (!built) return false;
  std::shared_ptr<shell::Window> window = *built;
  app.run_on_main([window] { (void)window->show(); });
  platform::WindowHandle handle = 0;
  if (auto h = window->native_handle()) handle = *h;
  auto& desktop = *app.state<platform::DesktopPorts>().desktop;
  (void)app.state<Pill>().start_pointer(app, desktop, clock_of(app), window, handle);
  return true;
}

void FrameSignal::fire() {
  // A second call finds the channel gone, so the destructor sends nothing more after an applied
  // frame.
  if (!channel_) return;
  (void)channel_->try_send(boost::system::error_code{});
  channel_.reset();
}

std::shared_ptr<FrameChannel> fit_pill(shell::App& app, asio::any_io_executor executor,
                                       std::shared_ptr<shell::Window> window, double width, double height) {
  // A request of 600 by 5 becomes 480 by 8; a NaN becomes the minimum, since std::max then returns
  // its first argument.
  const double w = std::min(kPillMaxWidth, std::max(kPillMinWidth, width));
  const double h = std::min(kPillMaxHeight, std::max(kPillMinHeight, height));
  const auto place = pill_position(app, w, h);
  if (!place) return nullptr;
  // Room for one signal lets fire() succeed even when the frame is applied before the command
  // starts to receive.
  auto channel = std::make_shared<FrameChannel>(executor, 1);
  // Once this function returns, the queued action is the only owner, so dropping it unrun destroys
  // the signal and wakes the waiter.
  auto done = std::make_shared<FrameSignal>(channel);
  app.run_on_main([window = std::move(window), place = *place, w, h, done] { apply_pill_frame(*window, place, w, h, *done); });
  return channel;
}

void apply_pill_frame(shell::Window& window, const PillPlace& place, double w, double h, FrameSignal& done) {
  const PillFrame frame = physical_frame(place, w, h);
  (void)window.move_to(shell::WindowPoint::physical(frame.position));
  (void)window.set_inner_size(shell::WindowExtent::physical(frame.size));
  done.fire();
}

// ---- the commands ----

app::Reply pill_shown(shell::App& app, bool on) {
  auto state = app.state<Pill>().lock();
  // Set first, since pill_fresh decides by it whether to show: an off that arrives during a reset
  // keeps the pill hidden.
  state->shown = on;
  auto window = app.window(kPillLabel);
  if (window && !on) {
    (void)window->hide();
    // The reset goes out on hiding too; the page's answer then clears this flag without showing
    // the window.
    state->stale = true;
    state->visible = false;
    emit_to_pill(app, kPillResetEvent, "null");
    return ordered_json(false);
  }
  if (window) {
    if (state->visible) return ordered_json(true);
    // Hidden until the page has reset itself and answered with pill_fresh.
    state->stale = true;
    emit_to_pill(app, kPillResetEvent, "null");
    return ordered_json(true);
  }
  if (!on) return ordered_json(false);
  state->visible = build_pill_window(app);
  if (!state->visible) return fail("the pill window would not build");
  return ordered_json(true);
}

app::Reply pill_fresh(shell::App& app) {
  auto state = app.state<Pill>().lock();
  // Lets the pointer reports resume. If show() fails below, visible ends false, so the next
  // pill_shown(true) repeats the handshake instead of answering at once.
  state->stale = false;
  if (state->shown)
    if (auto window = app.window(kPillLabel)) state->visible = window->show().ok();
  return ordered_json(nullptr);
}

namespace {

using app::Call;
using app::Reply;

Result<bool> read_on(const Call& c) { return app::TypedArgs(c.args).flag("on"); }

struct PillSize {
  double width, height;
};
Result<PillSize> read_size(const Call& c) {
  auto number = [&](std::string_view key) {
    return app::TypedArgs(c.args).value(key, [](const json& v) -> Result<double> {
      if (!v.is_number()) return fail(app::invalid_type_reason(v, "f64"));
      return v.get<double>();
    });
  };
  auto width = number("width");
  if (!width) return std::move(width).take_error();
  auto height = number("height");
  if (!height) return std::move(height).take_error();
  return PillSize{*width, *height};
}

Task<Reply> pill_shown_command(Call& call, bool on) {
  shell::App* app = &call.app;
  auto job = [app, on] { return pill_shown(*app, on); };
  co_return co_await dictation::on_blocking_pool(call.app.state<Runtime>(), "pill thread: ", std::move(job));
}

Task<Reply> pill_fresh_command(Call& call, app::NoArgs) {
  shell::App* app = &call.app;
  auto job = [app] { return pill_fresh(*app); };
  co_return co_await dictation::on_blocking_pool(call.app.state<Runtime>(), "pill thread: ", std::move(job));
}

// Sizes and places whatever window calls it, by the pill's rules.
Task<Reply> pill_size_command(Call& call, PillSize size) {
  auto window = call.app.window(call.window);
  if (!window) co_return ordered_json(nullptr);
  shell::App* app = &call.app;
  auto executor = co_await asio::this_coro::executor;
  // The screen questions may wait for the main loop: they go to the blocking pool, and only
  // the wait for the frame stays here, where it holds no worker.
  auto job = [app, executor, window, size] {
    return std::optional<std::shared_ptr<FrameChannel>>(fit_pill(*app, executor, window, size.width, size.height));
  };
  auto channel = co_await call.app.state<Runtime>().blocking(std::move(job));
  // No channel means no frame was handed over, so the reply goes out at once. as_tuple makes a
  // channel error a value instead of an exception, so the reply is null then too.
  if (channel && *channel) (void)co_await (*channel)->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return ordered_json(nullptr);
}

}  // namespace

std::vector<app::Command> pill_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("pill_shown", read_on, pill_shown_command));
  rows.push_back(app::task("pill_fresh", app::no_args, pill_fresh_command));
  rows.push_back(app::task("pill_size", read_size, pill_size_command));
  return rows;
}

}  // namespace vesk::windows
