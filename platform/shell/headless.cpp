/*
 * Stands in for a desktop by keeping windows as records and the main loop as a job queue. A window
 * call checks that the window still exists, records itself, may be refused by a scripted text, and
 * only then changes the recorded facts. Close and destroy go on to tell the app through
 * window_event. The backend hands out windows, queues jobs from other threads, and runs them in
 * run_loop or pump, whose calling thread counts as the main one. Each window and the backend guard
 * their state with a mutex of their own, released before jobs or app events run.
 */
#include "platform/shell/headless.h"

#include <cmath>

#include "platform/shell/transport.h"

namespace vesk::shell {

HeadlessWindow::HeadlessWindow(App& app, WindowConfig config,
                               std::function<void(const std::string&, const std::string&)> note)
    : HeadlessWindow(app, std::move(config), std::move(note), std::nullopt) {}

HeadlessWindow::HeadlessWindow(App& app, WindowConfig config,
                               std::function<void(const std::string&, const std::string&)> note,
                               std::optional<uint64_t> handle)
    : app_(app), config_(std::move(config)), note_(std::move(note)), handle_(handle) {
  // Filled by position in the order Facts declares its members, so reordering the bools there
  // would still compile and mix them up. A window configured with focus but not visible starts
  // unfocused, and a missing x or y becomes 0.
  facts_ = {config_.visible,
            false,
            config_.visible && config_.focus,
            false,
            config_.always_on_top,
            {static_cast<int32_t>(config_.x.value_or(0)), static_cast<int32_t>(config_.y.value_or(0))},
            {static_cast<uint32_t>(config_.width), static_cast<uint32_t>(config_.height)}};
}

// The order matters: a destroyed window fails without a record, while a refused call is recorded
// and noted but leaves the facts alone. The observer runs with mutex_ held, so it must not call
// back into this window. A change with a comma outside parentheses would be split into extra macro
// arguments; such changes go through step().
#define VESK_WINDOW_STEP(name, change)                           \
  std::lock_guard<std::mutex> l(mutex_);                         \
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone"); \
  calls_.push_back(name);                                        \
  if (note_) note_(config_.label, name);                         \
  if (auto r = refusals_.find(name); r != refusals_.end() && !r->second.empty()) return fail(r->second); \
  change;                                                        \
  return {};

Status HeadlessWindow::show() { VESK_WINDOW_STEP("show", facts_.visible = true) }
// Hiding also drops the focus, and a later show() does not bring it back; that takes set_focus().
Status HeadlessWindow::hide() { VESK_WINDOW_STEP("hide", facts_.visible = false; facts_.focused = false) }
Status HeadlessWindow::minimize() { VESK_WINDOW_STEP("minimize", facts_.minimized = true) }
Status HeadlessWindow::unminimize() { VESK_WINDOW_STEP("unminimize", facts_.minimized = false) }
Status HeadlessWindow::set_focus() { VESK_WINDOW_STEP("set_focus", facts_.focused = true) }
Status HeadlessWindow::set_position(Position p) { VESK_WINDOW_STEP("set_position", facts_.position = p) }
Status HeadlessWindow::set_size(Size s) { VESK_WINDOW_STEP("set_size", facts_.size = s) }
Status HeadlessWindow::set_always_on_top(bool on) { VESK_WINDOW_STEP("set_always_on_top", facts_.always_on_top = on) }
Status HeadlessWindow::maximize() { VESK_WINDOW_STEP("maximize", facts_.maximized = true) }
Status HeadlessWindow::set_fullscreen(bool on) { VESK_WINDOW_STEP("set_fullscreen", facts_.fullscreen = on) }
#undef VESK_WINDOW_STEP

// Same order as the macro, but with two texts: refusals are looked up by the bare name, while the
// record may carry arguments. One refuse("move_to", …) therefore catches a move to whatever point.
Status HeadlessWindow::step(const std::string& name, const std::string& recorded, const std::function<void()>& change) {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  calls_.push_back(recorded);
  if (note_) note_(config_.label, recorded);
  if (auto r = refusals_.find(name); r != refusals_.end() && !r->second.empty()) return fail(r->second);
  change();
  return {};
}

// The headless host has no monitor of its own under a window: its facts take logical pixels
// at scale 1.
Status HeadlessWindow::move_to(WindowPoint p) {
  // llround rounds halves away from zero, so 10.5 becomes 11 and -10.5 becomes -11. At scale 1
  // logical and physical units coincide, so the unit is recorded but does not change the numbers.
  return step("move_to", "move_to " + describe(p), [&] {
    facts_.position = {static_cast<int32_t>(std::llround(p.x)), static_cast<int32_t>(std::llround(p.y))};
  });
}

Status HeadlessWindow::set_inner_size(WindowExtent s) {
  return step("set_inner_size", "set_inner_size " + describe(s), [&] {
    facts_.size = {static_cast<uint32_t>(std::llround(s.width)), static_cast<uint32_t>(std::llround(s.height))};
  });
}

// The headless window has no frame and sits at scale 1: its content is the whole window.
Result<Position> HeadlessWindow::inner_position() const { return outer_position(); }
Result<Size> HeadlessWindow::inner_size() const { return outer_size(); }

Result<double> HeadlessWindow::scale_factor() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return 1.0;
}

