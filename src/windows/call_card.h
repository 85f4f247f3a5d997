// Call cards: a small borderless window at the top right of the work area that puts a
// question about a call in front of the user. The main page opens one at a time and decides
// when it goes; the back end builds it, keeps exactly one current, lets the card page size
// itself and read what it is about, passes the user's answer to the main window as
// `vesk://card`, and closes it.
//
// The card lock (`CallCards::lock`) is held while the shell builds and closes windows, which
// may wait for the main loop, so the commands that take it run on the blocking pool; no code
// on the main thread takes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/lock.h"
#include "platform/shell/shell.h"
#include "src/app/commands.h"

namespace vesk::windows {

// The current card. `app` is the application the card is about, as the main page named it.
struct CallCard {
  std::string id;
  std::string title;
  std::string app;
  std::string label;
};

inline constexpr const char* kCardPage = "card.html";
inline constexpr const char* kCardTitle = "\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA";  // "веск"
inline constexpr double kCardWidth = 404, kCardBuiltHeight = 160;
inline constexpr double kCardMinHeight = 48, kCardMaxHeight = 640;
inline constexpr const char* kCardEvent = "vesk://card";

// The card slot behind the card lock, and the counter that numbers the cards' windows.
// Managed state of the application.
class CallCards {
 public:
  static constexpr const char* kStateName = "CallCards";
  // A holder that failed leaves the slot as it was; it is used as it is.
  LockedRef<std::optional<CallCard>> lock() { return slot_.lock_ignoring_poison(); }
  // The number of the next card; used up even when its window fails to build.
  uint64_t take_number() { return counter_.fetch_add(1, std::memory_order_seq_cst); }

 private:
  Guarded<std::optional<CallCard>> slot_;
  std::atomic<uint64_t> counter_{0};
};

// The logical top-left point of a new card: the right edge of the work area of the monitor
// under the pointer (else the primary one), at its top; none when the shell knows no monitor.
struct CardPoint {
  double x = 0, y = 0;
  bool operator==(const CardPoint&) const = default;
};
std::optional<CardPoint> call_card_position(shell::App& app);
CardPoint card_point_on(const shell::Monitor& monitor);

// The window of card `label` at `at`.
shell::WindowConfig card_window(const std::string& label, CardPoint at);

// Asks the window with that label to close; a missing window and a refusal are ignored.
void close_window_by_label(shell::App& app, const std::string& label);

// The bodies, each taking the card lock (the last two take none of the slot's window work).
bool show_call_card(shell::App& app, const std::string& id, const std::string& title, const std::string& app_name);
void card_answer(shell::App& app, const std::string& action, const std::string& id);
void hide_call_card(shell::App& app, const std::string& id);
// {id, title, app} of the current card when `window` is its window; null otherwise.
ordered_json card_subject(shell::App& app, const std::string& window);
// Sets the calling window to 404 × height, the height limited to 48 … 640.
void card_height(shell::App& app, const std::string& window, double height);

// `show_call_card`, `card_height`, `card_answer`, `card_subject`, `hide_call_card`.
std::vector<app::Command> card_commands();

}  // namespace vesk::windows
