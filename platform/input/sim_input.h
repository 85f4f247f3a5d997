// The keyboard and mouse of a machine that only tests touch. A test presses and releases keys
// and buttons at the clock's current time; each event runs the installed hook procedures on
// the thread that installed them, inside its get_message, and the test's call returns once
// they ran. The key state follows the events, unless the test sets it apart (a key-up the
// hooks never saw). Injected input comes back through the hooks flagged injected, as it does
// on Windows. Hook refusals and a failing message loop can be scripted; every hook installed
// and removed, every event delivered and every injected batch is recorded.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "common/clock.h"
#include "platform/input/input.h"

namespace vesk::platform {

class SimInput final : public Input {
 public:
  explicit SimInput(Clock& clock = system_clock()) : clock_(clock) {}

  HookHandle set_keyboard_hook(KeyboardHookProc proc) override;
  HookHandle set_mouse_hook(MouseHookProc proc) override;
  bool unhook(HookHandle hook) override;
  intptr_t call_next_hook(int code, uintptr_t message, const void* data) override;
  int get_message() override;
  uint32_t current_thread_id() override;
  bool post_quit(uint32_t thread_id) override;
  int16_t async_key_state(uint32_t vk) override;
  uint32_t send_input(const std::vector<KeyboardInput>& inputs) override;

  // --- driven by tests ---

  // One keyboard event (WM_KEYDOWN, WM_SYSKEYUP, …) with its flags; a key-up also gets
  // kLlkhfUp. False when an installed hook's thread did not run it within ten seconds.
  bool keyboard(uintptr_t message, uint32_t vk, uint32_t flags = 0, int code = 0);
  bool key_down(uint32_t vk) { return keyboard(kWmKeyDown, vk); }
  bool key_up(uint32_t vk) { return keyboard(kWmKeyUp, vk); }
  // One mouse event (WM_MBUTTONDOWN, WM_XBUTTONUP with the button in the high word, …).
  bool mouse(uintptr_t message, uint32_t mouse_data = 0, int code = 0);
  // The middle button (2) and the X buttons (3 and 4) by the trigger side's codes.
  bool button_down(uint64_t code);
  bool button_up(uint64_t code);

  // Sets a key's state without any event: a key-up (or key-down) the hooks never see.
  void set_key_state(uint32_t vk, bool down);

  // The key reads as down until the clock reaches `until` (then as its events left it).
  void hold_key_until(uint32_t vk, Nanos until);
  // send_input answers this many inserted (only those take effect); none: all of them.
  void set_inserted(std::optional<uint32_t> count);
  // Runs at every injected batch, outside the simulation's lock, before the keys take effect
  // (for instance the focused field taking the clipboard's text).
  void on_batch(std::function<void(const std::vector<KeyboardInput>&)> hook);

  // Later hook installations of that kind are refused (answer 0) until set back.
  void refuse_keyboard_hook(bool on);
  void refuse_mouse_hook(bool on);
  // The thread's next get_message answers −1.
  void fail_message_loop(uint32_t thread_id);

  enum class HookKind { Keyboard, Mouse };
  struct HookChange {
    HookKind kind = HookKind::Keyboard;
    HookHandle handle = 0;
    bool installed = true;  // false: removed
    uint32_t thread_id = 0;
  };
  std::vector<HookChange> hook_changes() const;
  size_t installed_hooks() const;

  // One event as a hook procedure saw it, and what the procedure did with it.
  struct Delivery {
    HookKind kind = HookKind::Keyboard;
    int code = 0;
    uintptr_t message = 0;
    KeyboardHookData key;
    MouseHookData mouse;
    uint32_t thread_id = 0;  // where the procedure ran
    bool passed_on = false;  // it called call_next_hook with the same code and message
    intptr_t result = 0;     // what it returned
  };
  std::vector<Delivery> deliveries() const;
  std::vector<std::vector<KeyboardInput>> sent_batches() const;

  // What call_next_hook answers: the rest of the system's verdict on the event.
  static constexpr intptr_t kNextHookResult = 0x5EED;

 private:
  struct Hook {
    HookKind kind;
    KeyboardHookProc keyboard = nullptr;
    MouseHookProc mouse = nullptr;
    uint32_t thread_id = 0;
  };
  struct Pending {
    HookHandle hook = 0;
    Delivery delivery;
    bool done = false;
  };
  struct Queue {
    std::deque<std::shared_ptr<Pending>> pending;
    bool quit = false;
    bool fail = false;
  };

  HookHandle install(HookKind kind, KeyboardHookProc keyboard, MouseHookProc mouse);
  // Queues the events, in order and with nothing between them, for every installed hook of
  // their kind, and waits for them to run, unless the caller is one of the hooks' threads
  // (it runs them once its procedure returns). Call with the lock held; it is released
  // while waiting.
  bool deliver(std::unique_lock<std::mutex>& lock, std::vector<Delivery> events);
  void apply_key(uint32_t vk, bool down);
  uint32_t tick_ms() const;

  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<HookHandle, Hook> hooks_;
  HookHandle next_handle_ = 0x100;
  std::map<uint32_t, Queue> queues_;
  std::array<bool, 256> down_{};
  bool refuse_keyboard_ = false;
  bool refuse_mouse_ = false;
  std::vector<HookChange> changes_;
  std::vector<Delivery> deliveries_;
  std::vector<std::vector<KeyboardInput>> batches_;
  std::map<uint32_t, Nanos> held_until_;
  std::optional<uint32_t> inserted_;
  std::function<void(const std::vector<KeyboardInput>&)> on_batch_;
};

}  // namespace vesk::platform
