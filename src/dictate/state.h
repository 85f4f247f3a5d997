// The managed state of dictation for the whole run.
//
// Each mutex guards only its own field. Where two are held together the open slot comes
// before the language and before the pending map, and the key threads come before the open
// slot and the pending map. No lock is held while an event is emitted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/lock.h"
#include "common/threads.h"
#include "platform/input/input.h"
#include "src/dictate/input.h"
#include "src/dictate/keep.h"
#include "src/dictate/key_watch.h"
#include "src/dictate/mic.h"

namespace vesk::dictate {

// The wake-word listening status as the pages are told it.
struct WakeStatusEvent {
  bool listening = false;
  std::optional<std::string> device;
  std::optional<std::string> why;
};

// The running hook and key-watch threads, from a successful arm to the next disarm.
struct KeyThreads {
  std::shared_ptr<KeyWatchFlag> watch;       // the key-watch (arm) flag
  NamedThread keys;                          // "dictate-keys"
  NamedThread keys_watch;                    // "dictate-keys-watch"
  uint32_t keys_thread_id = 0;               // the system's id of "dictate-keys"
  std::shared_ptr<platform::Input> input;    // the keyboard the hooks sit on, where the quit goes
};

// One "dictate" thread; it ends once every sender of its arm's signal channel is gone.
struct TriggerLoop {
  NamedThread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// Shared by the open dictation and its block sink.
struct MicTally {
  std::atomic<uint64_t> blocks{0};
  // Written only by the sink; read after the microphone thread (and with it the sink) ended.
  bool heard = false;
};

// The dictation whose trigger is held. Its members go in reverse order, so a dictation taken
// and dropped whole stops its microphone before its keeper.
struct OpenDictation {
  Keeper keeper;
  MicHandle microphone;
  Nanos pressed_at{0};
  std::string source;  // "mouse" or "ctrl-win"
  InputSender input;
  std::shared_ptr<MicTally> tally;
  uint64_t id = 0;
  int64_t code = -1;  // the mouse button code; -1 for the chord
};

// A dictation pressed and not yet connected, abandoned or expired.
struct PendingDictation {
  std::optional<std::string> language;  // as chosen when the press was accepted
  Nanos pressed_at{0};
  InputReceiver input;
};

// The hands-free conversation window of the main page: open while `open_call` is not 0.
struct Conversation {
  uint64_t open_call = 0;
  uint64_t highest_closed_call = 0;
};

// The threads a dictation leaves behind it: its timers and the one that finishes its kept
// audio. They would be detached but for tests, which end the application while a timer
// still sleeps: stopping wakes every timer without its action and waits for the rest.
class DictationThreads {
 public:
  DictationThreads() = default;
  DictationThreads(const DictationThreads&) = delete;
  DictationThreads& operator=(const DictationThreads&) = delete;
  ~DictationThreads() { stop(); }

  // Runs `act` on a thread of its own once `delay` has passed on `clock`, unless stopped
  // first. False when no thread could be started.
  bool after(Clock& clock, Nanos delay, std::function<void()> act);
  // Runs `body` on a thread of its own. False when no thread could be started.
  bool run(std::function<void()> body);
  // Wakes the timers (which then do nothing), waits for every thread, and starts no more.
  void stop();
  // How many of its threads have not ended yet.
  size_t running();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  bool start(std::function<void()> body);

  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::vector<Running> threads_;
};

struct Dictate {
  static constexpr const char* kStateName = "Dictate";
  Dictate() = default;
  Dictate(const Dictate&) = delete;
  Dictate& operator=(const Dictate&) = delete;
  // Still armed: the key threads are stopped and every "dictate" thread is waited for.
  ~Dictate();

  Guarded<WakeStatusEvent> wake_status;
  std::atomic<bool> wake_on{false};
  // The wake word's practice switch: on only while the wake word is on as well.
  std::atomic<bool> wake_practice{false};
  // The dictation language last chosen in the pill: "auto" or a language code; none until
  // the pill sends one.
  Guarded<std::optional<std::string>> language;
  // The microphone chosen in the pill; none means the default input device.
  Guarded<std::optional<std::string>> microphone;
  // Its mutex also serialises arming.
  Guarded<std::optional<KeyThreads>> key_threads;
  // Advanced when the triggers are armed from scratch and when they are disarmed; a press
  // counts only under the current generation.
  std::atomic<uint64_t> arm_generation{0};
  // The dictation whose trigger is held, or none.
  Guarded<std::optional<OpenDictation>> open_dictation;
  // Unix milliseconds of the last release that ended an open dictation; 0 at start.
  std::atomic<uint64_t> last_release{0};
  Guarded<std::map<uint64_t, PendingDictation>> pending;
  // The last dictation id handed out; the first dictation has id 1.
  std::atomic<uint64_t> last_id{0};
  Guarded<Conversation> conversation;
  // When the trigger was last reported as `hey-vesk-key`.
  Guarded<std::optional<Nanos>> last_hey_key;
  std::atomic<bool> armed{false};
  // A Ctrl+Win press plays the tick.
  std::atomic<bool> tick{false};
  // The "dictate" threads of the arms so far; those that ended are joined by the next arm.
  Guarded<std::vector<TriggerLoop>> trigger_loops;

  // Last, so it goes first: no timer outlives the fields it reads.
  DictationThreads threads;
};

// A poisoned lock of `Dictate` means a holder died half way through; going on could dictate
// into the wrong place without anyone knowing, so the program ends with a line saying which.
[[noreturn]] void die_of_poisoned_dictate_lock(const char* what);

template <class T>
LockedRef<T> lock_dictate(Guarded<T>& g, const char* what) {
  auto l = g.lock();
  if (!l) die_of_poisoned_dictate_lock(what);
  return std::move(*l);
}

}  // namespace vesk::dictate
