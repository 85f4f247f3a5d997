/*
 * Keeps the tray's configuration once the back end has shown it, and answers lookups, label
 * changes and clicks from that copy. Until it is stored, lookups find nothing and events do
 * nothing. `mutex_` guards the copy and is released before handlers or the label call to the back
 * end run.
 */
#include "platform/shell/tray.h"

#include "platform/shell/shell.h"

namespace vesk::shell {

Status App::build_tray(TrayConfig tray) {
  auto up = backend_->show_tray(tray);
  if (!up) return std::move(up).take_error();
  // A tray that did not come up without an error still counts as success, but `tray_` stays as it
  // was.
  if (!*up) {
    record("tray not up");
    return {};
  }
  std::lock_guard<std::mutex> l(mutex_);
  tray_ = std::move(tray);
  return {};
}

bool App::has_tray(const std::string& id) const {
  std::lock_guard<std::mutex> l(mutex_);
  return tray_ && tray_->id == id;
}

bool App::tray_showing(const std::string& id) { return has_tray(id) && backend_->tray_host_present(); }

Status App::set_menu_label(const std::string& menu_id, const std::string& label) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (!tray_) return fail("the tray is not up");
    bool found = false;
    for (auto& item : tray_->menu)
      if (item.id == menu_id) {
        item.label = label;
        found = true;
      }
    if (!found) return fail("the tray menu has no item " + menu_id);
  }
  return backend_->set_menu_label(menu_id, label);
}

std::optional<std::string> App::menu_label(const std::string& menu_id) const {
  std::lock_guard<std::mutex> l(mutex_);
  if (!tray_) return std::nullopt;
  for (auto& item : tray_->menu)
    if (item.id == menu_id) return item.label;
  return std::nullopt;
}

void App::tray_event(TrayEventKind kind) {
  std::function<void(App&, TrayEventKind)> fn;
  {
    std::lock_guard<std::mutex> l(mutex_);
    // The handler is copied out and called unlocked, because it may call back into `menu_label` or
    // `set_menu_label`, which lock the same mutex.
    if (tray_) fn = tray_->on_tray;
  }
  if (fn) fn(*this, kind);
}

void App::menu_event(const std::string& id) {
  std::function<void(App&, const std::string&)> fn;
  {
    std::lock_guard<std::mutex> l(mutex_);
    if (tray_) fn = tray_->on_menu;
  }
  if (fn) fn(*this, id);
}

}  // namespace vesk::shell
