/*
 * Carries a dictation from press to release through one open slot and a map of pending inputs. A
 * press opens the microphone first and fills both under the slot's lock; audio blocks then flow to
 * the kept file, the input channel and the pages. A release empties the slot, closes the
 * microphone, and either drops the dictation or records its audio and sends the end of input.
 * Timers are not cancelled: each carries a dictation id and checks on waking whether it still
 * applies.
 */
#include "src/dictate/lifecycle.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "capture/recording_checks.h"
#include "common/json.h"
#include "src/app/data_folder.h"
#include "src/app/install_handshake.h"
#include "src/app/services.h"
#include "src/dictate/devices.h"
#include "src/dictate/keep.h"
#include "src/dictate/sounds.h"

namespace vesk::dictate {
namespace {

constexpr int kStartChime = 0;
constexpr int kStopChime = 1;
constexpr int kTick = 2;

Clock& clock_of(shell::App& app) { return *app.state<app::AppServices>().clock; }

// Every window hears it; an emit that fails changes nothing for the dictation.
void emit_raw(shell::App& app, const char* event, const std::string& payload) {
  try {
    (void)app.emit(event, payload, shell::EventTarget::any());
  } catch (...) {
  }
}

void emit(shell::App& app, const char* event, const ordered_json& payload) {
  // Invalid UTF-8, say in a device name or an error text, is replaced here. A strict dump would
  // throw, and outside the catch in emit_raw.
  emit_raw(app, event, payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

ordered_json id_or_null(std::optional<uint64_t> id) { return id ? ordered_json(*id) : ordered_json(nullptr); }

void emit_state(shell::App& app, const char* state, std::optional<uint64_t> id) {
  ordered_json payload;
  payload["state"] = state;
  payload["at"] = unix_millis(clock_of(app));
  payload["id"] = id_or_null(id);
  emit(app, "dictate-state", payload);
}

void emit_dropped(shell::App& app, std::optional<uint64_t> id, const char* why, uint64_t held_ms) {
  ordered_json payload;
  payload["id"] = id_or_null(id);
  payload["why"] = why;
  payload["heldMs"] = held_ms;
  emit(app, "dictate-dropped", payload);
}

// The sound is a courtesy: without a player the dictation goes on in silence.
void play(shell::App& app, int which) {
  if (!app.has_state<DictationDevices>()) return;
  if (auto& player = app.state<DictationDevices>().sound) play_chime(*player, which);
}

// Guards against late causes. If the cap timer of dictation 4 fires while 5 is open, the ids
// differ and 5 goes on; a broken chord likewise leaves a mouse dictation alone.
bool matches(const ReleaseCause& cause, const OpenDictation& open) {
  switch (cause.kind) {
    case ReleaseCause::Kind::Trigger: return cause.source == open.source && cause.code == open.code;
    case ReleaseCause::Kind::ChordBroken: return open.source == "ctrl-win";
    case ReleaseCause::Kind::Cap: return cause.id == open.id;
  }
  return false;
}

void start_timer(shell::App& app, Nanos delay, std::function<void()> act) {
  (void)app.state<Dictate>().threads.after(clock_of(app), delay, std::move(act));
}

}  // namespace

void emit_to_pages(shell::App& app, const char* event, const std::string& payload) { emit_raw(app, event, payload); }

std::string level_payload(float rms) {
  // The root lifts quiet input on the meter: an rms of 0.01 shows as 0.1, and 0.25 as 0.5.
  const float level = std::min(std::sqrt(rms), 1.0f);
  return fmt::format("{{\"level\":{}}}", level);
}

BlockSink dictation_block_sink(shell::App& app, KeepSender keeper, std::shared_ptr<MicTally> tally,
                               InputSender input) {
  return [app = &app, keeper = std::move(keeper), tally = std::move(tally), input = std::move(input)](
             std::vector<uint8_t> bytes, float rms) {
    tally->blocks.fetch_add(1, std::memory_order_relaxed);
    if (rms > 0.0f) tally->heard = true;
    // The keeper must come before the input message, which moves the bytes away.
    keeper.send(bytes);
    input.send(DictationInput{DictationInput::Audio{std::move(bytes)}});
    emit_raw(*app, "dictate-level", level_payload(rms));
  };
}

MicError on_mic_error(shell::App& app, InputSender input, uint64_t id) {
  return [app = &app, input = std::move(input), id](const std::string& text) {
    // A closed channel has no reader left to report the error, so the failure is then told to the
    // pages from here.
    if (!input.send(DictationInput{DictationInput::MicFailed{text}}))
      fail_dictation(*app, id, "mic", text, std::nullopt);
  };
}

void emit_dictate_state(shell::App& app, const std::string& state) { emit_state(app, state.c_str(), std::nullopt); }

void fail_dictation(shell::App& app, std::optional<uint64_t> id, const std::string& stage,
                    const std::string& message, const std::optional<std::string>& engine) {
  ordered_json payload;
  payload["id"] = id_or_null(id);
  payload["stage"] = stage;
  payload["message"] = message;
  payload["engine"] = engine ? ordered_json(*engine) : ordered_json(nullptr);
  emit(app, "dictate-failed", payload);

  // The id is copied out so that the slot is free again before anything is emitted.
  std::optional<uint64_t> open_id;
  {
    auto slot = lock_dictate(app.state<Dictate>().open_dictation, "open dictation");
    if (*slot) open_id = (*slot)->id;
  }
  // The failure of an earlier dictation does not overwrite the state of the one held now.
  if (!open_id || (stage == "mic" && id && *id == *open_id)) emit_state(app, "failed", std::nullopt);
}

void settle_dictation(shell::App& app, uint64_t id) {
  auto& d = app.state<Dictate>();
  // A newer press has raised last_id, so the timer of dictation 7 stays quiet once 8 exists and
  // leaves the state to 8.
  if (id != d.last_id.load(std::memory_order_seq_cst)) return;
  bool open = false;
  {
    auto slot = lock_dictate(d.open_dictation, "open dictation");
    open = slot->has_value();
  }
  if (!open) emit_state(app, "idle", std::nullopt);
}

void cap_dictation(shell::App& app, uint64_t id) {
  // The cap counts from this call, after the microphone has opened, not from the press. A
  // dictation released earlier no longer matches its id, and the timer then does nothing.
  start_timer(app, kDictationCap, [&app, id] {
    release_trigger(app, app.state<Dictate>(), ReleaseCause::cap(id), clock_of(app).instant());
  });
}

void expire_pending_session(shell::App& app, uint64_t id) {
  start_timer(app, kKeyWait, [&app, id] {
    std::optional<PendingDictation> expired;
    {
      // Taking the entry out under the lock settles who owns the input. If it is gone when the
      // timer wakes, the dictation was picked up or dropped, and no failure is reported.
      auto pending = lock_dictate(app.state<Dictate>().pending, "pending");
      auto it = pending->find(id);
      if (it != pending->end()) {
        expired.emplace(std::move(it->second));
        pending->erase(it);
      }
    }
    if (!expired) return;
    // The dictation's senders see the channel closed from here on.
    expired->input.close();
    expired.reset();
    fail_dictation(app, id, "key", "no key 15 s after release", std::nullopt);
  });
}

void settle_later(shell::App& app, uint64_t id) {
  start_timer(app, kSettleWait, [&app, id] { settle_dictation(app, id); });
}

// Refusals come first, before an id is spent or a device touched. Opening the microphone then
// blocks this thread with no lock held, so the arm state and the slot are checked a second time
// before the dictation is stored.
void press_trigger(shell::App& app, Dictate& d, const std::string& source, int64_t code, Nanos at,
                   uint64_t generation) {
  Clock& clock = clock_of(app);
  const uint64_t at_ms = unix_millis(clock);
  // Counted from before the look at `updating` until this function returns, on every road.
  app::DictationPress press(app.state<app::InstallHandshake>());
  if (press.blocked_by_update()) {
    emit_dropped(app, std::nullopt, "updating", 0);
    return;
  }
  // The generation catches a press queued before a disarm and a new arm: the armed flag is true
  // again, but the numbers differ.
  if (!d.armed.load(std::memory_order_seq_cst) || generation != d.arm_generation.load(std::memory_order_seq_cst))
    return;
  {
    auto slot = lock_dictate(d.open_dictation, "open dictation");
    if (slot->has_value()) return;
  }
  bool conversation_open = false;
  {
    auto conversation = lock_dictate(d.conversation, "conversation");
    conversation_open = conversation->open_call != 0;
  }
  // While a conversation has an open call, the trigger belongs to it: the press time is stored,
  // the pages get an event, and no dictation starts.
  if (conversation_open) {
    *lock_dictate(d.last_hey_key, "hey-key") = at;
    emit_raw(app, "hey-vesk-key", "null");
    return;
  }

  const bool recording = capture::is_recording(app);
  // With last_id at 6 this dictation becomes 7, and last_id then holds 7, which is what
  // settle_dictation compares with. A press whose microphone fails still uses up its id.
  const uint64_t id = d.last_id.fetch_add(1, std::memory_order_seq_cst) + 1;
  {
    ordered_json payload;
    payload["state"] = "opening";
    payload["at"] = at_ms;
    payload["id"] = id;
    emit(app, "dictate-state", payload);
  }
  if (source == "ctrl-win" && d.tick.load(std::memory_order_seq_cst)) play(app, kTick);

  // The channel must exist before the microphone, because blocks can arrive as soon as the stream
  // plays. Copies of the sender go to the block sink, the error callback and the open slot, while
  // the receiver waits in the pending map.
  auto [sender, receiver] = input_channel();
  std::optional<std::string> wanted = *lock_dictate(d.microphone, "microphone");
  Keeper keeper = start_keep(app::local_data_dir(app), history_id(unix_millis(clock), id));
  auto tally = std::make_shared<MicTally>();

  auto mic = start_mic_thread(input_host(app), clock, wanted, dictation_block_sink(app, keeper.sender(), tally, sender),
                              on_mic_error(app, sender, id));
  if (!mic) {
    fail_dictation(app, id, "mic", mic.error(), std::nullopt);
    return;  // the keeper goes unfinished, its partial file with it
  }

  // What `dictate-pressed` tells of the device, taken before the handle moves into the slot.
  ordered_json pressed;
  pressed["id"] = id;
  pressed["source"] = source;
  pressed["device"] = mic->device;
  pressed["deviceRate"] = mic->deviceRate;
  pressed["micOpenMs"] = mic->micOpenMs;
  pressed["wanted"] = wanted ? ordered_json(*wanted) : ordered_json(nullptr);
  pressed["fellBack"] = mic->fellBack;
  pressed["recording"] = recording;

  // The triggers may have been disarmed or re-armed, or another dictation opened, while the
  // microphone was opening.
  bool overtaken = false;
  {
    // The check and the filling of the slot share one lock, so two presses cannot both find it
    // empty. The pending entry goes in under the same lock, so a release that finds the dictation
    // open also comes after its input was stored.
    auto slot = lock_dictate(d.open_dictation, "open dictation");
    overtaken = !d.armed.load(std::memory_order_seq_cst) ||
                generation != d.arm_generation.load(std::memory_order_seq_cst) || slot->has_value();
    if (!overtaken) {
      std::optional<std::string> language = *lock_dictate(d.language, "language");
      lock_dictate(d.pending, "pending")
          ->insert_or_assign(id, PendingDictation{std::move(language), at, std::move(receiver)});
      slot->emplace(OpenDictation{std::move(keeper), std::move(*mic), at, source, sender, tally, id, code});
    }
  }
  if (overtaken) {
    { MicHandle stopped = std::move(*mic); }
    // The id goes along here because another dictation may be the one held now.
    emit_state(app, "idle", id);
    return;  // the keeper goes unfinished
  }
  // The chime waits until the microphone is open and the dictation stored, so it sounds when
  // speech is already being taken.
  play(app, kStartChime);
  emit_dictate_state(app, "listening");
  cap_dictation(app, id);
  emit(app, "dictate-pressed", pressed);
}

void release_trigger(shell::App& app, Dictate& d, const ReleaseCause& cause, Nanos at) {
  std::optional<OpenDictation> open;
  {
    auto slot = lock_dictate(d.open_dictation, "open dictation");
    if (!*slot || !matches(cause, **slot)) return;
    // Moving the dictation out under the lock lets one cause win: if the key release and the cap
    // arrive together, the second finds the slot empty or a different dictation and returns.
    open = std::move(*slot);
    slot->reset();
  }
  Clock& clock = clock_of(app);
  const uint64_t released_at = unix_millis(clock);
  d.last_release.exchange(released_at, std::memory_order_seq_cst);
  play(app, kStopChime);
  // Waits for the last, possibly partial, block: no audio follows.
  { MicHandle stopped = std::move(open->microphone); }

  // A release time before the press counts as zero. Pressed at 10.0 s and released at 10.3 s gives
  // 300 ms, which is short; exactly 500 ms is kept.
  const Nanos held = std::max(at - open->pressed_at, Nanos(0));
  const uint64_t held_ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(held).count());
  const char* why = nullptr;
  // A broken chord is tested first and drops the dictation however long it was held, even after 4
  // s.
  if (cause.kind == ReleaseCause::Kind::ChordBroken)
    why = "chord";
  else if (held < kShortPress)
    why = "short";

  const uint64_t id = open->id;
  if (why) {
    { Keeper unfinished = std::move(open->keeper); }
    // The message is sent before the pending entry is destroyed, so a reader that already took the
    // receiver learns of the drop as well.
    open->input.send(DictationInput{DictationInput::Dropped{}});
    std::optional<PendingDictation> gone;
    {
      auto pending = lock_dictate(d.pending, "pending");
      if (auto it = pending->find(id); it != pending->end()) {
        gone.emplace(std::move(it->second));
        pending->erase(it);
      }
    }
    gone.reset();
    emit_dropped(app, id, why, held_ms);
    emit_dictate_state(app, "idle");
    return;
  }

  // Finishing the file waits for the writer, which is no work for the "dictate" thread. With
  // no thread to spare the audio is finished here rather than lost.
  auto keeper = std::make_shared<Keeper>(std::move(open->keeper));
  // The shared pointer makes this closure copyable: the thread pool gets a copy, and the same
  // closure can still be called here if no thread starts.
  auto record = [&app, keeper, id, released_at] { record_kept_audio(app, std::move(*keeper), id, released_at); };
  if (!d.threads.run(record)) record();

  // Silent means that blocks came and none had an rms above zero. With no blocks at all it stays
  // false. The microphone is closed by now, so the tally no longer changes.
  const bool silent = open->tally->blocks.load(std::memory_order_relaxed) > 0 && !open->tally->heard;
  open->input.send(DictationInput{DictationInput::Released{silent, released_at, at}});
  bool waiting = false;
  {
    auto pending = lock_dictate(d.pending, "pending");
    waiting = pending->count(id) != 0;
  }
  // An entry still in the map means nobody has taken the input yet, so its wait gets a time limit.
  // If it was taken, a closed channel means the reader has already finished, and an open one that
  // text is still being written.
  if (waiting) {
    emit_dictate_state(app, "writing");
    expire_pending_session(app, id);
  } else if (open->input.is_closed()) {
    emit_dictate_state(app, "idle");
  } else {
    emit_dictate_state(app, "writing");
  }
}

}  // namespace vesk::dictate
