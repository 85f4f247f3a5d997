/*
 * Samples the live key and button state while a trigger is held and turns a release that the hooks
 * missed into a release signal. The loop shares its key state with the hook events: it clears the
 * held flag there, lets the state go, and then hands the signal to the callback slot. Both entry
 * points run this loop and differ in how a sleep can end.
 */
#include "src/dictate/key_watch.h"

#include <optional>

#include "src/dictate/key_machine.h"
#include "src/dictate/state.h"

namespace vesk::dictate {

namespace {

namespace in = platform;

bool down(platform::Input& input, uint32_t vk) { return platform::key_is_down(input.async_key_state(vk)); }

bool button_down(platform::Input& input, uint64_t code) {
  switch (code) {
    case 2: return down(input, in::kVkMButton);
    case 3: return down(input, in::kVkXButton1);
    case 4: return down(input, in::kVkXButton2);
    default: return false;
  }
}

// The watch loop; `armed` reads the flag and `sleep` waits one period.
template <class Armed, class Sleep>
void watch_keys(platform::Input& input, Armed armed, Sleep sleep) {
  // The sample before a trigger went down counts as down: the first sample after it never
  // releases it.
  bool had_chord = true;
  bool had_button = true;
  while (armed()) {
    sleep();
    std::optional<TriggerSignal> signal;
    {
      auto s = lock_dictate(key_state(), "key state");
      // With nothing held, both memories return to down. After the next press, the first up sample
      // just turns had_chord or had_button false, and the second gives the release.
      if (!s->mouse_held && !s->chord) {
        had_chord = had_button = true;
        continue;
      }
      const bool button = s->mouse_held && button_down(input, s->mouse_code);
      const bool ctrl = down(input, in::kVkControl);
      const bool win = down(input, in::kVkLWin) || down(input, in::kVkRWin);
      const bool chord = ctrl && win;
      if (s->chord && !had_chord && !chord) {
        s->chord = false;
        // One of the two keys may still be down, so each flag takes its own sample instead of
        // being cleared.
        s->ctrl = ctrl;
        s->win = win;
        signal = TriggerSignal::release(TriggerSource::ctrl_win());
      } else if (s->mouse_held && !had_button && !button) {
        s->mouse_held = false;
        signal = TriggerSignal::release(TriggerSource::mouse(s->mouse_code));
      }
      had_chord = chord;
      had_button = button;
    }
    if (signal && armed()) {
      // A failing callback loses this one signal, not the watch.
      try {
        deliver_trigger_signal(*signal);
      } catch (...) {
      }
    }
  }
}

}  // namespace

void KeyWatchFlag::lower() {
  {
    // Storing under the mutex keeps the change from falling between the sleeper's check and its
    // wait, where the notify would be lost.
    std::lock_guard<std::mutex> l(mutex_);
    armed_.store(false, std::memory_order_seq_cst);
  }
  lowered_.notify_all();
}

bool KeyWatchFlag::sleep(Clock& clock) {
  std::unique_lock<std::mutex> l(mutex_);
  return !clock.wait_until(l, lowered_, clock.instant() + kKeyWatchPeriod, [this] { return !armed(); });
}

void watch_trigger_keys(platform::Input& input, Clock& clock, const std::atomic<bool>& armed) {
  watch_keys(input, [&] { return armed.load(std::memory_order_seq_cst); }, [&] { clock.sleep_for(kKeyWatchPeriod); });
}

void watch_trigger_keys(platform::Input& input, Clock& clock, KeyWatchFlag& flag) {
  watch_keys(input, [&] { return flag.armed(); }, [&] { (void)flag.sleep(clock); });
}

}  // namespace vesk::dictate
