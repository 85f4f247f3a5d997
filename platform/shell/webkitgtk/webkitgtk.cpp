/*
 * Builds the WebKitGTK backend and runs its GTK main loop. One State, owned by the backend,
 * carries the web context, the bridge key, the windows by label and the exit code; its mutex
 * guards the last two. Creating windows, delivering messages and quitting all hand their GTK work
 * on as jobs through that State.
 */
#include "platform/shell/webkitgtk/webkitgtk.h"

#include "platform/shell/webkitgtk/host.h"

namespace vesk::shell {

namespace {

struct Job {
  std::function<void()> fn;
};

gboolean run_job(gpointer p) {
  static_cast<Job*>(p)->fn();
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer p) { delete static_cast<Job*>(p); }

}  // namespace

void post_to_main(std::function<void()> fn) {
  // GLib calls drop_job once the source is removed, whether or not the job ran, so the Job is
  // freed exactly once.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job{std::move(fn)}, drop_job);
}

GdkPixbuf* icon_pixbuf(const std::vector<uint8_t>& rgba) {
  // 32 * 32 * 4 is 4096 bytes; any other size, empty included, gives null.
  if (rgba.size() != 32 * 32 * 4) return nullptr;
  // The bytes are copied, so the pixbuf may outlive rgba; it also keeps its own reference to them
  // after the unref below.
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* p = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
  g_bytes_unref(bytes);
  return p;
}

Result<std::unique_ptr<WebKitBackend>> WebKitBackend::create(WebKitOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK finds no display (DISPLAY or WAYLAND_DISPLAY)");
  auto s = std::make_unique<State>();
  s->options = std::move(options);
  s->main = std::this_thread::get_id();
  auto key = make_bridge_key();
  if (!key) return fail(key.error());
  s->bridge_key = std::move(*key);
  WebKitWebsiteDataManager* data;
  if (s->options.data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string base = (s->options.data_dir / "webkit").string(), cache = (s->options.data_dir / "webkit-cache").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  s->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The handler gets a raw State pointer. Moving the unique_ptr into the backend later leaves that
  // address unchanged.
  webkit_web_context_register_uri_scheme(s->context, kPageScheme, serve_request, s.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(s->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  if (s->options.automation) {
    webkit_web_context_set_automation_allowed(s->context, TRUE);
    g_signal_connect(s->context, "automation-started", G_CALLBACK(automation_started), s.get());
  }
  return std::unique_ptr<WebKitBackend>(new WebKitBackend(std::move(s)));
}

WebKitBackend::WebKitBackend(std::unique_ptr<State> state) : s_(std::move(state)) {}

WebKitBackend::~WebKitBackend() {
  // Runs before s_ is destroyed, so the context's reference is dropped while State still exists.
  if (s_->context) g_object_unref(s_->context);
}

Result<std::shared_ptr<Window>> WebKitBackend::create_window(App& app, const WindowConfig& config) {
  auto w = make_web_window(app, *s_, config);
  {
    std::lock_guard<std::mutex> l(s_->mutex);
    s_->app = &app;
    // A repeated label replaces the earlier window's entry.
    s_->windows[config.label] = w;
  }
  s_->on_main_do([w] { w->build(); });
  return std::shared_ptr<Window>(w);
}

void WebKitBackend::post_main(std::function<void()> job) { s_->post(std::move(job)); }

int WebKitBackend::run_loop(std::function<void()> ready) {
  s_->main.store(std::this_thread::get_id(), std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> l(s_->mutex);
    // A quit requested before the loop starts returns its code at once, and ready is never posted.
    if (s_->quit) return *s_->quit;
  }
  s_->post(std::move(ready));
  gtk_main();
  std::lock_guard<std::mutex> l(s_->mutex);
  return s_->quit.value_or(0);
}

void WebKitBackend::quit_loop(int code) {
  {
    std::lock_guard<std::mutex> l(s_->mutex);
    // The first code wins: quit_loop(3) followed by quit_loop(0) makes run_loop return 3.
    if (!s_->quit) s_->quit = code;
  }
  s_->post([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void WebKitBackend::deliver(const std::string& label, const std::string& message) {
  std::string text = callback_message(message);
  State* s = s_.get();
  s_->on_main_do([s, label, text] {
    // The label is looked up when the job runs; if no window has it by then, the message is
    // dropped.
    if (auto w = s->window(label)) w->send_to_page(text);
  });
}

bool WebKitBackend::on_main_thread() const { return s_->on_main(); }

}  // namespace vesk::shell
