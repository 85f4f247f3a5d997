// One connected dictation's transcription, from the stream's result to what the pages hear:
// `dictate-final` (with the heard text written to the history), `dictate-failed` naming the
// ticket's engine, or the idle state when the dictation was dropped. The kept audio is
// recorded apart from it, so `dictate-kept` and `dictate-final` come in either order.
//
// The task runs on the run time and never blocks it: the history append and the failure report
// (which looks at the open dictation under its lock) run on the blocking pool.
#pragma once

#include <cstdint>
#include <string>

#include "common/clock.h"
#include "common/runtime.h"
#include "platform/shell/shell.h"
#include "src/dictate/input.h"
#include "src/dictate/ticket.h"

namespace vesk::dictate {

inline constexpr const char* kFinalEvent = "dictate-final";

// What `dictate_connect` moves into the task.
struct DictationSession {
  uint64_t id = 0;
  Ticket ticket;         // handed whole to the stream; its engine, as sent, names failures
  std::string language;  // the pending entry's language, or the page's fallback
  Nanos started{0};      // the press, from the pending entry
  InputReceiver input;   // from the pending entry
};

// Runs the stream once and reports its end. Awaited by nobody.
Task<void> run_dictation_session(shell::App& app, DictationSession session);

// Spawns `run_dictation_session` on the application's run time.
void start_dictation_session(shell::App& app, DictationSession session);

}  // namespace vesk::dictate
