// Core audio that a test scripts: endpoints appear and vanish, defaults move, calls fail
// with chosen HRESULTs, and enumeration can hang for a while on the given clock.
//
// The enumerators and endpoints it hands out share its state, so a thread still inside a
// hanging call stays safe after the SimAudio is gone; the clock must outlive such a thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "platform/audio/audio.h"

namespace vesk::platform {

class SimAudio final : public AudioSystem {
 public:
  explicit SimAudio(Clock& clock = system_clock());

  // Adds an active endpoint at the end of the enumeration order; without a name its
  // property store has none.
  void add_endpoint(Flow flow, std::string id, std::optional<std::string> name);
  // The device is unplugged: it leaves the lists and the defaults, and reads on endpoints
  // already handed out fail with kElementNotFound.
  void remove_endpoint(const std::string& id);
  // Which endpoint answers for a role (none: the role has no device).
  void set_default(Flow flow, Role role, std::optional<std::string> id);

  // Scripted failures, until cleared with nullopt.
  void fail_create(std::optional<WinFailure> failure);
  void fail_enumeration(std::optional<WinFailure> failure);
  // Every enumeration sleeps this long on the clock before it answers (0: no hang).
  void hang_enumeration(Nanos how_long);

  WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::platform