Result<std::string> HeadlessWindow::title() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return config_.title;
}

// Changes no fact; the record is the whole effect, with "none" standing for a request without a
// kind.
Status HeadlessWindow::request_user_attention(std::optional<int> kind) {
  return step("request_user_attention",
              "request_user_attention " + (kind ? std::to_string(*kind) : std::string("none")), [] {});
}

Status HeadlessWindow::start_dragging() { return step("start_dragging", "start_dragging", [] {}); }

Status HeadlessWindow::toggle_maximize() {
  return step("toggle_maximize", "toggle_maximize", [&] { facts_.maximized = !facts_.maximized; });
}

// A destroyed window and one created without a handle fail with different texts, and the destroyed
// check comes first.
Result<uint64_t> HeadlessWindow::native_handle() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  if (!handle_) return fail("the window " + config_.label + " has no native handle");
  return *handle_;
}

// An empty text stays in the map as an entry, and the calls treat it as no refusal.
void HeadlessWindow::refuse(const std::string& call, std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  refusals_[call] = std::move(text);
}

Result<bool> HeadlessWindow::is_maximized() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.maximized;
}

Result<bool> HeadlessWindow::is_fullscreen() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.fullscreen;
}

// The state questions are recorded, and fail as a test scripted, before they are answered.
#define VESK_WINDOW_QUERY(name)                                                               \
  queries_.push_back(name);                                                                   \
  if (auto f = query_failures_.find(name); f != query_failures_.end() && !f->second.empty()) \
    return fail(f->second);

// The question is recorded and its scripted failure applied before the destroyed check, so a
// question to a destroyed window still shows up in queries(). If both failures are scripted, the
// one from fail_query wins over the one from fail_visibility.
Result<bool> HeadlessWindow::is_visible() const {
  std::lock_guard<std::mutex> l(mutex_);
  VESK_WINDOW_QUERY("is_visible")
  if (!visibility_failure_.empty()) return fail(visibility_failure_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.visible;
}

Result<bool> HeadlessWindow::is_minimized() const {
  std::lock_guard<std::mutex> l(mutex_);
  VESK_WINDOW_QUERY("is_minimized")
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.minimized;
}

Result<bool> HeadlessWindow::is_focused() const {
  std::lock_guard<std::mutex> l(mutex_);
  VESK_WINDOW_QUERY("is_focused")
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.focused;
}
#undef VESK_WINDOW_QUERY

Result<Position> HeadlessWindow::outer_position() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.position;
}

Result<Size> HeadlessWindow::outer_size() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.size;
}

// Only asks: the facts stay as they are, and the window lives on until destroy() is called. The
// call is recorded but passes by the observer and the refusals.
Status HeadlessWindow::close() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
    calls_.push_back("close");
  }
  // Sent after the lock is released, because a handler may call destroy() or read this window,
  // which would lock the same mutex again.
  app_.window_event(config_.label, {WindowEventKind::CloseRequested, {}, {}});
  return {};
}

// A repeated destroy succeeds quietly. The flag is tested and set under one lock, so even with two
// threads racing, a single Destroyed event goes out.
Status HeadlessWindow::destroy() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return {};
    calls_.push_back("destroy");
    facts_.destroyed = true;
    facts_.visible = false;
  }
  app_.window_event(config_.label, {WindowEventKind::Destroyed, {}, {}});
  return {};
}

