#include "platform/shell/headless.h"

#include "platform/shell/transport.h"

namespace vesk::shell {

HeadlessWindow::HeadlessWindow(App& app, WindowConfig config,
                               std::function<void(const std::string&, const std::string&)> note)
    : app_(app), config_(std::move(config)), note_(std::move(note)) {
  facts_ = {config_.visible,
            false,
            config_.visible && config_.focus,
            false,
            config_.always_on_top,
            {static_cast<int32_t>(config_.x.value_or(0)), static_cast<int32_t>(config_.y.value_or(0))},
            {static_cast<uint32_t>(config_.width), static_cast<uint32_t>(config_.height)}};
}

#define VESK_WINDOW_STEP(name, change)                           \
  std::lock_guard<std::mutex> l(mutex_);                         \
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone"); \
  calls_.push_back(name);                                        \
  if (note_) note_(config_.label, name);                         \
  change;                                                        \
  return {};

Status HeadlessWindow::show() { VESK_WINDOW_STEP("show", facts_.visible = true) }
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

Result<bool> HeadlessWindow::is_visible() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (!visibility_failure_.empty()) return fail(visibility_failure_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.visible;
}

Result<bool> HeadlessWindow::is_minimized() const {
  std::lock_guard<std::mutex> l(mutex_);
  if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
  return facts_.minimized;
}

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

Status HeadlessWindow::close() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return fail("the window " + config_.label + " is gone");
    calls_.push_back("close");
  }
  app_.window_event(config_.label, {WindowEventKind::CloseRequested, {}, {}});
  return {};
}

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

HeadlessBackend::HeadlessBackend() : main_(std::this_thread::get_id()) {}

Result<std::shared_ptr<Window>> HeadlessBackend::create_window(App& app, const WindowConfig& config) {
  std::lock_guard<std::mutex> l(mutex_);
  auto w = std::make_shared<HeadlessWindow>(app, config, window_observer_);
  windows_[config.label] = w;
  return std::shared_ptr<Window>(w);
}

void HeadlessBackend::post_main(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    queue_.push_back(std::move(job));
  }
  cv_.notify_all();
}

int HeadlessBackend::run_loop(std::function<void()> ready) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    main_ = std::this_thread::get_id();
    queue_.push_front(std::move(ready));
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> l(mutex_);
      cv_.wait(l, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return *quit_;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
  }
}

void HeadlessBackend::quit_loop(int code) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!quit_) quit_ = code;
  }
  cv_.notify_all();
}

void HeadlessBackend::deliver(const std::string& label, const std::string& message) {
  std::lock_guard<std::mutex> l(mutex_);
  deliveries_.emplace_back(label, message);
}

Result<bool> HeadlessBackend::show_tray(const TrayConfig&) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!tray_failure_.empty()) return fail(tray_failure_);
  if (no_tray_host_) return false;
  tray_ = true;
  return true;
}

void HeadlessBackend::no_tray_host() {
  std::lock_guard<std::mutex> l(mutex_);
  no_tray_host_ = true;
}

Status HeadlessBackend::set_menu_label(const std::string&, const std::string&) { return {}; }

bool HeadlessBackend::on_main_thread() const {
  std::lock_guard<std::mutex> l(mutex_);
  return std::this_thread::get_id() == main_;
}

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
  std::lock_guard<std::mutex> l(mutex_);
  window_observer_ = std::move(observer);
}

std::optional<int> HeadlessBackend::quit_code() const {
  std::lock_guard<std::mutex> l(mutex_);
  return quit_;
}

std::optional<Answer> call(App& app, HeadlessBackend& host, const std::string& window, const std::string& command,
                           const std::string& args_json, std::chrono::milliseconds limit) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  app.invoke(window, command, args_json, Responder([promise](Answer a) { promise->set_value(std::move(a)); }));
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    host.pump();
    if (future.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) return future.get();
  }
  return std::nullopt;
}

}  // namespace vesk::shell
