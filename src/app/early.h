// Events raised before the pages listen, held by name until the main page takes them with
// `early_take`; from then on that name goes straight to the pages.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/lock.h"
#include "platform/shell/shell.h"
#include "platform/system/named_objects.h"

namespace vesk::app {

struct EarlyEvents {
  std::vector<std::pair<std::string, std::string>> held;  // (name, payload), in order
  std::set<std::string> taken;
};

struct Early {
  static constexpr const char* kStateName = "Early";
  static constexpr size_t kMaxHeld = 8;
  Guarded<EarlyEvents> events;
};

// Emits the event (payload as a JSON string, to every window) once the pages took its name;
// holds it before that, up to eight held events in all; drops it beyond.
void emit_or_hold(shell::App& app, const std::string& event, const std::string& payload);
// Marks the name taken and answers the payloads held for it, in the order they were held.
std::vector<std::string> early_take(shell::App& app, const std::string& event);

// A later copy of the program was started and handed over to this one: the main window comes
// forward. The later copy's arguments and working directory are not used.
void on_second_copy(shell::App& app, platform::SecondCopyStart start);

}  // namespace vesk::app
