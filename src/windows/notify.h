// The notice and meeting-offer commands, and `offer_state`. Each notice command reads and
// checks its arguments in order, forms the notice's tag, and hands everything to the
// platform's notice service, which shows nothing here; the answers tell the pages that
// notices are unsupported. `offer_state` tells whether the main window is in front of the
// user and whether a meeting recording is open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"
#include "src/app/commands.h"
#include "src/windows/notify_unsupported.h"

namespace vesk::windows {

// The tags of the notices that have one.
std::string call_tag(const std::string& id);
std::string ask_tag(const std::string& id);
std::string still_tag();
std::string update_tag(const std::string& version);

// One offer from an object (eventId, title, body and after required; subtitle may be absent,
// not null; other keys ignored) or from an array of the five values in that order. Fails
// with the JSON reader's reason. A member of the wrong type is named first, in the order the
// members stand; then the first missing key of eventId, title, body, after.
Result<Scheduled> read_scheduled(const ordered_json& value);
// The list under "offers"; the members' order comes from the call's own text.
Result<std::vector<Scheduled>> read_offers(const shell::Args& args);

// {front, recording}: front only when the main window is visible, not minimized and focused,
// asked in that order and no further than needed; `recording` is asked after the window,
// every time.
ordered_json offer_state(shell::App& app, const std::function<bool()>& recording);

// The thirteen commands, for the command table.
std::vector<app::Command> notice_commands();

}  // namespace vesk::windows
