// What the units of the WebKitGTK host share: the host's state, its windows as the other units
// reach them, and one entry into each unit (the page scheme, automation, the status-notifier
// probe, the wire encoding).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/webkitgtk/webkitgtk.h"

namespace vesk::shell {

// One of the host's windows (web_window.cpp), as the host reaches it.
class WebWindow : public Window {
 public:
  // Main thread: makes the GTK window and its web view, and loads the page.
  virtual void build() = 0;
  // Main thread: hands one text to the page's transport.
  virtual void send_to_page(const std::string& text) = 0;
  virtual WebKitWebView* view() const = 0;
};

// Queues a job for GTK's main loop; thread-safe.
void post_to_main(std::function<void()> fn);
// The 32 × 32 RGBA icon as a pixbuf (the caller unrefs it), or null for other sizes.
GdkPixbuf* icon_pixbuf(const std::vector<uint8_t>& rgba);

struct WebKitBackend::State {
  WebKitOptions options;
  std::atomic<std::thread::id> main;
  WebKitWebContext* context = nullptr;
  App* app = nullptr;
  // The key every text of the page transport carries this run (transport.h); set before any
  // window is made and never changed.
  std::string bridge_key;
  mutable std::mutex mutex;  // guards the fields below
  std::map<std::string, std::weak_ptr<WebWindow>> windows;
  std::optional<int> quit;
  // Main thread only.
  std::map<std::string, GtkWidget*> menu_items;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;

  bool on_main() const { return std::this_thread::get_id() == main.load(std::memory_order_seq_cst); }
  void post(std::function<void()> fn) { post_to_main(std::move(fn)); }
  // Runs at once on the main thread, else queues for it.
  void on_main_do(std::function<void()> fn) {
    if (on_main())
      fn();
    else
      post(std::move(fn));
  }
  std::shared_ptr<WebWindow> window(const std::string& label) {
    std::lock_guard<std::mutex> l(mutex);
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.lock();
  }
};

// Runs `fn` on the main thread and answers what it gave: at once on the main thread, else
// waiting for the main loop at most `limit` (a loop that has ended or is stuck answers the
// failure instead). For the questions other threads may ask (the screen, a native handle).
template <class T>
Result<T> answer_on_main(WebKitBackend::State& host, std::function<Result<T>()> fn,
                         std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  if (host.on_main()) return fn();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  host.post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  if (future.wait_for(limit) != std::future_status::ready) return fail("the main loop did not answer");
  return future.get();
}

// The X window behind a GDK window; none on another display server (native_handle.cpp, apart
// because the X headers redefine names of ours).
std::optional<uint64_t> x11_window_id(GdkWindow* window);

std::shared_ptr<WebWindow> make_web_window(App& app, WebKitBackend::State& host, WindowConfig config);

// The page scheme: answers a vesk://localhost/ request from the embedded pages.
void serve_request(WebKitURISchemeRequest* request, gpointer state);

// WebKitWebDriver's sessions: the program names itself and hands over its main window's view.
void automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer state);

// Whether a status-notifier host is on the session bus to show the tray icon.
bool status_notifier_host();

// The text of a message the page posted ("" when it is not a text).
std::string message_text(WebKitJavascriptResult* result);

}  // namespace vesk::shell
