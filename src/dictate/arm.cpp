#include "src/dictate/arm.h"

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/threads.h"
#include "src/app/services.h"
#include "src/dictate/hooks.h"
#include "src/dictate/key_machine.h"
#include "src/dictate/key_watch.h"
#include "src/dictate/lifecycle.h"
#include "src/dictate/talk.h"
#include "src/dictate/taps.h"

namespace vesk::dictate {

namespace {

Clock& clock_of(shell::App& app) { return *app.state<app::AppServices>().clock; }

// The watch first (it delivers through the slot), then the slot, then the hooks.
void stop_key_threads(KeyThreads& k) {
  k.watch->lower();
  if (k.keys_watch.joinable()) k.keys_watch.join();
  set_trigger_callback(nullptr);
  (void)k.input->post_quit(k.keys_thread_id);
  if (k.keys.joinable()) k.keys.join();
}

// Joins the "dictate" threads that ended; with `all`, waits for the others too, which the
// caller knows will end because every sender of theirs is gone.
void join_trigger_loops(Dictate& d, bool all) {
  std::vector<TriggerLoop> ended;
  {
    auto loops = lock_dictate(d.trigger_loops, "trigger loops");
    for (auto it = loops->begin(); it != loops->end();) {
      if (all || it->done->load(std::memory_order_acquire)) {
        ended.push_back(std::move(*it));
        it = loops->erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& loop : ended)
    if (loop.thread.joinable()) loop.thread.join();
}

Status arm(shell::App& app, Dictate& d, std::optional<KeyThreads>& threads) {
  const uint64_t generation = d.arm_generation.fetch_add(1, std::memory_order_seq_cst) + 1;
  join_trigger_loops(d, false);
  auto ends = trigger_channel();
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto receiver = std::make_shared<std::optional<TriggerReceiver>>(std::move(ends.receiver));
  auto loop = spawn_named("dictate", [&app, receiver, generation, done] {
    dictate_thread_main(std::move(**receiver), app, generation);
    done->store(true, std::memory_order_release);
  });
  if (!loop) return std::move(loop).take_error();
  lock_dictate(d.trigger_loops, "trigger loops")->push_back({std::move(*loop), done});

  clear_key_state();
  set_trigger_callback(make_trigger_callback(clock_of(app), ends.sender));

  std::shared_ptr<platform::Input> input = key_input(app);
  auto handshake = std::make_shared<std::promise<Result<uint32_t>>>();
  auto answer = handshake->get_future();
  auto keys = spawn_named("dictate-keys", [input, handshake]() mutable {
    auto promise = std::move(*handshake);
    handshake.reset();
    hook_thread_main(*input, std::move(promise));
  });
  handshake.reset();
  if (!keys) return std::move(keys).take_error();
  uint32_t keys_thread_id = 0;
  try {
    Result<uint32_t> id = answer.get();
    if (!id) return std::move(id).take_error();  // the hook thread has ended, or is ending
    keys_thread_id = *id;
  } catch (const std::future_error&) {
    return fail(kKeyThreadEnded);
  }

  auto watch = std::make_shared<KeyWatchFlag>();
  auto keys_watch = spawn_named("dictate-keys-watch", [input, watch, &clock = clock_of(app)] {
    watch_trigger_keys(*input, clock, *watch);
  });
  if (!keys_watch) {
    // The hooks are up with nobody to take them down later: they go now.
    (void)input->post_quit(keys_thread_id);
    keys->join();
    return std::move(keys_watch).take_error();
  }
  threads = KeyThreads{watch, std::move(*keys), std::move(*keys_watch), keys_thread_id, input};
  return {};
}

void disarm(Dictate& d, std::optional<KeyThreads>& threads) {
  d.arm_generation.fetch_add(1, std::memory_order_seq_cst);
  const bool stopped = threads.has_value();
  if (threads) {
    stop_key_threads(*threads);
    threads.reset();
  }
  // Taken out under the lock and stopped after it: the microphone's error callback may be
  // waiting for the open slot while stopping the microphone waits for that callback.
  std::optional<OpenDictation> open;
  {
    auto slot = lock_dictate(d.open_dictation, "open dictation");
    open = std::exchange(*slot, std::nullopt);
  }
  if (open) {
    if (!open->input.is_closed()) open->input.send(DictationInput{DictationInput::Dropped{}});
    open.reset();  // microphone, then the keeper unfinished
  }
  std::map<uint64_t, PendingDictation> pending;
  {
    auto map = lock_dictate(d.pending, "pending");
    pending.swap(*map);
  }
  pending.clear();
  // With the slot emptied every sender is gone, so the threads run out what was queued.
  join_trigger_loops(d, stopped);
}

}  // namespace

Status arm_dictation(shell::App& app, bool on) {
  Dictate& d = app.state<Dictate>();
  auto threads = lock_dictate(d.key_threads, "key threads");
  d.armed.exchange(on, std::memory_order_seq_cst);
  if (!on) {
    disarm(d, *threads);
    return {};
  }
  if (*threads) return {};
  return arm(app, d, *threads);
}

Dictate::~Dictate() {
  std::optional<KeyThreads> threads = std::exchange(*key_threads.lock_ignoring_poison(), std::nullopt);
  if (threads) stop_key_threads(*threads);
  // An arm that failed half way left its callback in the slot, and its thread waiting on it.
  if (!trigger_loops.lock_ignoring_poison()->empty()) set_trigger_callback(nullptr);
  join_trigger_loops(*this, true);
}

void dictate_thread_main(TriggerReceiver signals, shell::App& app, uint64_t generation) {
  while (auto s = signals.receive()) on_trigger_event(app, s->signal, s->at, generation);
}

void on_trigger_event(shell::App& app, const TriggerSignal& signal, Nanos at, uint64_t generation) {
  Dictate& d = app.state<Dictate>();
  using Kind = TriggerSignal::Kind;
  switch (signal.kind) {
    case Kind::Press:
      if (signal.source.chord) {
        send_masking_key(app);
        press_trigger(app, d, "ctrl-win", -1, at, generation);
      } else {
        press_trigger(app, d, "mouse", int64_t(signal.source.code), at, generation);
      }
      return;
    case Kind::Release:
      release_trigger(app, d,
                      signal.source.chord ? ReleaseCause::trigger("ctrl-win", -1)
                                          : ReleaseCause::trigger("mouse", int64_t(signal.source.code)),
                      at);
      return;
    case Kind::ChordBroken: release_trigger(app, d, ReleaseCause::chord_broken(), at); return;
    case Kind::NextStyle: emit_to_pages(app, "dictate-next-style", "null"); return;
    case Kind::ChosenMouse:
      trigger_settings().choosing.exchange(false, std::memory_order_seq_cst);
      emit_to_pages(app, "dictate-trigger-chosen", json(std::to_string(signal.code)).dump());
      return;
    case Kind::ChosenFn:
      trigger_settings().choosing.exchange(false, std::memory_order_seq_cst);
      send_masking_key(app);
      emit_to_pages(app, "dictate-trigger-chosen", json("fn").dump());
      return;
    case Kind::DoubleTap:
    case Kind::TapPress:
    case Kind::TapHold:
    case Kind::HoldRelease: on_talk_key(app, signal, at, generation); return;
    case Kind::OtherKey: return;
  }
}

}  // namespace vesk::dictate
