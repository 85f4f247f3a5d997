/*
 * Answers each notice request at once with a fixed refusal or an empty result and keeps no state,
 * so withdrawing has nothing to undo and callers need no special case.
 */
#include "src/windows/notify_unsupported.h"

namespace vesk::windows::notify_unsupported {

ordered_json status() {
  return ordered_json{{"canPrompt", false}, {"canAlert", false}, {"canBreakFocus", false}, {"status", kStatus}};
}

ordered_json request_permission() { return ordered_json{{"granted", false}, {"status", kStatus}}; }

bool post(const std::string&, const std::string&, const std::string&) { return false; }

void withdraw(const std::string&) {}

// An empty list tells the caller that none of its offers was scheduled.
std::vector<std::string> schedule_offers(const std::vector<Scheduled>&) { return {}; }

void withdraw_offers(const std::vector<std::string>&) {}

}  // namespace vesk::windows::notify_unsupported
