// The key machine: raw key and button events from the hooks become trigger signals. Its state
// and the trigger settings are process-wide, as the hooks that feed them are; the callback
// slot is where the armed dictation listens.
//
// Lock order: the callback slot before the tap state of the callback it holds. The key state
// is let go of before the slot is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/lock.h"
#include "src/dictate/trigger_signal.h"

namespace vesk::dictate {

// What a hook procedure hands on.
struct TriggerEvent {
  enum class Kind { KeyDown, KeyUp, ButtonDown, ButtonUp };
  Kind kind = Kind::KeyDown;
  uint32_t vk = 0;        // keys
  bool injected = false;  // key down only
  uint64_t button = 0;    // buttons: 2 middle, 3 X button 1, 4 X button 2

  static TriggerEvent key_down(uint32_t vk, bool injected = false) { return {Kind::KeyDown, vk, injected, 0}; }
  static TriggerEvent key_up(uint32_t vk) { return {Kind::KeyUp, vk, false, 0}; }
  static TriggerEvent button_down(uint64_t c) { return {Kind::ButtonDown, 0, false, c}; }
  static TriggerEvent button_up(uint64_t c) { return {Kind::ButtonUp, 0, false, c}; }
};

struct KeyState {
  bool mouse_held = false;  // a mouse trigger is down
  uint64_t mouse_code = 0;  // the code of that button
  bool ctrl = false;        // a Ctrl key is down, as far as the hook saw
  bool win = false;         // a Win key is down
  bool chord = false;       // the chord press was taken and not yet released
  bool shift_seen = false;  // Shift gave NextStyle during this chord and has not gone up since
  bool operator==(const KeyState&) const = default;
};

struct KeyStep {
  KeyState state;
  std::optional<TriggerSignal> signal;
};

// One event through the machine: the changed state and at most one signal.
KeyStep step_trigger_keys(const TriggerEvent& event, KeyState state, bool fn_on, uint64_t mice, bool choosing);

// Written by the trigger commands, read at every hook event; a change counts from the next.
struct TriggerSettings {
  std::atomic<bool> fn_on{false};  // the chord may start dictations
  std::atomic<uint64_t> mice{0};   // bit c: button code c is a trigger (codes 2 to 63 count)
  std::atomic<bool> choosing{false};
};
TriggerSettings& trigger_settings();

Guarded<KeyState>& key_state();
// What each arm does before the hooks start: nothing is held.
void clear_key_state();

// The armed dictation's listener. It runs on the hook thread and on the key watch, under the
// slot's lock, so it must not wait for anything.
using TriggerCallback = std::function<void(const TriggerSignal&)>;
// Puts `callback` into the slot in place of any earlier one (none empties it). Once the slot is
// emptied no further signal reaches the earlier callback.
void set_trigger_callback(std::shared_ptr<const TriggerCallback> callback);
// Calls the registered callback, if any, while holding the slot.
void deliver_trigger_signal(const TriggerSignal& signal);

// Runs the machine on one hook event and hands a resulting signal to the callback.
void forward_hook_event(const TriggerEvent& event);

}  // namespace vesk::dictate
