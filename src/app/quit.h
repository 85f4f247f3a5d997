// The one place that decides whether the program may quit, restart or let the pages install
// an update, and in which form.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::app {

enum class AppAction { Quit, Restart, InstallNow, InstallWhenIdle };

struct QuitPolicy {
  static constexpr const char* kStateName = "QuitPolicy";
  std::atomic<bool> update_armed{false};
  std::atomic<bool> install_running{false};
  // The quit lock serialises every claim of the installing-update gate. Lock order: the quit
  // lock, then the capture state (inside the claim), then the handover lock; the last two are
  // never held together.
  std::mutex quit_lock;
  bool quit_requested = false;  // once set, stays set
  std::mutex handover_lock;
  std::optional<Nanos> handover_opened_at;
};

// Carries out or refuses one action; true when an exit or restart was requested or an install
// announced. `version` goes with InstallWhenIdle.
bool perform_app_action(shell::App& app, AppAction action, const std::string& version = {});
void refuse_app_action(shell::App& app, AppAction action);
void announce_install(shell::App& app, const std::string& word);

bool may_quit(shell::App& app);
bool may_install_update(shell::App& app);
void release_quit_claim(shell::App& app);

void set_handover_time(shell::App& app, bool open);
bool handover_recent(shell::App& app);

// Command bodies.
Status request_restart(shell::App& app);
void update_install_running(shell::App& app, bool running);
void set_update_armed(shell::App& app, bool armed);

// Install fallback threads still running (tests wait for it to reach zero).
size_t install_fallbacks_running();

}  // namespace vesk::app
