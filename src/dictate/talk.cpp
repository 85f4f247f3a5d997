/*
 * Turns chord gestures into page events. A second press during an open conversation is stored as
 * the last talk-key instant and announced; the tap or hold completing that gesture reads the
 * instant back and stays quiet.
 */
#include "src/dictate/talk.h"

#include "common/json.h"
#include "src/app/install_handshake.h"
#include "src/app/services.h"
#include "src/dictate/hooks.h"
#include "src/dictate/lifecycle.h"
#include "src/dictate/state.h"

namespace vesk::dictate {

void on_talk_key(shell::App& app, const TriggerSignal& signal, Nanos at, uint64_t generation) {
  Dictate& d = app.state<Dictate>();
  switch (signal.kind) {
    case TriggerSignal::Kind::DoubleTap:
      detect_double_tap(app, at, generation, "hands_free");
      break;
    case TriggerSignal::Kind::TapPress: {
      // The chord is held again: the Win key must not open the Start menu at its release.
      send_masking_key(app);
      bool conversation_open = false;
      {
        auto conversation = lock_dictate(d.conversation, "conversation");
        conversation_open = conversation->open_call != 0;
      }
      // With no open call, `last_hey_key` stays untouched, so the following tap or hold can still
      // ask for a conversation.
      if (!conversation_open) break;
      *lock_dictate(d.last_hey_key, "hey-key") = at;
      emit_to_pages(app, "hey-vesk-key", "null");
      break;
    }
    case TriggerSignal::Kind::TapHold:
      detect_double_tap(app, at, generation, "push_to_talk");
      break;
    case TriggerSignal::Kind::HoldRelease:
      // Sent without checking `open_call`, so pages can get a release with no `hey-vesk-key`
      // before it.
      emit_to_pages(app, "hey-vesk-release", "null");
      break;
    default:
      break;
  }
}

void detect_double_tap(shell::App& app, Nanos at, uint64_t generation, const char* talk) {
  if (app.state<app::InstallHandshake>().updating.load(std::memory_order_seq_cst)) return;
  Dictate& d = app.state<Dictate>();
  // A signal queued before a re-arm carries the older generation and is dropped, even though
  // dictation is armed again.
  if (!d.armed.load(std::memory_order_seq_cst) || generation != d.arm_generation.load(std::memory_order_seq_cst))
    return;
  {
    auto last = lock_dictate(d.last_hey_key, "hey-key");
    // Press at 10.0 s, hold at 10.3 s: the 300 ms gap returns here; 901 ms would pass. An `at`
    // before the stored press counts as 0.
    if (*last && (at > **last ? at - **last : Nanos(0)) <= kHeyKeyWindow) return;
  }
  std::optional<std::string> language = *lock_dictate(d.language, "language");
  ordered_json payload;
  payload["at"] = unix_millis(*app.state<app::AppServices>().clock);
  payload["language"] = language ? ordered_json(*language) : ordered_json(nullptr);
  payload["talk"] = talk;
  // `replace` substitutes U+FFFD for invalid UTF-8, where the default handler would throw.
  emit_to_pages(app, "dictate-double-tap", payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

}  // namespace vesk::dictate
