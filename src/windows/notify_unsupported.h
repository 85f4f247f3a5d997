// The notice service of this platform: system notices are not supported, so every operation
// takes what it is given, drops it, and gives the fixed answer that says so.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace vesk::windows {

// One meeting offer as the pages send it.
struct Scheduled {
  std::string event_id;
  std::string title;
  std::string subtitle;
  std::string body;
  double after = 0;
};

namespace notify_unsupported {

inline constexpr const char* kStatus = "unsupported";

// {canPrompt, canAlert, canBreakFocus, status}.
ordered_json status();
// {granted, status}.
ordered_json request_permission();
// Whether the notice was posted: never.
bool post(const std::string& tag, const std::string& title, const std::string& body);
void withdraw(const std::string& tag);
// The event ids of the offers scheduled: none.
std::vector<std::string> schedule_offers(const std::vector<Scheduled>& offers);
void withdraw_offers(const std::vector<std::string>& event_ids);

}  // namespace notify_unsupported
}  // namespace vesk::windows
