/*
 * Decides when the program may exit, restart or give way to an update install. perform_app_action
 * turns a request away while a recording runs or a handover is recent, then has may_quit or
 * may_install_update take the one claim kept with the capture state. A granted install is
 * announced to the pages; update_install_running later records whether it runs, and gives the
 * claim back when it does not. An idle install also raises `updating` to keep dictation presses
 * out. `quit_lock` covers the claim steps here together with `quit_requested`, and `handover_lock`
 * the handover time.
 */
#include "src/app/quit.h"

#include <string>

#include "capture/state.h"
#include "capture/recording_checks.h"
#include "common/file.h"
#include "common/json.h"
#include "src/app/come_back_marker.h"
#include "src/app/install_handshake.h"
#include "src/app/main_window.h"
#include "src/app/services.h"
#include "src/dictate/state.h"

namespace vesk::app {
namespace {

constexpr auto kHandoverFresh = std::chrono::seconds(30);
constexpr auto kFallbackWait = std::chrono::seconds(5);
constexpr int64_t kIdleAfterMs = 29'999;

std::atomic<size_t> fallbacks_running{0};

QuitPolicy& policy(shell::App& app) { return app.state<QuitPolicy>(); }
InstallHandshake& handshake(shell::App& app) { return app.state<InstallHandshake>(); }
Clock& clock_of(shell::App& app) { return *app.state<AppServices>().clock; }

// A text is always a JSON payload.
void emit_text(shell::App& app, const char* event, const std::string& text) {
  (void)app.emit(event, json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

bool main_window_visible(shell::App& app) {
  auto main = app.window("main");
  // No main window counts as hidden, so an idle install may go on.
  if (!main) return false;
  auto visible = main->is_visible();
  return !visible || *visible;  // a failed query counts as visible
}

void lower_updating(shell::App& app) { handshake(app).updating.exchange(false, std::memory_order_seq_cst); }

void remove_marker(shell::App& app) {
  if (auto marker = come_back_marker_path(app)) {
    std::error_code ec;
    std::filesystem::remove(*marker, ec);
  }
}

// Failures are dropped: the marker only affects how the next start looks, so it must not stop the
// install.
void write_marker(shell::App& app, const std::string& version) {
  auto marker = come_back_marker_path(app);
  if (!marker) return;
  std::error_code ec;
  std::filesystem::create_directories(marker->parent_path(), ec);
  // Exactly the version, no line end; like everything in the data folder, the user's alone.
  auto file = File::create(*marker, CreateMode::truncate, {.no_follow = true});
  if (!file) return;
  (void)file->write_all(std::string_view(version));
}

// Asks for Quit a second time. The first one disarmed the update, so unless it was armed again
// this takes the plain exit, and may_quit accepts the claim still held for the install.
void install_fallback(shell::App& app) {
  if (!policy(app).install_running.load(std::memory_order_seq_cst)) perform_app_action(app, AppAction::Quit);
}

// On success `updating` stays raised and the claim stays held; update_install_running(false) lets
// go of both. Every failure after the flag is raised must lower it again, or later presses would
// stay blocked.
bool install_when_idle(shell::App& app, const std::string& version) {
  if (main_window_visible(app)) return false;
  auto& p = policy(app);
  if (!p.update_armed.load(std::memory_order_seq_cst)) return false;
  // Raise first, then look: a press that comes after this sees the flag, one that came
  // before is seen here.
  auto& h = handshake(app);
  h.updating.exchange(true, std::memory_order_seq_cst);
  const uint64_t starting = h.dictation_starts.load(std::memory_order_seq_cst);
  auto& dictate = app.state<dictate::Dictate>();
  // The count covers only presses still being handled; a dictation left open after its press is
  // found here.
  const bool open = dictate.open_dictation.lock_ignoring_poison()->has_value();
  if (starting != 0 || open) {
    lower_updating(app);
    return false;
  }
  const int64_t now = std::max<int64_t>(0, clock_of(app).wall_unix_ms());
  const int64_t released = static_cast<int64_t>(dictate.last_release.load(std::memory_order_seq_cst));
  // With a release at 1,000,000 ms, a time of 1,029,999 gives 29,999 and is refused, while
  // 1,030,000 goes on. A clock set back gives a negative difference, which is raised to 0 and so
  // counts as not idle.
  if (std::max<int64_t>(0, now - released) <= kIdleAfterMs) {
    lower_updating(app);
    return false;
  }
  if (!may_install_update(app)) {
    lower_updating(app);
    refuse_app_action(app, AppAction::InstallWhenIdle);
    return false;
  }
  // This exchange decides; the load above was only an early way out. If the update was disarmed in
  // between, the claim just taken has to go back.
  if (!p.update_armed.exchange(false, std::memory_order_seq_cst)) {
    release_quit_claim(app);
    return false;
  }
  // Written before the announcement, because the pages may start the install as soon as they hear
  // of it.
  write_marker(app, version);
  announce_install(app, "idle");
  return true;
}

}  // namespace

size_t install_fallbacks_running() { return fallbacks_running.load(std::memory_order_seq_cst); }

bool perform_app_action(shell::App& app, AppAction action, const std::string& version) {
  if (capture::is_recording(app) || handover_recent(app)) {
    refuse_app_action(app, action);
    return false;
  }
  auto& p = policy(app);
  switch (action) {
    case AppAction::Quit:
      if (p.update_armed.exchange(false, std::memory_order_seq_cst)) {
        if (may_install_update(app)) {
          announce_install(app, "quit");
          return true;
        }
        // Armed again, so a later Quit still tries the install first.
        p.update_armed.exchange(true, std::memory_order_seq_cst);
        refuse_app_action(app, action);
        return false;
      }
      if (may_quit(app)) {
        app.request_exit(0);
        return true;
      }
      refuse_app_action(app, action);
      return false;
    case AppAction::Restart:
      if (may_quit(app)) {
        app.request_restart();
        return true;
      }
      refuse_app_action(app, action);
      return false;
    case AppAction::InstallNow:
      if (!may_install_update(app)) {
        refuse_app_action(app, action);
        return false;
      }
      // Disarmed only after the claim is granted: a refused press leaves the update armed for a
      // later Quit or idle install.
      p.update_armed.exchange(false, std::memory_order_seq_cst);
      emit_text(app, "vesk://install-update", "press");
      return true;
    case AppAction::InstallWhenIdle:
      return install_when_idle(app, version);
  }
  return false;
}

void refuse_app_action(shell::App& app, AppAction action) {
  if (action == AppAction::InstallWhenIdle) return;  // an idle install just waits for the next idle time
  show_main_window(app);
  emit_text(app, "vesk://tray", "quit-while-recording");
}

void announce_install(shell::App& app, const std::string& word) {
  emit_text(app, "vesk://install-update", word);
  if (word != "quit") return;
  // The pages get five seconds to report that the installer runs; otherwise the program
  // quits as the user asked.
  // Counted down when the job is gone: run, cancelled at the end of the loop, or never started.
  std::shared_ptr<void> counted(nullptr, [](void*) { fallbacks_running.fetch_sub(1, std::memory_order_seq_cst); });
  // Raised before the job is handed over, so a job dropped at once still brings the count back to
  // where it was.
  fallbacks_running.fetch_add(1, std::memory_order_seq_cst);
  (void)app.run_after("vesk-install-wait", clock_of(app), kFallbackWait, [&app, counted] { install_fallback(app); });
}

bool may_quit(shell::App& app) {
  auto& p = policy(app);
  std::lock_guard<std::mutex> l(p.quit_lock);
  bool granted;
  // A claim already held, for example by the install that install_fallback gave up waiting for,
  // does not stand in the way of quitting.
  if (capture::is_installing_update(app)) {
    granted = true;
  } else if (!capture::claim_update_install(app)) {
    granted = false;
  } else if (handover_recent(app)) {
    // A handover may have opened since perform_app_action looked. The claim taken a moment ago is
    // given back, or it would block later requests.
    capture::clear_installing_update(app);
    granted = false;
  } else {
    granted = true;
  }
  // While this is set, release_quit_claim leaves the claim in place, so an install that ends
  // cannot undo a granted exit.
  if (granted) p.quit_requested = true;
  return granted;
}

// Unlike may_quit, it has no way round a claim already held, and it leaves `quit_requested` alone
// so that the claim can be released when the install ends.
bool may_install_update(shell::App& app) {
  auto& p = policy(app);
  std::lock_guard<std::mutex> l(p.quit_lock);
  if (!capture::claim_update_install(app)) return false;
  if (handover_recent(app)) {
    capture::clear_installing_update(app);
    return false;
  }
  return true;
}

void release_quit_claim(shell::App& app) {
  auto& p = policy(app);
  std::lock_guard<std::mutex> l(p.quit_lock);
  if (p.quit_requested) return;
  capture::clear_installing_update(app);
  lower_updating(app);
}

void set_handover_time(shell::App& app, bool open) {
  auto& p = policy(app);
  std::lock_guard<std::mutex> l(p.handover_lock);
  if (open)
    p.handover_opened_at = clock_of(app).instant();
  else
    p.handover_opened_at.reset();
}

bool handover_recent(shell::App& app) {
  auto& p = policy(app);
  std::lock_guard<std::mutex> l(p.handover_lock);
  if (!p.handover_opened_at) return false;
  // Cut to whole seconds: 29.9 s becomes 29 and is still recent, 30.0 s is not.
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(clock_of(app).instant() - *p.handover_opened_at);
  return whole < kHandoverFresh;
}

// Success means only that the program file was found. A refused restart is not in the returned
// status; refuse_app_action shows it in the main window.
Status request_restart(shell::App& app) {
  const auto& exe = app.executable();
  if (exe.empty()) {
    const auto& why = app.context().executable_error;
    return fail(why.empty() ? "the running program's path is not known" : why);
  }
  std::error_code ec;
  if (!std::filesystem::exists(exe, ec) || ec) return fail(path_text(exe) + " is no longer there");
  perform_app_action(app, AppAction::Restart);
  return {};
}

// True keeps install_fallback from quitting under a running installer. False lets presses and new
// installs in again, unless an exit was granted, and removes the marker so it cannot send the next
// start to the tray.
void update_install_running(shell::App& app, bool running) {
  policy(app).install_running.exchange(running, std::memory_order_seq_cst);
  if (running) return;
  release_quit_claim(app);
  remove_marker(app);
}

void set_update_armed(shell::App& app, bool armed) {
  policy(app).update_armed.exchange(armed, std::memory_order_seq_cst);
}

}  // namespace vesk::app