HeadlessWindow::Facts HeadlessWindow::facts() const {
  std::lock_guard<std::mutex> l(mutex_);
  return facts_;
}

std::vector<std::string> HeadlessWindow::calls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

void HeadlessWindow::fail_visibility(std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  visibility_failure_ = std::move(text);
}

void HeadlessWindow::fail_query(const std::string& query, std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  query_failures_[query] = std::move(text);
}

std::vector<std::string> HeadlessWindow::queries() const {
  std::lock_guard<std::mutex> l(mutex_);
  return queries_;
}

// The constructing thread counts as the main one until run_loop or pump is called from another.
HeadlessBackend::HeadlessBackend() : main_(std::this_thread::get_id()) {}

// A scripted failure returns before a handle is used up. Handles step by 0x10: the first window
// gets 0x10010, the next 0x10020.
Result<std::shared_ptr<Window>> HeadlessBackend::create_window(App& app, const WindowConfig& config) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!window_failure_.empty()) return fail(window_failure_);
  std::optional<uint64_t> handle;
  if (!no_native_handles_) {
    handle = next_handle_;
    next_handle_ += 0x10;
  }
  auto w = std::make_shared<HeadlessWindow>(app, config, window_observer_, handle);
  // Kept as a weak reference, so the caller decides how long the window lives. A second window
  // with the same label takes over the entry.
  windows_[config.label] = w;
  return std::shared_ptr<Window>(w);
}

void HeadlessBackend::post_main(std::function<void()> job) {
  {
    std::unique_lock<std::mutex> l(mutex_);
    if (drop_main_jobs_) {
      // Dropped outside the lock: what the job owns may reach this host as it goes.
      l.unlock();
      job = nullptr;
      return;
    }
    queue_.push_back(std::move(job));
  }
  cv_.notify_all();
}

int HeadlessBackend::run_loop(std::function<void()> ready) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    main_ = std::this_thread::get_id();
    // Put at the front so that it runs before jobs posted ahead of the loop's start.
    queue_.push_front(std::move(ready));
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> l(mutex_);
      cv_.wait(l, [&] { return quit_ || !queue_.empty(); });
      // Quitting is checked before the queue, so jobs still waiting are left unrun. If quit_loop
      // came before run_loop, the loop returns at once and even the ready step is skipped.
      if (quit_) return *quit_;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run without the lock, so a job may itself post jobs, create windows or quit the loop.
    job();
  }
}

void HeadlessBackend::quit_loop(int code) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The first code wins: quit_loop(1) followed by quit_loop(0) ends the loop with 1.
    if (!quit_) quit_ = code;
  }
  cv_.notify_all();
}

void HeadlessBackend::deliver(const std::string& label, const std::string& message) {
  std::lock_guard<std::mutex> l(mutex_);
  deliveries_.emplace_back(label, message);
}

// A scripted failure comes before the missing tray host, which is a successful answer of false
// rather than an error.
Result<bool> HeadlessBackend::show_tray(const TrayConfig&) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!tray_failure_.empty()) return fail(tray_failure_);
  if (no_tray_host_) return false;
  tray_ = true;
  return true;
}

bool HeadlessBackend::tray_host_present() {
  std::lock_guard<std::mutex> l(mutex_);
  return !no_tray_host_;
}

void HeadlessBackend::no_tray_host(bool none) {
  std::lock_guard<std::mutex> l(mutex_);
  no_tray_host_ = none;
}

Status HeadlessBackend::set_menu_label(const std::string&, const std::string&) { return {}; }

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard<std::mutex> l(mutex_);
  return std::this_thread::get_id() == main_;
}

// Jobs posted by a running job are run and counted in the same call, so one that keeps reposting
// itself would keep pump from returning. Unlike run_loop, it does not look at the quit code.
size_t HeadlessBackend::pump() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    main_ = std::this_thread::get_id();
  }
  size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> l(mutex_);
      if (queue_.empty()) return ran;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    ++ran;
  }
}

std::vector<std::pair<std::string, std::string>> HeadlessBackend::deliveries() const {
  std::lock_guard<std::mutex> l(mutex_);
  return deliveries_;
}

