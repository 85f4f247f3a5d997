// The talk styles of the hands-free conversation, asked for with the Ctrl+Win chord: outside
// a conversation a double tap asks the pages to open one "hands_free" and a double tap whose
// second press is held asks for "push_to_talk" (`dictate-double-tap`); inside one, the second
// press and the end of the hold are its talk key (`hey-vesk-key`, `hey-vesk-release`).
//
// Each of the conversation, the last hey-key instant and the language is locked alone, and
// none is held while emitting.
#pragma once

#include <cstdint>

#include "common/clock.h"
#include "platform/shell/shell.h"
#include "src/dictate/trigger_signal.h"

namespace vesk::dictate {

// A gesture within this long after a press reported as the talk key belongs to that press.
inline constexpr Nanos kHeyKeyWindow = std::chrono::milliseconds(900);

// On the "dictate" thread, for DoubleTap, TapPress, TapHold and HoldRelease signals taken at
// `at` under arm generation `generation`; any other signal does nothing.
void on_talk_key(shell::App& app, const TriggerSignal& signal, Nanos at, uint64_t generation);

// `dictate-double-tap` in the style `talk`, unless an update is being installed, dictation
// was disarmed or re-armed since, or the gesture belongs to a talk-key press.
void detect_double_tap(shell::App& app, Nanos at, uint64_t generation, const char* talk);

}  // namespace vesk::dictate
