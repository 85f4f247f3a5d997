// The order for one realtime speech-to-text connection, as the main page hands it to
// `dictate_connect`: which service, its one-use credential, and what may override the
// service's defaults.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vesk::shell {
class Args;
}

namespace vesk::dictate {

struct Ticket {
  std::string engine;                // "soniox" or "elevenlabs", compared exactly
  std::string key;                   // one connection's credential; never shown, logged or kept
  std::optional<std::string> model;  // none: the engine's default model
  std::optional<std::string> url;    // none: the engine's own address
  std::vector<std::string> terms;    // words the service should expect
  bool operator==(const Ticket&) const = default;
};

// A ticket from its JSON value: an object with the five fields by name (its keys taken in byte
// order, others skipped unread), or an array of two to five elements in field order. A refusal
// is the JSON reader's reason alone; it names fields, kinds and lengths, never a value.
Result<Ticket> read_ticket(const json& value);

// The `ticket` argument of a call, refused in the bridge's words for that argument.
Result<Ticket> ticket_argument(const shell::Args& args);

}  // namespace vesk::dictate
