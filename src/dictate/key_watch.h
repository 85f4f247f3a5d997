// The key watch, on the thread "dictate-keys-watch": a key-up or button-up that the hooks
// missed would leave a dictation open for good, so while a trigger is held the live key state
// is sampled every 100 ms, and two samples in a row that see it up count as its release.
#pragma once

#include <atomic>

#include "common/clock.h"
#include "platform/input/input.h"

namespace vesk::dictate {

inline constexpr Nanos kKeyWatchPeriod = std::chrono::milliseconds(100);

// Runs while `armed` is set (it ends within one period of its clearing). A release it finds
// goes to the trigger callback while the slot is held, so none comes once the disarm has
// emptied the slot.
void watch_trigger_keys(platform::Input& input, Clock& clock, const std::atomic<bool>& armed);

}  // namespace vesk::dictate
