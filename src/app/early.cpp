#include "src/app/early.h"

#include <algorithm>

#include "common/json.h"
#include "src/app/come_back_marker.h"
#include "src/app/main_window.h"

namespace vesk::app {

void emit_or_hold(shell::App& app, const std::string& event, const std::string& payload) {
  bool emit_now = false;
  {
    // A poisoned lock is not an error here: the held list is plain data, used as it stands.
    auto early = app.state<Early>().events.lock_ignoring_poison();
    if (early->taken.count(event)) {
      emit_now = true;
    } else if (early->held.size() < Early::kMaxHeld) {
      early->held.emplace_back(event, payload);
    }
  }
  // After the lock: a listener may call back into the shell.
  // A text is always a JSON payload once what is not UTF-8 in it is replaced.
  if (emit_now) (void)app.emit(event, json(payload).dump(-1, ' ', false, json::error_handler_t::replace));
}

std::vector<std::string> early_take(shell::App& app, const std::string& event) {
  auto early = app.state<Early>().events.lock_ignoring_poison();
  early->taken.insert(event);
  std::vector<std::string> out;
  auto& held = early->held;
  auto keep = std::stable_partition(held.begin(), held.end(), [&](auto& h) { return h.first != event; });
  for (auto it = keep; it != held.end(); ++it) out.push_back(std::move(it->second));
  held.erase(keep, held.end());
  return out;
}

void on_second_copy(shell::App& app, platform::SecondCopyStart) {
  if (auto marker = come_back_marker_path(app)) {
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
  }
  show_main_window(app);
  emit_or_hold(app, "vesk://second-copy", "");
}

}  // namespace vesk::app
