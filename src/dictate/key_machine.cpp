/*
 * Turns raw key and mouse button events into trigger signals: press, release, style change, broken
 * chord or a choice made in the settings. forward_hook_event runs each event through the pure
 * step_trigger_keys under the key-state lock, stores the new state, and hands over the signal
 * after unlocking. The settings are atomics read afresh for each event, and the callback sits in a
 * slot with a lock of its own.
 */
#include "src/dictate/key_machine.h"

#include "platform/input/input.h"
#include "src/dictate/state.h"

namespace vesk::dictate {

namespace {

using Kind = TriggerEvent::Kind;
namespace in = platform;

// Left, right and side-less codes count as one key, so either Ctrl makes the chord with either Win
// key.
bool is_ctrl(uint32_t vk) { return vk == in::kVkControl || vk == in::kVkLControl || vk == in::kVkRControl; }
bool is_win(uint32_t vk) { return vk == in::kVkLWin || vk == in::kVkRWin; }
bool is_shift(uint32_t vk) { return vk == in::kVkShift || vk == in::kVkLShift || vk == in::kVkRShift; }
// The upper bound also keeps the shift of the 64-bit button mask defined.
bool is_button_code(uint64_t c) { return c >= 2 && c <= 63; }

// Both chord keys are down: the press is taken once, in choose mode only reported.
std::optional<TriggerSignal> chord_check(KeyState& s, bool fn_on, bool choosing) {
  if (s.chord) return std::nullopt;
  // Tested before `fn_on`, so the chord can be chosen while it is switched off. `chord` stays
  // false, and letting go then sends no release.
  if (choosing) return TriggerSignal::of(TriggerSignal::Kind::ChosenFn);
  if (!fn_on) return std::nullopt;
  s.chord = true;
  return TriggerSignal::press(TriggerSource::ctrl_win());
}

struct CallbackSlot {
  Guarded<std::shared_ptr<const TriggerCallback>> callback;
};

CallbackSlot& slot() {
  static CallbackSlot s;
  return s;
}

}  // namespace

KeyStep step_trigger_keys(const TriggerEvent& event, KeyState s, bool fn_on, uint64_t mice, bool choosing) {
  using S = TriggerSignal::Kind;
  const uint32_t vk = event.vk;
  switch (event.kind) {
    case Kind::KeyDown:
      if (is_ctrl(vk)) {
        // A held key repeats its key-down; only the first one may count.
        if (s.ctrl) return {s, {}};
        s.ctrl = true;
        if (!s.win) return {s, {}};
        auto signal = chord_check(s, fn_on, choosing);
        return {s, signal};
      }
      if (is_win(vk)) {
        // Read before `win` is set, so a repeating Win key cannot take the chord again.
        const bool takes = s.ctrl && !s.win;
        s.win = true;
        if (!takes) return {s, {}};
        auto signal = chord_check(s, fn_on, choosing);
        return {s, signal};
      }
      // Only what the user typed counts: the masking key comes back injected.
      if (event.injected) return {s, {}};
      if (is_shift(vk)) {
        // Shift moves on one style per stroke, its repeats being swallowed until it goes up.
        // Outside the chord it gives no signal at all.
        if (!s.chord || s.shift_seen) return {s, {}};
        s.shift_seen = true;
        return {s, TriggerSignal::of(S::NextStyle)};
      }
      // The chord stays held after it is broken, so its release is still sent later.
      return {s, TriggerSignal::of(s.chord ? S::ChordBroken : S::OtherKey)};
    case Kind::KeyUp:
      if (is_shift(vk)) {
        s.shift_seen = false;
        return {s, {}};
      }
      if (is_ctrl(vk) || is_win(vk)) {
        (is_ctrl(vk) ? s.ctrl : s.win) = false;
        // The first of the two keys to go up ends the chord; the second finds it cleared and stays
        // silent. `fn_on` is not asked, so a chord taken before a settings change still gets its
        // release.
        if (!s.chord) return {s, {}};
        s.chord = false;
        return {s, TriggerSignal::release(TriggerSource::ctrl_win())};
      }
      return {s, {}};
    case Kind::ButtonDown: {
      const uint64_t c = event.button;
      if (choosing) return {s, TriggerSignal::chosen_mouse(c)};
      // Bit c of `mice` stands for button c: a mask of 20 has bits 2 and 4 set and accepts those
      // two buttons. The range test must come first.
      if (!is_button_code(c) || (mice >> c & 1) == 0) return {s, {}};
      // A second trigger button gives its own press without taking over the held one.
      if (!s.mouse_held) {
        s.mouse_held = true;
        s.mouse_code = c;
      }
      return {s, TriggerSignal::press(TriggerSource::mouse(c))};
    }
    case Kind::ButtonUp: {
      const uint64_t c = event.button;
      if (!is_button_code(c)) return {s, {}};
      if (s.mouse_held && s.mouse_code == c) s.mouse_held = false;
      // Every button that goes up says so; the dictation side ignores one it does not hold.
      return {s, TriggerSignal::release(TriggerSource::mouse(c))};
    }
  }
  return {s, {}};
}

TriggerSettings& trigger_settings() {
  static TriggerSettings settings;
  return settings;
}

Guarded<KeyState>& key_state() {
  static Guarded<KeyState> state;
  return state;
}

// A key still held down counts as up from here until its next key-down arrives.
void clear_key_state() { *lock_dictate(key_state(), "key state") = KeyState{}; }

void set_trigger_callback(std::shared_ptr<const TriggerCallback> callback) {
  {
    auto held = lock_dictate(slot().callback, "trigger callback");
    held->swap(callback);
  }
  // The earlier callback goes here, outside the slot: it waits for its tap timers.
  callback.reset();
}

void deliver_trigger_signal(const TriggerSignal& signal) {
  // The slot stays locked during the call, so set_trigger_callback cannot remove a callback while
  // it runs.
  auto held = lock_dictate(slot().callback, "trigger callback");
  if (*held) (**held)(signal);
}

void forward_hook_event(const TriggerEvent& event) {
  // Kept outside the block so that the callback runs with the key state unlocked and may itself
  // lead to clear_key_state.
  std::optional<TriggerSignal> signal;
  {
    auto state = lock_dictate(key_state(), "key state");
    TriggerSettings& settings = trigger_settings();
    KeyStep step = step_trigger_keys(event, *state, settings.fn_on.load(std::memory_order_seq_cst),
                                     settings.mice.load(std::memory_order_seq_cst),
                                     settings.choosing.load(std::memory_order_seq_cst));
    *state = step.state;
    signal = step.signal;
  }
  if (signal) deliver_trigger_signal(*signal);
}

}  // namespace vesk::dictate
