// The program's headers come first: <windows.h> defines `interface` as a macro.
#include "common/diag.h"
#include "common/json.h"
#include "platform/shell/page_server.h"
#include "platform/shell/shell.h"
#include "platform/shell/transport.h"
#include "platform/shell/webview2/webview2.h"
#include "platform/shell/webview2/webview_library.h"
#include "platform/shell/webview2/windows_file_panels.h"
#include "platform/shell/webview2/windows_tray.h"
#include "platform/windows_text.h"
// Brings <windows.h>: after every header of the program's own.
#include "platform/shell/webview2/windows_window_class.h"

#include <windows.h>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace vesk::shell {

namespace {

constexpr const wchar_t* kWindowClass = L"VeskWebWindow";
constexpr const wchar_t* kQueueClass = L"VeskMainQueue";
constexpr UINT kRunJobs = WM_APP + 1;
// The bound function the transport posts through; the library defines it in every document.
constexpr const char* kPostName = "__vesk_post";

// UTF-8 of a system text, by the file layer's one conversion.
std::string narrow(const wchar_t* text) { return path_text(std::filesystem::path(text)); }

double scale_of(HWND hwnd) {
  const UINT dpi = hwnd ? GetDpiForWindow(hwnd) : 0;
  return dpi ? dpi / 96.0 : 1.0;
}

Monitor monitor_facts(HMONITOR handle) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(handle, &info);
  UINT dpi_x = 96, dpi_y = 96;
  if (FAILED(GetDpiForMonitor(handle, MDT_EFFECTIVE_DPI, &dpi_x, &dpi_y))) dpi_x = 96;
  Monitor m;
  m.name = narrow(info.szDevice);
  m.position = {info.rcMonitor.left, info.rcMonitor.top};
  m.size = {static_cast<uint32_t>(info.rcMonitor.right - info.rcMonitor.left),
            static_cast<uint32_t>(info.rcMonitor.bottom - info.rcMonitor.top)};
  m.work_position = {info.rcWork.left, info.rcWork.top};
  m.work_size = {static_cast<uint32_t>(info.rcWork.right - info.rcWork.left),
                 static_cast<uint32_t>(info.rcWork.bottom - info.rcWork.top)};
  m.scale_factor = dpi_x / 96.0;
  return m;
}

struct Host;

// One window of the host: an HWND of ours with the web view inside it. Win32 calls that change
// the window run on the main thread (queued there from other threads, in order); the
// questions read the window's state, which Windows answers from any thread.
class WebViewWindow final : public Window, public std::enable_shared_from_this<WebViewWindow> {
 public:
  WebViewWindow(App& app, Host& host, WindowConfig config) : app_(app), host_(host), config_(std::move(config)) {}

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const override { return config_; }

  // Main thread.
  void build();
  void send_to_page(const std::string& text) {
    if (view_) (void)lib().eval(view_, take_script(text).c_str());
  }
  // The window's messages; `h` is the window's own handle, which hwnd_ holds only once
  // CreateWindowExW has returned.
  LRESULT handle(HWND h, UINT message, WPARAM wp, LPARAM lp);

