// Chord gestures: two quick taps of Ctrl+Win, and a second tap held for 300 ms. The armed
// dictation's trigger callback stamps every signal with the clock's instant, runs it through
// the tap rule and sends the outcome to the "dictate" thread; a held second press is caught
// by a short timer thread.
//
// Lock order: the callback slot before the tap state (the callback runs under the slot).
#pragma once

#include <memory>
#include <optional>

#include "common/clock.h"
#include "common/lock.h"
#include "src/dictate/key_machine.h"
#include "src/dictate/trigger_signal.h"

namespace vesk::dictate {

inline constexpr Nanos kTapWindow = std::chrono::milliseconds(300);

struct TapState {
  std::optional<Nanos> pressed_at;   // when the current chord press began
  std::optional<Nanos> released_at;  // when the last short tap of the chord ended
  bool double_tap = false;           // the current press began within 300 ms after a short tap
  bool held = false;                 // the current press has become a double-tap hold
  bool operator==(const TapState&) const = default;
};

enum class TapVerdict { Deliver, TapPress, DeliverThenDoubleTap, DeliverThenHoldRelease };

// At most 300 ms from `earlier` to `later`; an `earlier` that is in fact later counts as 0.
bool within_tap_window(Nanos earlier, Nanos later);

// Only chord presses and releases take part; any other signal but NextStyle ends a gesture.
TapVerdict tap_rule(TapState& state, const TriggerSignal& signal, Nanos now);

// The armed dictation's callback: the sending end of its "dictate" thread's channel, a fresh
// tap state, and the tap timers it started. When the last copy goes, the timers still asleep
// are woken without acting and every one is waited for.
std::shared_ptr<const TriggerCallback> make_trigger_callback(Clock& clock, TriggerSender sender);

}  // namespace vesk::dictate
