// What the pill's buttons and card lead to in the back end: `pill_open` and `pill_record`, and
// the listeners of the card's copy and close, whose outcomes are filed with the dictation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/shell/shell.h"
#include "src/app/commands.h"

namespace vesk::windows {

// The payload of `vesk://pill-copy` and `vesk://pill-card-closed`; a missing key reads as null.
struct PillCopy {
  std::optional<std::string> id;
  std::optional<std::string> text;
};
// Strict: a key given twice, a value of another type or anything but white space after the
// object makes it unreadable; the failure says why and where, and never quotes the payload.
Result<PillCopy> read_pill_copy(std::string_view payload);

// The listeners, on the thread that delivers the event.
void on_pill_copy(shell::App& app, const std::string& payload);
void on_pill_card_closed(shell::App& app, const std::string& payload);

// `pill_open` and `pill_record`.
std::vector<app::Command> pill_action_commands();

}  // namespace vesk::windows
