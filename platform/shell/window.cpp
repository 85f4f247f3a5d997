/*
 * Keeps the app's labelled windows in a map, with a list of their creation order, both guarded by
 * one mutex. Creating a window runs plugin hooks before and after the backend call; its events go
 * to the handler, and a Destroyed event removes the entry. The last functions turn points and
 * sizes into text.
 */
#include "platform/shell/window.h"

#include <sstream>

#include "platform/shell/shell.h"

namespace vesk::shell {

std::shared_ptr<Window> App::window(const std::string& label) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard<std::mutex> l(mutex_);
  return window_order_;
}

Result<std::shared_ptr<Window>> App::create_window(const WindowConfig& config) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (windows_.count(config.label)) return fail("a window labelled " + config.label + " already exists");
  }
  // Hooks get a copy, so the caller's config and the label used as key below stay unchanged. The
  // lock is released first: a hook calling window() would otherwise lock mutex_ twice.
  WindowConfig placed = config;
  for (auto& p : plugins_)
    if (p.before_window) p.before_window(*this, placed);
  auto w = backend_->create_window(*this, placed);
  if (!w) return w;
  {
    std::lock_guard<std::mutex> l(mutex_);
    windows_[config.label] = *w;
    window_order_.push_back(config.label);
  }
  for (auto& p : plugins_)
    if (p.after_window) p.after_window(*this, **w);
  return w;
}

void App::window_event(const std::string& label, WindowEvent event) {
  auto w = window(label);
  if (!w) return;
  WindowEventContext ctx(*this, w, event);
  if (window_handler_) window_handler_(ctx);
  // The entry stays in the map until a Destroyed event arrives.
  if (event.kind == WindowEventKind::CloseRequested && !ctx.close_prevented()) (void)w->destroy();
  if (event.kind == WindowEventKind::Destroyed) {
    std::lock_guard<std::mutex> l(mutex_);
    windows_.erase(label);
    std::erase(window_order_, label);
    std::erase_if(page_listeners_, [&](const PageListener& p) { return p.window == label; });
  }
}

}  // namespace vesk::shell

namespace vesk::shell {

namespace {

std::string number(double v) {
  std::ostringstream out;
  // Ten significant digits print 4294967295 whole; the default six would give 4.29497e+09.
  out.precision(10);
  out << v;
  return out.str();
}

const char* units_name(PixelUnits u) { return u == PixelUnits::logical ? "logical" : "physical"; }

}  // namespace

std::string describe(const WindowPoint& p) { return std::string(units_name(p.units)) + " " + number(p.x) + "," + number(p.y); }

std::string describe(const WindowExtent& s) {
  return std::string(units_name(s.units)) + " " + number(s.width) + "x" + number(s.height);
}

}  // namespace vesk::shell
