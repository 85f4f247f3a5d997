// The order for one realtime speech-to-text connection, as the main page hands it to
// `dictate_connect`: which service, its one-use credential, and what may override the
// service's defaults.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vesk::dictate {

struct Ticket {
  std::string engine;                // "soniox" or "elevenlabs", compared exactly
  std::string key;                   // one connection's credential; never shown, logged or kept
  std::optional<std::string> model;  // none: the engine's default model
  std::optional<std::string> url;    // none: the engine's own address
  std::vector<std::string> terms;    // words the service should expect
};

}  // namespace vesk::dictate