// The answer callback locks mutex_ itself, so the message is passed on without holding it. It
// captures this host by pointer, so the host must outlive the answer.
void HeadlessBackend::post_message(App& app, const std::string& window, const std::string& text) {
  receive_page_message(app, window, text, [this, window](std::string answer) {
    std::lock_guard<std::mutex> l(mutex_);
    page_texts_.emplace_back(window, std::move(answer));
  });
}

std::vector<std::pair<std::string, std::string>> HeadlessBackend::page_texts() const {
  std::lock_guard<std::mutex> l(mutex_);
  return page_texts_;
}

// Null both for a label never used and for a window whose last owner has let it go.
std::shared_ptr<HeadlessWindow> HeadlessBackend::headless_window(const std::string& label) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.lock();
}

bool HeadlessBackend::tray_shown() const {
  std::lock_guard<std::mutex> l(mutex_);
  return tray_;
}

void HeadlessBackend::fail_tray(std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  tray_failure_ = std::move(text);
}

void HeadlessBackend::observe_window_calls(std::function<void(const std::string&, const std::string&)> observer) {
  // Windows copy the observer when they are created, so those already made keep the one they had.
  std::lock_guard<std::mutex> l(mutex_);
  window_observer_ = std::move(observer);
}

void HeadlessBackend::set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary) {
  std::lock_guard<std::mutex> l(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void HeadlessBackend::set_cursor(std::optional<Position> cursor) {
  std::lock_guard<std::mutex> l(mutex_);
  cursor_ = cursor;
}

void HeadlessBackend::fail_screen(const std::string& question, std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  screen_failures_[question] = std::move(text);
}

std::vector<std::string> HeadlessBackend::screen_calls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return screen_calls_;
}

void HeadlessBackend::fail_windows(std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  window_failure_ = std::move(text);
}

void HeadlessBackend::no_native_handles(bool none) {
  std::lock_guard<std::mutex> l(mutex_);
  no_native_handles_ = none;
}

void HeadlessBackend::drop_main_jobs(bool drop) {
  std::lock_guard<std::mutex> l(mutex_);
  drop_main_jobs_ = drop;
}

// The question is recorded even when it fails. An unset cursor is a success without a value, not a
// failure.
MaybePosition HeadlessBackend::cursor_position() {
  std::lock_guard<std::mutex> l(mutex_);
  screen_calls_.push_back("cursor_position");
  if (auto f = screen_failures_.find("cursor_position"); f != screen_failures_.end() && !f->second.empty())
    return fail(f->second);
  return cursor_;
}

MaybeMonitor HeadlessBackend::monitor_from_point(Position point) {
  std::lock_guard<std::mutex> l(mutex_);
  screen_calls_.push_back("monitor_from_point " + std::to_string(point.x) + "," + std::to_string(point.y));
  if (auto f = screen_failures_.find("monitor_from_point"); f != screen_failures_.end() && !f->second.empty())
    return fail(f->second);
  // Where monitors overlap, the first in the list wins; a point outside them all gives a success
  // without a monitor.
  for (const Monitor& m : monitors_)
    if (contains(m, point)) return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}

MaybeMonitor HeadlessBackend::primary_monitor() {
  std::lock_guard<std::mutex> l(mutex_);
  screen_calls_.push_back("primary_monitor");
  if (auto f = screen_failures_.find("primary_monitor"); f != screen_failures_.end() && !f->second.empty())
    return fail(f->second);
  // An index past the end counts as no primary: with two monitors, index 2 gives none.
  if (!primary_ || *primary_ >= monitors_.size()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_[*primary_]);
}

std::optional<int> HeadlessBackend::quit_code() const {
  std::lock_guard<std::mutex> l(mutex_);
  return quit_;
}

std::optional<Answer> call(App& app, HeadlessBackend& host, const std::string& window, const std::string& command,
                           const std::string& args_json, std::chrono::milliseconds limit) {
  // Shared with the responder, so an answer arriving after the time limit still finds a live
  // promise.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  app.invoke(window, command, args_json, Responder([promise](Answer a) { promise->set_value(std::move(a)); }));
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Pumping and waiting 1 ms take turns, since the answer may depend on a main-thread job or come
  // from another thread. The limit is checked only between rounds, so a long job can overrun it;
  // with a limit of zero the command is invoked but the result is always none.
  while (std::chrono::steady_clock::now() < deadline) {
    host.pump();
    if (future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return future.get();
  }
  return std::nullopt;
}

}  // namespace vesk::shell
