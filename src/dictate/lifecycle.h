// The life of one dictation, from the trigger press to the moment its audio and its text are
// handed on: the press opens the microphone and the kept-audio writer, the release ends them
// and decides whether the dictation is dropped or kept, and every step is told to the pages
// (`dictate-state`, `dictate-pressed`, `dictate-dropped`, `dictate-failed`, `dictate-level`).
//
// Lock order: the open slot before the language and before the pending map. The release lets
// go of the open slot before it takes the pending map. No lock is held while emitting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"
#include "platform/shell/shell.h"
#include "src/dictate/input.h"
#include "src/dictate/mic.h"
#include "src/dictate/state.h"

namespace vesk::dictate {

inline constexpr Nanos kDictationCap = std::chrono::seconds(300);
inline constexpr Nanos kKeyWait = std::chrono::seconds(15);
inline constexpr Nanos kSettleWait = std::chrono::seconds(20);
inline constexpr Nanos kShortPress = std::chrono::milliseconds(500);

// What ended a held trigger.
struct ReleaseCause {
  enum class Kind { Trigger, ChordBroken, Cap };
  Kind kind = Kind::Trigger;
  std::string source;  // Trigger: "mouse" or "ctrl-win"
  int64_t code = -1;   // Trigger: the button code, -1 for the chord
  uint64_t id = 0;     // Cap: the dictation it caps

  static ReleaseCause trigger(std::string source, int64_t code) { return {Kind::Trigger, std::move(source), code, 0}; }
  static ReleaseCause chord_broken() { return {Kind::ChordBroken, {}, -1, 0}; }
  static ReleaseCause cap(uint64_t id) { return {Kind::Cap, {}, -1, id}; }
};

// A trigger went down at `at` under arm generation `generation`. Runs on the "dictate" thread.
void press_trigger(shell::App& app, Dictate& d, const std::string& source, int64_t code, Nanos at,
                   uint64_t generation);

// A held trigger ended at `at`; a cause that matches no open dictation does nothing.
void release_trigger(shell::App& app, Dictate& d, const ReleaseCause& cause, Nanos at);

// Reports a dictation's failure, and the "failed" state unless another dictation is held.
void fail_dictation(shell::App& app, std::optional<uint64_t> id, const std::string& stage,
                    const std::string& message, const std::optional<std::string>& engine);

// `dictate-state` with `id` null.
void emit_dictate_state(shell::App& app, const std::string& state);

// "idle" once the last dictation is done with and nothing is held.
void settle_dictation(shell::App& app, uint64_t id);

// The timers: each sleeps on the application's clock and looks again when it wakes.
void cap_dictation(shell::App& app, uint64_t id);
void expire_pending_session(shell::App& app, uint64_t id);
void settle_later(shell::App& app, uint64_t id);

// The block sink and the error callback of one dictation's microphone. Neither waits.
BlockSink dictation_block_sink(shell::App& app, KeepSender keeper, std::shared_ptr<MicTally> tally,
                               InputSender input);
MicError on_mic_error(shell::App& app, InputSender input, uint64_t id);

// Tells every window `event` with a JSON payload; a failed emit changes nothing.
void emit_to_pages(shell::App& app, const char* event, const std::string& payload);

// `dictate-level`'s payload: {"level": min(√rms, 1)} in the shortest text of that f32.
std::string level_payload(float rms);

}  // namespace vesk::dictate