  Status show() override {
    return step([](WebViewWindow& s) {
      ShowWindow(s.hwnd_, s.config_.focusable ? SW_SHOW : SW_SHOWNOACTIVATE);
      if (s.config_.focusable) SetForegroundWindow(s.hwnd_);
    });
  }
  Status hide() override { return step([](WebViewWindow& s) { ShowWindow(s.hwnd_, SW_HIDE); }); }
  Status minimize() override { return step([](WebViewWindow& s) { ShowWindow(s.hwnd_, SW_MINIMIZE); }); }
  Status unminimize() override { return step([](WebViewWindow& s) { ShowWindow(s.hwnd_, SW_RESTORE); }); }
  Status set_focus() override {
    return step([](WebViewWindow& s) {
      if (s.config_.focusable) SetForegroundWindow(s.hwnd_);
    });
  }
  Status set_position(Position p) override { return move_to(WindowPoint::physical(p)); }
  Status set_size(Size z) override {
    return step([z](WebViewWindow& s) {
      SetWindowPos(s.hwnd_, nullptr, 0, 0, static_cast<int>(std::max<uint32_t>(z.width, 1)),
                   static_cast<int>(std::max<uint32_t>(z.height, 1)), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
  Status set_always_on_top(bool on) override {
    return step([on](WebViewWindow& s) {
      SetWindowPos(s.hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    });
  }
  Status maximize() override { return step([](WebViewWindow& s) { ShowWindow(s.hwnd_, SW_MAXIMIZE); }); }
  Status set_fullscreen(bool on) override {
    return step([on](WebViewWindow& s) {
      if (on == s.fullscreen_) return;
      s.fullscreen_ = on;
      if (on) {
        GetWindowRect(s.hwnd_, &s.before_fullscreen_);
        HMONITOR m = MonitorFromWindow(s.hwnd_, MONITOR_DEFAULTTONEAREST);
        const Monitor facts = monitor_facts(m);
        SetWindowLongPtrW(s.hwnd_, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        SetWindowPos(s.hwnd_, HWND_TOP, facts.position.x, facts.position.y, static_cast<int>(facts.size.width),
                     static_cast<int>(facts.size.height), SWP_FRAMECHANGED);
      } else {
        SetWindowLongPtrW(s.hwnd_, GWL_STYLE, static_cast<LONG_PTR>(s.style() | WS_VISIBLE));
        const RECT& r = s.before_fullscreen_;
        SetWindowPos(s.hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED | SWP_NOZORDER);
      }
    });
  }
  Status close() override {
    VESK_TRY(alive());
    return step([](WebViewWindow& s) { PostMessageW(s.hwnd_, WM_CLOSE, 0, 0); });
  }
  Status destroy() override {
    auto self = shared_from_this();
    on_main([self] {
      if (self->hwnd_) DestroyWindow(self->hwnd_);
    });
    return {};
  }
  // Logical pixels are scaled by the window's own DPI: the monitor it is on.
  Status move_to(WindowPoint p) override {
    return step([p](WebViewWindow& s) {
      const double k = p.units == PixelUnits::physical ? 1 : scale_of(s.hwnd_);
      SetWindowPos(s.hwnd_, nullptr, static_cast<int>(std::lround(p.x * k)), static_cast<int>(std::lround(p.y * k)), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    });
  }
  Status set_inner_size(WindowExtent z) override {
    return step([z](WebViewWindow& s) {
      const double k = z.units == PixelUnits::physical ? 1 : scale_of(s.hwnd_);
      s.set_client_size(std::max(1, static_cast<int>(std::lround(z.width * k))),
                        std::max(1, static_cast<int>(std::lround(z.height * k))));
    });
  }
  Result<uint64_t> native_handle() const override {
    VESK_TRY(alive());
    HWND h = hwnd_.load(std::memory_order_seq_cst);
    if (!h) return fail("the window " + config_.label + " is not made yet");
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
  }
  Result<Position> inner_position() const override {
    return ask<Position>([&](HWND h) -> Result<Position> {
      POINT p{0, 0};
      ClientToScreen(h, &p);
      return Position{p.x, p.y};
    });
  }
  Result<Size> inner_size() const override {
    return ask<Size>([&](HWND h) -> Result<Size> {
      RECT r{};
      GetClientRect(h, &r);
      return Size{static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top)};
    });
  }
  Result<double> scale_factor() const override {
    return ask<double>([&](HWND h) -> Result<double> {
      return scale_of(h);
    });
  }
  Result<std::string> title() const override {
    return ask<std::string>([&](HWND h) -> Result<std::string> {
      wchar_t text[512] = {};
      GetWindowTextW(h, text, 512);
      return narrow(text);
    });
  }
  Status request_user_attention(std::optional<int> kind) override {
    return step([kind](WebViewWindow& s) {
      FLASHWINFO f{};
      f.cbSize = sizeof f;
      f.hwnd = s.hwnd_;
      f.dwFlags = !kind ? FLASHW_STOP : (*kind == 1 ? FLASHW_ALL | FLASHW_TIMERNOFG : FLASHW_TRAY | FLASHW_TIMERNOFG);
      FlashWindowEx(&f);
    });
  }
  // The page's press has already happened: the system's move loop takes over from it.
  Status start_dragging() override {
    return step([](WebViewWindow& s) {
      ReleaseCapture();
      SendMessageW(s.hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    });
  }
  Status toggle_maximize() override {
    return step([](WebViewWindow& s) { ShowWindow(s.hwnd_, IsZoomed(s.hwnd_) ? SW_RESTORE : SW_MAXIMIZE); });
  }
  Result<bool> is_maximized() const override {
    return ask<bool>([&](HWND h) -> Result<bool> {
      return IsZoomed(h) != FALSE;
    });
  }
  Result<bool> is_fullscreen() const override {
    VESK_TRY(alive());
    return fullscreen_.load(std::memory_order_seq_cst);
  }
  Result<bool> is_visible() const override {
    return ask<bool>([&](HWND h) -> Result<bool> {
      return IsWindowVisible(h) != FALSE;
    });
  }
  Result<bool> is_minimized() const override {
    return ask<bool>([&](HWND h) -> Result<bool> {
      return IsIconic(h) != FALSE;
    });
  }
  Result<bool> is_focused() const override {
    return ask<bool>([&](HWND h) -> Result<bool> {
      return GetForegroundWindow() == h;
    });
  }
  Result<Position> outer_position() const override {
    return ask<Position>([&](HWND h) -> Result<Position> {
      RECT r{};
      GetWindowRect(h, &r);
      return Position{r.left, r.top};
    });
  }
  Result<Size> outer_size() const override {
    return ask<Size>([&](HWND h) -> Result<Size> {
      RECT r{};
      GetWindowRect(h, &r);
      return Size{static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top)};
    });
  }

  void received(const char* id, const char* request);

 private:
  const WebviewLibrary& lib() const;
  Error gone() const { return fail("the window " + config_.label + " is gone"); }
  Status alive() const {
    if (destroyed_.load(std::memory_order_seq_cst)) return gone();
    return {};
  }
  Result<HWND> live() const {
    VESK_TRY(alive());
    HWND h = hwnd_.load(std::memory_order_seq_cst);
    if (!h) return fail("the window " + config_.label + " is not made yet");
    return h;
  }
  // Answers `f` of the window's HWND, or why there is none.
  template <class T, class F>
  Result<T> ask(F f) const {
    auto made = live();
    if (!made) return std::move(made).take_error();
    return f(*made);
  }
  void on_main(std::function<void()> fn);
  template <class F>
  Status step(F f) {
    VESK_TRY(alive());
    auto self = shared_from_this();
    on_main([self, f] {
      if (self->hwnd_) f(*self);
    });
    return {};
  }
  DWORD style() const {
    if (!config_.decorations) return WS_POPUP | WS_CLIPCHILDREN;
    DWORD s = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!config_.resizable) s &= ~static_cast<DWORD>(WS_THICKFRAME | WS_MAXIMIZEBOX);
    return s;
  }
  DWORD ex_style() const {
    DWORD s = 0;
    // A companion window neither takes the focus when shown or clicked nor stands in the
    // task bar; it stays above the other programs' windows.
    if (!config_.focusable) s |= WS_EX_NOACTIVATE;
    if (config_.skip_taskbar) s |= WS_EX_TOOLWINDOW;
    if (config_.always_on_top) s |= WS_EX_TOPMOST;
    return s;
  }
  // Main thread: the window's outer size for a client area of `width` × `height`.
  void set_client_size(int width, int height) {
    RECT r{0, 0, width, height};
    AdjustWindowRectExForDpi(&r, style(), FALSE, ex_style(), GetDpiForWindow(hwnd_));
    SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // Main thread: the web view fills the client area.
  void fit_view() {
    if (!view_) return;
    HWND widget = static_cast<HWND>(lib().get_native_handle(view_, kHandleWidget));
    if (!widget) return;
    RECT r{};
    GetClientRect(hwnd_, &r);
    SetWindowPos(widget, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  App& app_;
  Host& host_;
  WindowConfig config_;
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<bool> destroyed_{false};
  std::atomic<bool> fullscreen_{false};
  // Main thread only.
  webview_t view_ = nullptr;
  RECT before_fullscreen_{};
  std::shared_ptr<WebViewWindow> self_;  // held while the HWND lives
};

struct Host {
  DesktopOptions options;
  WebviewLibrary lib;
  std::unique_ptr<PageServer> pages;
  std::string bridge_key;
  std::atomic<DWORD> main_thread{0};
  HWND queue = nullptr;  // the message-only window that runs the main thread's jobs
  App* app = nullptr;
  mutable std::mutex mutex;  // guards the fields below
  std::deque<std::function<void()>> jobs;
  std::map<std::string, std::weak_ptr<WebViewWindow>> windows;
  std::optional<int> quit;

  bool on_main() const { return GetCurrentThreadId() == main_thread.load(std::memory_order_seq_cst); }
  void post(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> l(mutex);
      jobs.push_back(std::move(fn));
    }
    PostMessageW(queue, kRunJobs, 0, 0);
  }
  void on_main_do(std::function<void()> fn) {
    if (on_main())
      fn();
    else
      post(std::move(fn));
  }
  void run_jobs() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard<std::mutex> l(mutex);
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
  std::shared_ptr<WebViewWindow> window(const std::string& label) {
    std::lock_guard<std::mutex> l(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.lock();
  }
  std::string page_url(const std::string& page) const {
    if (page.find("://") != std::string::npos) return page;
    return pages->origin() + "/" + (page.rfind('/', 0) == 0 ? page.substr(1) : page);
  }
};

const WebviewLibrary& WebViewWindow::lib() const { return host_.lib; }
void WebViewWindow::on_main(std::function<void()> fn) { host_.on_main_do(std::move(fn)); }

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<WebViewWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wp, lp);
  return self->handle(hwnd, message, wp, lp);
}

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == kRunJobs) {
    if (auto* host = reinterpret_cast<Host*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) host->run_jobs();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wp, lp);
}

void on_post(const char* id, const char* request, void* arg) { static_cast<WebViewWindow*>(arg)->received(id, request); }

void WebViewWindow::build() {
  const std::wstring title = platform::wide(config_.title);
  const DWORD s = style(), ex = ex_style();
  HWND h = CreateWindowExW(ex, kWindowClass, title.c_str(), s, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
  if (!h) {
    diag_line("vesk: the window " + config_.label + " could not be made: " + last_system_error().message);
    destroyed_.store(true, std::memory_order_seq_cst);
    return;
  }
  hwnd_.store(h, std::memory_order_seq_cst);
  self_ = shared_from_this();
  // Sizes and places are logical pixels of the monitor the window opens on.
  const double k = scale_of(h);
  set_client_size(static_cast<int>(std::lround(config_.width * k)), static_cast<int>(std::lround(config_.height * k)));
  if (config_.x && config_.y) {
    SetWindowPos(h, nullptr, static_cast<int>(std::lround(*config_.x * k)), static_cast<int>(std::lround(*config_.y * k)), 0,
                 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (config_.center) {
    const Monitor m = monitor_facts(MonitorFromWindow(h, MONITOR_DEFAULTTOPRIMARY));
    RECT r{};
    GetWindowRect(h, &r);
    const int x = m.work_position.x + (static_cast<int>(m.work_size.width) - (r.right - r.left)) / 2;
    const int y = m.work_position.y + (static_cast<int>(m.work_size.height) - (r.bottom - r.top)) / 2;
    SetWindowPos(h, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // A see-through window lets the desktop show where nothing is drawn: the compositor draws
  // its whole client area from what is put in it, and nothing else.
  if (config_.transparent) {
    MARGINS everywhere{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(h, &everywhere);
  }
  if (config_.content_protected) SetWindowDisplayAffinity(h, WDA_EXCLUDEFROMCAPTURE);
  // A see-through window's web view draws no background of its own; the runtime reads the
  // colour when the view is made.
  const bool clear = config_.transparent || config_.transparent_view;
  if (clear) SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"0");
  view_ = lib().create(0, h);
  if (clear) SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", nullptr);
  if (!view_) {
    // An empty window would wait for a person to close it: the run ends here, as a start
    // without the runtime does.
    diag_line("vesk: the WebView2 runtime would not make the web view of the window " + config_.label +
              "; --headless starts without windows");
    app_.request_exit(101);
    return;
  } else {
    // The bound function is defined before the transport's script runs, which holds it.
    (void)lib().bind(view_, kPostName, on_post, this);
    const std::string post = std::string("(function (f) { return function (channel, text) { f(channel, text); }; })(window.") +
                             kPostName + ")";
    (void)lib().init(view_, transport_script(host_.pages->origin(), host_.bridge_key, post).c_str());
    for (const auto& script : app_.page_scripts()) (void)lib().init(view_, script.c_str());
    fit_view();
    (void)lib().navigate(view_, host_.page_url(config_.url).c_str());
  }
  if (config_.visible) ShowWindow(h, config_.focusable && config_.focus ? SW_SHOW : SW_SHOWNOACTIVATE);
}

// Main thread, from the library: one call of the bound function, its arguments a JSON array
// [channel, text]. Every call is returned at once, so no promise of the page waits.
void WebViewWindow::received(const char* id, const char* request) {
  if (view_) (void)lib().return_(view_, id, 0, "null");
  auto args = json::parse(request ? request : "", nullptr, false);
  if (!args.is_array() || args.size() != 2 || !args[0].is_string() || !args[1].is_string()) {
    diag("bridge: a message in window " + config_.label + " that is not the transport's; dropped");
    return;
  }
  const bool internal = args[0].get<std::string>() == "vesk-internal";
  const std::string text = args[1].get<std::string>();
  std::weak_ptr<WebViewWindow> weak = shared_from_this();
  Host* host = &host_;
  receive_keyed_page_message(app_, config_.label, host_.bridge_key, text, [weak, host, internal](std::string answer) {
    // The shell's own page scripts read no answers.
    if (internal) return;
    host->on_main_do([weak, answer = std::move(answer)] {
      if (auto w = weak.lock()) w->send_to_page(answer);
    });
  });
}

LRESULT WebViewWindow::handle(HWND h, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_CLOSE:
      // The core decides: its handler may keep (or hide) the window, else it destroys it.
      app_.window_event(config_.label, {WindowEventKind::CloseRequested, {}, {}});
      return 0;
    case WM_DESTROY: {
      auto keep = self_;  // alive until this handler ends
      destroyed_.store(true, std::memory_order_seq_cst);
      if (view_) (void)lib().destroy(view_);
      view_ = nullptr;
      SetWindowLongPtrW(h, GWLP_USERDATA, 0);
      hwnd_.store(nullptr, std::memory_order_seq_cst);
      self_.reset();
      app_.window_event(config_.label, {WindowEventKind::Destroyed, {}, {}});
      return 0;
    }
    case WM_SIZE: {
      fit_view();
      RECT r{};
      GetWindowRect(h, &r);
      app_.window_event(config_.label, {WindowEventKind::Resized, {},
                                        Size{static_cast<uint32_t>(r.right - r.left), static_cast<uint32_t>(r.bottom - r.top)}});
      return 0;
    }
    case WM_MOVE: {
      RECT r{};
      GetWindowRect(h, &r);
      app_.window_event(config_.label, {WindowEventKind::Moved, Position{r.left, r.top}, {}});
      return 0;
    }
    case WM_ACTIVATE:
      app_.window_event(config_.label,
                        {LOWORD(wp) == WA_INACTIVE ? WindowEventKind::Blurred : WindowEventKind::Focused, {}, {}});
      break;
    case WM_MOUSEACTIVATE:
      if (!config_.focusable) return MA_NOACTIVATE;
      break;
    case WM_GETMINMAXINFO:
      if (hwnd_.load(std::memory_order_seq_cst) && (config_.min_width || config_.min_height)) {
        const double k = scale_of(h);
        RECT r{0, 0, static_cast<LONG>(std::lround(config_.min_width.value_or(0) * k)),
               static_cast<LONG>(std::lround(config_.min_height.value_or(0) * k))};
        AdjustWindowRectExForDpi(&r, style(), FALSE, ex_style(), GetDpiForWindow(h));
        auto* info = reinterpret_cast<MINMAXINFO*>(lp);
        info->ptMinTrackSize = {r.right - r.left, r.bottom - r.top};
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(h, message, wp, lp);
}

class WebView2Backend final : public Backend {
 public:
  explicit WebView2Backend(std::unique_ptr<Host> host) : h_(std::move(host)) {}
  ~WebView2Backend() override {
    if (h_->pages) h_->pages->stop();
    if (h_->queue) DestroyWindow(h_->queue);
  }

  Result<std::shared_ptr<Window>> create_window(App& app, const WindowConfig& config) override {
    auto w = std::make_shared<WebViewWindow>(app, *h_, config);
    {
      std::lock_guard<std::mutex> l(h_->mutex);
      h_->app = &app;
      h_->windows[config.label] = w;
    }
    h_->on_main_do([w] { w->build(); });
    return std::shared_ptr<Window>(w);
  }
  void post_main(std::function<void()> job) override { h_->post(std::move(job)); }
  int run_loop(std::function<void()> ready) override {
    h_->main_thread.store(GetCurrentThreadId(), std::memory_order_seq_cst);
    {
      std::lock_guard<std::mutex> l(h_->mutex);
      if (h_->quit) return *h_->quit;
    }
    h_->post(std::move(ready));
    // One loop for every window: a window that closes ends nothing but itself.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The icon leaves the notification area with the loop, on the thread that added it.
    tray_.reset();
    std::lock_guard<std::mutex> l(h_->mutex);
    return h_->quit.value_or(0);
  }
  void quit_loop(int code) override {
    {
      std::lock_guard<std::mutex> l(h_->mutex);
      if (!h_->quit) h_->quit = code;
    }
    h_->post([] { PostQuitMessage(0); });
  }
  void deliver(const std::string& label, const std::string& message) override {
    std::string text = callback_message(message);
    Host* host = h_.get();
    h_->on_main_do([host, label, text] {
      if (auto w = host->window(label)) w->send_to_page(text);
    });
  }
  // The tray lives on the main thread, whose loop hears its icon. It is up once it is made: a
  // notification area that is not there yet gets the icon when it announces itself, and until
  // then tray_host_present reads false.
  Result<bool> show_tray(const TrayConfig& tray) override {
    if (!h_->on_main()) return fail("the tray is shown from the main thread only");
    App* app = nullptr;
    {
      std::lock_guard<std::mutex> l(h_->mutex);
      app = h_->app;
    }
    if (!app) return fail("the tray is shown once the shell has its windows");
    auto made = WindowsTray::show(*app, tray);
    if (!made) return std::move(made).take_error();
    tray_ = std::move(*made);
    return true;
  }
  bool tray_host_present() override { return tray_ && tray_->present(); }
  Status set_menu_label(const std::string& menu_id, const std::string& label) override {
    h_->on_main_do([this, menu_id, label] {
      if (!tray_) return;
      auto relabelled = tray_->set_label(menu_id, label);
      if (!relabelled) diag("tray: " + relabelled.error());
    });
    return {};
  }
  bool on_main_thread() const override { return h_->on_main(); }
  std::string page_origin() const override { return h_->pages->origin().substr(std::string_view("http://").size()); }
  MaybePosition cursor_position() override {
    POINT p{};
    if (!GetCursorPos(&p)) return std::optional<Position>();
    return std::optional<Position>(Position{p.x, p.y});
  }
  MaybeMonitor monitor_from_point(Position point) override {
    HMONITOR m = MonitorFromPoint(POINT{point.x, point.y}, MONITOR_DEFAULTTONULL);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_facts(m));
  }
  MaybeMonitor primary_monitor() override {
    HMONITOR m = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_facts(m));
  }

 private:
  std::unique_ptr<Host> h_;
  std::unique_ptr<WindowsTray> tray_;  // main thread only
};

}  // namespace

Result<DesktopHost> open_webview2_host(DesktopOptions options) {
  VESK_TRY(webview2_runtime_installed());
  auto lib = open_webview_library();
  if (!lib) return fail(lib.error());
  auto host = std::make_unique<Host>();
  host->options = std::move(options);
  host->lib = *lib;
  host->main_thread.store(GetCurrentThreadId(), std::memory_order_seq_cst);
  auto key = make_bridge_key();
  if (!key) return fail(key.error());
  host->bridge_key = std::move(*key);
  // Sizes are the monitors' own pixels, each monitor at its own scale.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  // The runtime keeps the pages' storage and its caches in the data folder; without a usable
  // one, in the runtime's default place beside the program.
  if (!host->options.data_dir.empty())
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", (host->options.data_dir / "webview2").c_str());
  // The pages' origin is bound before any web view exists, so no other program can hold it.
  auto pages = PageServer::start(host->options.serve, host->options.data_dir);
  if (!pages) return fail(pages.error());
  host->pages = std::move(*pages);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  VESK_TRY(register_window_class(kWindowClass, window_procedure, "the windows' class",
                                 LoadCursorW(nullptr, MAKEINTRESOURCEW(32512))));  // the arrow
  VESK_TRY(register_window_class(kQueueClass, queue_procedure, "the main thread's queue"));
  host->queue = CreateWindowExW(0, kQueueClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!host->queue) return fail("the main thread's queue cannot be made: " + last_system_error().message);
  SetWindowLongPtrW(host->queue, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(host.get()));
  return DesktopHost{std::make_unique<WebView2Backend>(std::move(host)), make_windows_open_panel(),
                     make_windows_save_panel()};
}

}  // namespace vesk::shell
