/*
 * Plays the named objects from scripted fields and the clock, logging each call in `calls` before
 * answering, so failed calls are recorded too.
 */
#include "platform/system/named_objects.h"

namespace vesk::platform {

MutexOutcome FakeNamedObjects::create_mutex(const std::string& name) {
  calls.push_back("create_mutex " + name);
  if (mutex_fails) return {};
  return {true, mutex_exists};
}

bool FakeNamedObjects::find_window(const std::string& cls, const std::string& name) {
  calls.push_back("find_window " + cls + " " + name);
  // With window_appears_at at 500, the window is missing at 499 and there from 500 on.
  return window_appears_at && clock_.instant() >= *window_appears_at;
}

std::optional<int64_t> FakeNamedObjects::window_process(const std::string& cls, const std::string& name) {
  calls.push_back("window_process " + cls + " " + name);
  if (!window_appears_at || clock_.instant() < *window_appears_at) return std::nullopt;
  return window_owner;
}

Status FakeNamedObjects::create_window(const std::string& cls, const std::string& name, StartHandler on_start) {
  calls.push_back("create_window " + cls + " " + name);
  handler = std::move(on_start);
  // An instant the script has already set stays, even a later one; otherwise the window exists
  // from now.
  if (!window_appears_at) window_appears_at = clock_.instant();
  return {};
}

Status FakeNamedObjects::send_start(const std::string& cls, const std::string& name, const SecondCopyStart& start) {
  calls.push_back("send_start " + cls + " " + name);
  // The start is only recorded: `handler` does not run, and no window need exist.
  sent.push_back(start);
  return {};
}

}  // namespace vesk::platform
