#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/diag.h"
#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

namespace {

// One GTK window and its web view. GTK is touched on the main thread only: calls from other
// threads are queued for it in order, and the queries answer from facts the window's signals
// keep up to date, so no thread ever waits for the main loop.
class GtkWebWindow final : public WebWindow, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  GtkWebWindow(App& app, WebKitBackend::State& host, WindowConfig config) : app_(app), host_(host), config_(std::move(config)) {
    facts_.visible = config_.visible;
    facts_.size = {static_cast<uint32_t>(config_.width), static_cast<uint32_t>(config_.height)};
    facts_.position = {static_cast<int32_t>(config_.x.value_or(0)), static_cast<int32_t>(config_.y.value_or(0))};
  }

  const std::string& label() const override { return config_.label; }

  // Main thread.
  void build() override {
    auto* ucm = webkit_user_content_manager_new();
    g_signal_connect(ucm, "script-message-received::vesk", G_CALLBACK(on_message), this);
    g_signal_connect(ucm, "script-message-received::vesk-internal", G_CALLBACK(on_internal_message), this);
    webkit_user_content_manager_register_script_message_handler(ucm, "vesk");
    webkit_user_content_manager_register_script_message_handler(ucm, "vesk-internal");
    auto add_script = [&](const std::string& source) {
      auto* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(ucm, s);
      webkit_user_script_unref(s);
    };
    // The script message handlers are the transport's hook into the native side; the script
    // holds them from before any page script runs.
    add_script(transport_script(kPageOrigin, host_.bridge_key,
                                "(function (h) { return function (channel, text) { h[channel].postMessage(text); }; })"
                                "(window.webkit.messageHandlers)"));
    for (const auto& script : app_.page_scripts()) add_script(script);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host_.context, "user-content-manager",
                                         ucm, "is-controlled-by-automation", host_.options.automation, nullptr));
    g_object_unref(ucm);
    // The pages are the Windows program's pages and judge the platform by the user agent.
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    const char* engine = webkit_settings_get_user_agent(settings);
    webkit_settings_set_user_agent(settings, windows_user_agent(engine ? engine : "").c_str());
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_);
    gtk_window_set_title(w, config_.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(config_.width), static_cast<int>(config_.height));
    if (config_.min_width || config_.min_height) {
      GdkGeometry g{};
      g.min_width = static_cast<int>(config_.min_width.value_or(0));
      g.min_height = static_cast<int>(config_.min_height.value_or(0));
      gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    if (config_.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    if (config_.x && config_.y) gtk_window_move(w, static_cast<int>(*config_.x), static_cast<int>(*config_.y));
    // GTK gives a window that cannot be resized its content's natural size (a web view's is
    // 200 × 200), whatever it is asked for; such a window stays resizable to GTK and is held
    // at its size by the hints instead.
    if (config_.resizable)
      gtk_window_set_resizable(w, TRUE);
    else
      hold_size(static_cast<int>(config_.width), static_cast<int>(config_.height));
    gtk_window_set_decorated(w, config_.decorations);
    gtk_window_set_keep_above(w, config_.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, config_.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, config_.skip_taskbar);
    gtk_window_set_focus_on_map(w, config_.focus && config_.focusable);
    // A window that must never take the focus: neither mapping it nor a click on it does.
    if (!config_.focusable) gtk_window_set_accept_focus(w, FALSE);
    if (config_.all_workspaces) gtk_window_stick(w);
    // Shadows, the first click and content protection are the window manager's or the
    // compositor's here: those options stay in the configuration, unapplied.
    if (GdkPixbuf* icon = icon_pixbuf(host_.options.window_icon)) {
      gtk_window_set_icon(w, icon);
      g_object_unref(icon);
    }
    if (config_.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_)))
        gtk_widget_set_visual(window_, rgba);
      gtk_widget_set_app_paintable(window_, TRUE);
    }
    if (config_.transparent || config_.transparent_view) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(view_, &clear);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "map", G_CALLBACK(on_map), this);
    g_signal_connect(window_, "unmap", G_CALLBACK(on_unmap), this);
    // The window holds itself while GTK does; the destroy handler lets go.
    self_ = shared_from_this();
    gtk_widget_show(GTK_WIDGET(view_));
    if (config_.visible) gtk_widget_show(window_);
    webkit_web_view_load_uri(view_, page_url(config_.url).c_str());
  }

  Status show() override {
    return step([](GtkWebWindow& s) {
      gtk_widget_show(s.window_);
      // Presenting asks for the focus, which a window that never takes it must not.
      if (s.config_.focusable) gtk_window_present(GTK_WINDOW(s.window_));
    });
  }
  Status hide() override { return step([](GtkWebWindow& s) { gtk_widget_hide(s.window_); }); }
  Status minimize() override { return step([](GtkWebWindow& s) { gtk_window_iconify(GTK_WINDOW(s.window_)); }); }
  Status unminimize() override { return step([](GtkWebWindow& s) { gtk_window_deiconify(GTK_WINDOW(s.window_)); }); }
  Status set_focus() override { return step([](GtkWebWindow& s) { gtk_window_present(GTK_WINDOW(s.window_)); }); }
  Status set_position(Position p) override {
    return step([p](GtkWebWindow& s) { gtk_window_move(GTK_WINDOW(s.window_), p.x, p.y); });
  }
  Status set_size(Size z) override {
    return step([z](GtkWebWindow& s) {
      gtk_window_resize(GTK_WINDOW(s.window_), static_cast<int>(std::max<uint32_t>(z.width, 1)),
                        static_cast<int>(std::max<uint32_t>(z.height, 1)));
    });
  }
  Status set_always_on_top(bool on) override {
    {
      std::lock_guard<std::mutex> l(mutex_);
      facts_.always_on_top = on;
    }
    return step([on](GtkWebWindow& s) { gtk_window_set_keep_above(GTK_WINDOW(s.window_), on); });
  }
  Status maximize() override { return step([](GtkWebWindow& s) { gtk_window_maximize(GTK_WINDOW(s.window_)); }); }
  Status set_fullscreen(bool on) override {
    return step([on](GtkWebWindow& s) {
      if (on)
        gtk_window_fullscreen(GTK_WINDOW(s.window_));
      else
        gtk_window_unfullscreen(GTK_WINDOW(s.window_));
    });
  }
  // GTK places and sizes windows in its own (logical) units; physical pixels are divided by
  // the window's scale factor.
  Status move_to(WindowPoint p) override {
    return step([p](GtkWebWindow& s) {
      const double k = p.units == PixelUnits::physical ? s.scale() : 1;
      gtk_window_move(GTK_WINDOW(s.window_), static_cast<int>(std::lround(p.x / k)), static_cast<int>(std::lround(p.y / k)));
    });
  }
  Status set_inner_size(WindowExtent z) override {
    return step([z](GtkWebWindow& s) {
      const double k = z.units == PixelUnits::physical ? s.scale() : 1;
      const int width = std::max(1, static_cast<int>(std::lround(z.width / k)));
      const int height = std::max(1, static_cast<int>(std::lround(z.height / k)));
      if (!s.config_.resizable) s.hold_size(width, height);
      gtk_window_resize(GTK_WINDOW(s.window_), width, height);
    });
  }
  // The X window; realised first when the window has not been yet. Asked from another
  // thread, it waits for the main loop, after the build that was queued before it.
  Result<uint64_t> native_handle() const override {
    VESK_TRY(alive());
    auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
    return answer_on_main<uint64_t>(host_, [self]() -> Result<uint64_t> {
      if (!self->window_) return self->gone();
      gtk_widget_realize(self->window_);
      if (auto id = x11_window_id(gtk_widget_get_window(self->window_))) return *id;
      return fail("the window " + self->config_.label + " has no native handle on this display");
    });
  }

  const WindowConfig& config() const override { return config_; }

  // The web view's place and size, in physical pixels (GDK's units times the scale factor).
  Result<Position> inner_position() const override {
    VESK_TRY(alive());
    auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
    return answer_on_main<Position>(host_, [self]() -> Result<Position> {
      GdkWindow* w = self->view_ ? gtk_widget_get_window(GTK_WIDGET(self->view_)) : nullptr;
      if (!w) return self->gone();
      int x = 0, y = 0;
      gdk_window_get_origin(w, &x, &y);
      const double k = self->scale();
      return Position{static_cast<int32_t>(std::lround(x * k)), static_cast<int32_t>(std::lround(y * k))};
    });
  }
  Result<Size> inner_size() const override {
    VESK_TRY(alive());
    auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
    return answer_on_main<Size>(host_, [self]() -> Result<Size> {
      if (!self->view_) return self->gone();
      const double k = self->scale();
      return Size{static_cast<uint32_t>(std::lround(gtk_widget_get_allocated_width(GTK_WIDGET(self->view_)) * k)),
                  static_cast<uint32_t>(std::lround(gtk_widget_get_allocated_height(GTK_WIDGET(self->view_)) * k))};
    });
  }
  Result<double> scale_factor() const override {
    VESK_TRY(alive());
    auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
    return answer_on_main<double>(host_, [self]() -> Result<double> {
      if (!self->window_) return self->gone();
      return self->scale();
    });
  }
  Result<std::string> title() const override {
    VESK_TRY(alive());
    auto self = std::const_pointer_cast<GtkWebWindow>(shared_from_this());
    return answer_on_main<std::string>(host_, [self]() -> Result<std::string> {
      if (!self->window_) return self->gone();
      const char* t = gtk_window_get_title(GTK_WINDOW(self->window_));
      return std::string(t ? t : "");
    });
  }
  // The desktop's way of asking for a look is the urgency hint, for either kind.
  Status request_user_attention(std::optional<int> kind) override {
    return step([on = kind.has_value()](GtkWebWindow& s) { gtk_window_set_urgency_hint(GTK_WINDOW(s.window_), on); });
  }
  // The page's press has already happened: the move starts from where the pointer is now.
  Status start_dragging() override {
    return step([](GtkWebWindow& s) {
      GdkDisplay* display = gtk_widget_get_display(s.window_);
      GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(GTK_WINDOW(s.window_), 1, x, y, gtk_get_current_event_time());
    });
  }
  Status toggle_maximize() override {
    return step([](GtkWebWindow& s) {
      bool maximized;
      {
        std::lock_guard<std::mutex> l(s.mutex_);
        maximized = s.facts_.maximized;
      }
      if (maximized)
        gtk_window_unmaximize(GTK_WINDOW(s.window_));
      else
        gtk_window_maximize(GTK_WINDOW(s.window_));
    });
  }

  Result<bool> is_maximized() const override {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return facts_.maximized;
  }
  Result<bool> is_fullscreen() const override {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return facts_.fullscreen;
  }
  Status close() override {
    VESK_TRY(alive());
    auto self = shared_from_this();
    host_.on_main_do([self] { self->app_.window_event(self->config_.label, {WindowEventKind::CloseRequested, {}, {}}); });
    return {};
  }
  Status destroy() override {
    auto self = shared_from_this();
    host_.on_main_do([self] {
      if (self->window_) gtk_widget_destroy(self->window_);
    });
    return {};
  }

  Result<bool> is_visible() const override {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return facts_.visible;
  }
  Result<bool> is_minimized() const override {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return facts_.minimized;
  }
  Result<bool> is_focused() const override {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return facts_.focused;
  }
  Result<Position> outer_position() const override {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return facts_.position;
  }
  Result<Size> outer_size() const override {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return facts_.size;
  }

  // Main thread: hands one text to the page's transport.
  void send_to_page(const std::string& text) override {
    if (!view_) return;
    const std::string script = take_script(text);
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  WebKitWebView* view() const override { return view_; }

 private:
  Error gone() const { return fail("the window " + config_.label + " is gone"); }
  // Main thread: the smallest and largest size are this one.
  void hold_size(int width, int height) {
    GdkGeometry g{};
    g.min_width = g.max_width = std::max(1, width);
    g.min_height = g.max_height = std::max(1, height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &g,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
  }
  // Main thread.
  double scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(window_)) : 1; }
  Status alive() const {
    std::lock_guard<std::mutex> l(mutex_);
    if (facts_.destroyed) return gone();
    return {};
  }
  template <class F>
  Status step(F f) {
    VESK_TRY(alive());
    auto self = shared_from_this();
    host_.on_main_do([self, f] {
      if (self->window_) f(*self);
    });
    return {};
  }

  void handle(const std::string& text, bool internal) {
    // Only the embedded pages reach the commands: a page from elsewhere that ended up in the
    // window gets no transport, and what it posts to the handlers itself is dropped, for the
    // page it is on and for the run's key it does not have.
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    const std::string origin = std::string(kPageScheme) + "://localhost/";
    if (!uri || std::string_view(uri).substr(0, origin.size()) != origin) {
      diag("bridge: a message from a page outside the embedded pages in window " + config_.label + "; dropped");
      return;
    }
    std::weak_ptr<GtkWebWindow> weak = shared_from_this();
    WebKitBackend::State* host = &host_;
    receive_keyed_page_message(app_, config_.label, host_.bridge_key, text, [weak, host, internal](std::string answer) {
      // The shell's own page scripts read no answers.
      if (internal) return;
      host->on_main_do([weak, answer = std::move(answer)] {
        if (auto w = weak.lock()) w->send_to_page(answer);
      });
    });
  }

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
    static_cast<GtkWebWindow*>(self)->handle(message_text(r), false);
  }
  static void on_internal_message(WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer self) {
    static_cast<GtkWebWindow*>(self)->handle(message_text(r), true);
  }
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    if (event == WEBKIT_LOAD_COMMITTED) self->app_.page_loaded(self->config_.label);
  }
  // The pages' own scheme stands for the origin the shell serves them from; the core judges
  // requests by that origin's http form, as on every host.
  static std::string as_http(const std::string& uri) {
    const std::string own = std::string(kPageScheme) + "://";
    if (uri.rfind(own, 0) == 0) return "http://" + uri.substr(own.size());
    return uri;
  }
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    PermissionKind kind = PermissionKind::Other;
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
      auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
      if (webkit_user_media_permission_is_for_video_device(media))
        kind = PermissionKind::Camera;
      else if (webkit_user_media_permission_is_for_audio_device(media))
        kind = PermissionKind::Microphone;
    } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
      kind = PermissionKind::Geolocation;
    } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
      kind = PermissionKind::Notifications;
    }
    const char* uri = webkit_web_view_get_uri(view);
    switch (self->app_.permission_request(self->config_.label, kind, as_http(uri ? uri : ""))) {
      case PermissionState::Allow:
        webkit_permission_request_allow(request);
        return TRUE;
      case PermissionState::Deny:
        webkit_permission_request_deny(request);
        return TRUE;
      case PermissionState::Default:
        return FALSE;
    }
    return FALSE;
  }
  static void on_view_close(WebKitWebView*, gpointer self) { (void)static_cast<GtkWebWindow*>(self)->close(); }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    // The shell decides: its handler may keep the window, else the core destroys it.
    self->app_.window_event(self->config_.label, {WindowEventKind::CloseRequested, {}, {}});
    return TRUE;
  }
  static void on_destroy(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    auto keep = self->self_;  // alive until this handler ends
    {
      std::lock_guard<std::mutex> l(self->mutex_);
      self->facts_.destroyed = true;
      self->facts_.visible = false;
    }
    // Nothing of GTK or WebKit may call back into this object once it lets go of itself: the
    // web view and its content manager can outlive the window for a while.
    if (self->view_) {
      if (auto* ucm = webkit_web_view_get_user_content_manager(self->view_))
        g_signal_handlers_disconnect_by_data(ucm, self);
      g_signal_handlers_disconnect_by_data(self->view_, self);
    }
    if (self->window_) g_signal_handlers_disconnect_by_data(self->window_, self);
    self->window_ = nullptr;
    self->view_ = nullptr;
    self->self_.reset();
    self->app_.window_event(self->config_.label, {WindowEventKind::Destroyed, {}, {}});
  }
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* e, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
    Position pos{x, y};
    Size size{static_cast<uint32_t>(e->width), static_cast<uint32_t>(e->height)};
    bool moved, resized;
    {
      std::lock_guard<std::mutex> l(self->mutex_);
      moved = !(self->facts_.position == pos);
      resized = !(self->facts_.size == size);
      self->facts_.position = pos;
      self->facts_.size = size;
    }
    if (moved) self->app_.window_event(self->config_.label, {WindowEventKind::Moved, pos, {}});
    if (resized) self->app_.window_event(self->config_.label, {WindowEventKind::Resized, {}, size});
    return FALSE;
  }
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    std::lock_guard<std::mutex> l(self->mutex_);
    self->facts_.minimized = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    self->facts_.maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    self->facts_.fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
  }
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    {
      std::lock_guard<std::mutex> l(self->mutex_);
      self->facts_.focused = true;
    }
    self->app_.window_event(self->config_.label, {WindowEventKind::Focused, {}, {}});
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    {
      std::lock_guard<std::mutex> l(self->mutex_);
      self->facts_.focused = false;
    }
    self->app_.window_event(self->config_.label, {WindowEventKind::Blurred, {}, {}});
    return FALSE;
  }
  static void on_map(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    std::lock_guard<std::mutex> l(self->mutex_);
    self->facts_.visible = true;
  }
  static void on_unmap(GtkWidget*, gpointer p) {
    auto* self = static_cast<GtkWebWindow*>(p);
    std::lock_guard<std::mutex> l(self->mutex_);
    self->facts_.visible = false;
  }

  struct Facts {
    bool visible = false, minimized = false, destroyed = false, always_on_top = false, focused = false;
    bool maximized = false, fullscreen = false;
    Position position;
    Size size;
  };

  App& app_;
  WebKitBackend::State& host_;
  WindowConfig config_;
  mutable std::mutex mutex_;  // guards facts_
  Facts facts_;
  // Main thread only.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<GtkWebWindow> self_;
};

}  // namespace

std::shared_ptr<WebWindow> make_web_window(App& app, WebKitBackend::State& host, WindowConfig config) {
  return std::make_shared<GtkWebWindow>(app, host, std::move(config));
}

std::string windows_user_agent(const std::string& engine) {
  constexpr const char* kWindows = "(Windows NT 10.0; Win64; x64)";
  auto open = engine.find('(');
  auto close = open == std::string::npos ? std::string::npos : engine.find(')', open);
  if (close == std::string::npos)
    return std::string("Mozilla/5.0 ") + kWindows + " AppleWebKit/605.1.15 (KHTML, like Gecko)";
  return engine.substr(0, open) + kWindows + engine.substr(close + 1);
}

}  // namespace vesk::shell
