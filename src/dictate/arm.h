// Arming the dictation triggers: the hook thread "dictate-keys", the key watch
// "dictate-keys-watch" and the thread "dictate" that turns every trigger signal into a
// dictation start or end or into an event for the pages. Disarming stops them and drops the
// held dictation and every pending one, without an event.
//
// The whole arm or disarm holds the key-threads lock, so two never overlap; under it the open
// slot is taken before the pending map.
#pragma once

#include <cstdint>

#include "common/clock.h"
#include "common/result.h"
#include "platform/shell/shell.h"
#include "src/dictate/state.h"
#include "src/dictate/trigger_signal.h"

namespace vesk::dictate {

inline constexpr const char* kKeyThreadEnded = "the key thread ended before it started";

// `dictate_arm`: true, or the failure text of a thread that could not start.
Status arm_dictation(shell::App& app, bool on);

// The body of "dictate": every signal of `signals`, under the generation of its arm, until
// every sender is gone.
void dictate_thread_main(TriggerReceiver signals, shell::App& app, uint64_t generation);

// One signal on the "dictate" thread.
void on_trigger_event(shell::App& app, const TriggerSignal& signal, Nanos at, uint64_t generation);

}  // namespace vesk::dictate
