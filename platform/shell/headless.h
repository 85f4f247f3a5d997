// The headless host: windows are records, the main loop is a queue, and tests drive it
// (pump the queue, fire window, tray and menu events, invoke commands as a page would, read
// what reached each page). The program uses it too where there is no display.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>

#include "platform/shell/shell.h"

namespace vesk::shell {

class HeadlessWindow final : public Window {
 public:
  HeadlessWindow(App& app, WindowConfig config, std::function<void(const std::string& label, const std::string& call)> note = {});
  // `handle`: the native handle it gives; none when it has none.
  HeadlessWindow(App& app, WindowConfig config, std::function<void(const std::string& label, const std::string& call)> note,
                 std::optional<uint64_t> handle);

  const std::string& label() const override { return config_.label; }
  Status show() override;
  Status hide() override;
  Status minimize() override;
  Status unminimize() override;
  Status set_focus() override;
  Result<bool> is_visible() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_focused() const override;
  Result<Position> outer_position() const override;
  Result<Size> outer_size() const override;
  Status set_position(Position p) override;
  Status set_size(Size s) override;
  Status set_always_on_top(bool on) override;
  Result<bool> is_maximized() const override;
  Result<bool> is_fullscreen() const override;
  Status maximize() override;
  Status set_fullscreen(bool on) override;
  Status close() override;
  Status destroy() override;
  Status move_to(WindowPoint p) override;
  Status set_inner_size(WindowExtent s) override;
  Result<uint64_t> native_handle() const override;
  const WindowConfig& config() const override { return config_; }
  Result<Position> inner_position() const override;
  Result<Size> inner_size() const override;
  Result<double> scale_factor() const override;
  Result<std::string> title() const override;
  Status request_user_attention(std::optional<int> kind) override;
  Status start_dragging() override;
  Status toggle_maximize() override;

  // What tests read.
  struct Facts {
    bool visible, minimized, focused, destroyed, always_on_top;
    Position position;
    Size size;
    bool maximized = false, fullscreen = false;
  };
  Facts facts() const;
  std::vector<std::string> calls() const;  // "show", "hide", "set_focus", "move_to physical 927,1007", …
  // Makes is_visible fail with this text (empty: answer normally).
  void fail_visibility(std::string text);
  // Makes every later state question `query` ("is_visible", "is_minimized", "is_focused") fail
  // with this text (empty: answer normally).
  void fail_query(const std::string& query, std::string text);
  // The state questions asked, in order ("is_visible", "is_minimized", "is_focused").
  std::vector<std::string> queries() const;
  // Makes every later call named `call` ("show", "move_to", …) fail with this text (empty:
  // answer normally); the call is still recorded.
  void refuse(const std::string& call, std::string text);

 private:
  Status step(const std::string& name, const std::string& recorded, const std::function<void()>& change);

  App& app_;
  WindowConfig config_;
  mutable std::mutex mutex_;
  Facts facts_;
  std::vector<std::string> calls_;
  std::string visibility_failure_;
  mutable std::vector<std::string> queries_;
  std::map<std::string, std::string> query_failures_;
  std::function<void(const std::string&, const std::string&)> note_;
  std::optional<uint64_t> handle_;
  std::map<std::string, std::string> refusals_;
};

class HeadlessBackend final : public Backend {
 public:
  HeadlessBackend();

  Result<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) override;
  void post_main(std::function<void()> job) override;
  int run_loop(std::function<void()> ready) override;
  void quit_loop(int code) override;
  void deliver(const std::string& label, const std::string& message) override;
  Result<bool> show_tray(const TrayConfig& tray) override;
  bool tray_host_present() override;
  Status set_menu_label(const std::string& menu_id, const std::string& label) override;
  bool on_main_thread() const override;
  MaybePosition cursor_position() override;
  MaybeMonitor monitor_from_point(Position point) override;
  MaybeMonitor primary_monitor() override;

  // Test API.
  // Runs queued main-thread jobs on the calling thread (which becomes the main thread)
  // until the queue is empty; answers how many ran.
  size_t pump();
  // Runs the loop's ready step (windows, then setup) without entering the loop.
  void start(std::function<void()> ready) { post_main(std::move(ready)); }
  std::vector<std::pair<std::string, std::string>> deliveries() const;  // (window, message)
  // Posts a text through the page transport as the page in `window` would; what the transport
  // hands back to that page (its answers) is kept in page_texts().
  void post_message(App& app, const std::string& window, const std::string& text);
  std::vector<std::pair<std::string, std::string>> page_texts() const;
  std::shared_ptr<HeadlessWindow> headless_window(const std::string& label) const;
  bool tray_shown() const;
  void fail_tray(std::string text);
  // The desktop has no place for a tray icon (from now on, or again one when `none` is false):
  // show_tray answers that it is not up, and tray_host_present reads false.
  void no_tray_host(bool none = true);
  std::optional<int> quit_code() const;
  // Sees every call made on a window created from now on (the headless program's log).
  void observe_window_calls(std::function<void(const std::string& label, const std::string& call)> observer);

  // The screen a test scripts: the monitors (with the index of the primary one, none for no
  // primary), the pointer (none: the host cannot tell), and a failure for each question
  // ("cursor_position", "monitor_from_point", "primary_monitor"; empty text: answer).
  void set_monitors(std::vector<Monitor> monitors, std::optional<size_t> primary = 0);
  void set_cursor(std::optional<Position> cursor);
  void fail_screen(const std::string& question, std::string text);
  // Every screen question asked, in order ("cursor_position", "monitor_from_point 10,20", …).
  std::vector<std::string> screen_calls() const;
  // While set, window creation fails with this text (empty: windows are made).
  void fail_windows(std::string text);
  // Windows made from now on give no native handle (off: each gets one of its own).
  void no_native_handles(bool none);
  // While set, jobs handed to the main thread are dropped unrun, as by a host that refuses them.
  void drop_main_jobs(bool drop);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::thread::id main_;
  std::optional<int> quit_;
  std::vector<std::pair<std::string, std::string>> deliveries_;
  std::vector<std::pair<std::string, std::string>> page_texts_;
  std::map<std::string, std::weak_ptr<HeadlessWindow>> windows_;
  bool tray_ = false;
  bool no_tray_host_ = false;
  std::string tray_failure_;
  std::function<void(const std::string&, const std::string&)> window_observer_;
  std::vector<Monitor> monitors_;
  std::optional<size_t> primary_;
  std::optional<Position> cursor_;
  std::map<std::string, std::string> screen_failures_;
  std::vector<std::string> screen_calls_;
  std::string window_failure_;
  bool no_native_handles_ = false;
  uint64_t next_handle_ = 0x10010;
  bool drop_main_jobs_ = false;
};

// Invokes a command as the page in `window` would and waits (pumping the main queue, for real
// at most `limit`) for its answer.
std::optional<Answer> call(App& app, HeadlessBackend& host, const std::string& window, const std::string& command,
                           const std::string& args_json,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace vesk::shell
