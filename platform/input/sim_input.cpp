/*
 * Simulates hooks with a queue of pending events per thread. Keys, buttons and injected batches
 * first update the table of keys that are down; deliver then queues one entry for each matching
 * hook and waits for those on other threads. Each procedure runs inside get_message on the thread
 * that installed its hook, with the mutex released so it can call back in. One condition variable
 * wakes both message loops and senders, so each rechecks its own condition after waking.
 */
#include "platform/input/sim_input.h"

#include <algorithm>
#include <atomic>

namespace vesk::platform {

namespace {

// How long a sender waits for other threads' procedures. This is real time, not the simulated
// clock, so a stopped clock cannot make the wait endless.
constexpr auto kRunLimit = std::chrono::seconds(10);

// Thread ids as the system hands them out: one per thread, never 0.
std::atomic<uint32_t> last_thread_id{4000};

uint32_t this_thread_id() {
  // Fixed at the thread's first call; the first thread to ask gets 4004.
  thread_local const uint32_t id = last_thread_id.fetch_add(4, std::memory_order_relaxed) + 4;
  return id;
}

// The event whose procedure runs on this thread now, so call_next_hook can tell it was
// passed on.
thread_local SimInput::Delivery* running_delivery = nullptr;

bool is_key_down_message(uintptr_t message) { return message == kWmKeyDown || message == kWmSysKeyDown; }
bool is_key_up_message(uintptr_t message) { return message == kWmKeyUp || message == kWmSysKeyUp; }

}  // namespace

HookHandle SimInput::set_keyboard_hook(KeyboardHookProc proc) { return install(HookKind::Keyboard, proc, nullptr); }

HookHandle SimInput::set_mouse_hook(MouseHookProc proc) { return install(HookKind::Mouse, nullptr, proc); }

HookHandle SimInput::install(HookKind kind, KeyboardHookProc keyboard, MouseHookProc mouse) {
  const uint32_t thread = this_thread_id();
  std::lock_guard<std::mutex> l(mutex_);
  // A refusal or a null procedure gives 0 and leaves no trace in hook_changes.
  if ((kind == HookKind::Keyboard ? refuse_keyboard_ : refuse_mouse_) || (!keyboard && !mouse)) return 0;
  const HookHandle handle = next_handle_++;
  hooks_[handle] = Hook{kind, keyboard, mouse, thread};
  // Creates the thread's queue, so post_quit finds it even before its first get_message.
  queues_[thread];
  changes_.push_back({kind, handle, true, thread});
  return handle;
}

bool SimInput::unhook(HookHandle hook) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = hooks_.find(hook);
  if (it == hooks_.end()) return false;
  // The thread noted is the one that unhooks, which may not be the one that installed.
  changes_.push_back({it->second.kind, hook, false, this_thread_id()});
  hooks_.erase(it);
  // Events queued for it never reach it now; their senders stop waiting.
  changed_.notify_all();
  return true;
}

intptr_t SimInput::call_next_hook(int code, uintptr_t message, const void*) {
  // Only a call from inside a procedure, with the same code and message, marks the event as passed
  // on.
  if (running_delivery && running_delivery->code == code && running_delivery->message == message)
    running_delivery->passed_on = true;
  return kNextHookResult;
}

// Answers only −1 or 0: hook events are handled inside the loop and never returned as messages.
int SimInput::get_message() {
  const uint32_t thread = this_thread_id();
  std::unique_lock<std::mutex> l(mutex_);
  // The reference is kept across waits and unlocks, so queues_ must be a container whose elements
  // stay put when others are added.
  Queue& queue = queues_[thread];
  for (;;) {
    // Failure comes before quit, and both before pending events, which stay queued. Each flag is
    // cleared as it is reported, so the next call waits again.
    if (queue.fail) {
      queue.fail = false;
      return -1;
    }
    if (queue.quit) {
      queue.quit = false;
      return 0;
    }
    if (queue.pending.empty()) {
      changed_.wait(l);
      continue;
    }
    std::shared_ptr<Pending> next = queue.pending.front();
    queue.pending.pop_front();
    auto hook = hooks_.find(next->hook);
    if (hook != hooks_.end()) {
      // A copy, because unhook may erase the entry once the mutex is released. The delivery itself
      // lives in the shared Pending, which outlasts a sender that gave up waiting.
      const Hook h = hook->second;
      Delivery& d = next->delivery;
      d.thread_id = thread;
      l.unlock();
      running_delivery = &d;
      d.result = h.kind == HookKind::Keyboard ? h.keyboard(d.code, d.message, &d.key) : h.mouse(d.code, d.message, &d.mouse);
      running_delivery = nullptr;
      l.lock();
      // Recorded after the procedure returns, so the result and passed_on are already in it.
      deliveries_.push_back(d);
    }
    // Set even when the hook was gone and nothing ran.
    next->done = true;
    changed_.notify_all();
  }
}

uint32_t SimInput::current_thread_id() {
  const uint32_t thread = this_thread_id();
  std::lock_guard<std::mutex> l(mutex_);
  queues_[thread];
  return thread;
}

bool SimInput::post_quit(uint32_t thread_id) {
  std::lock_guard<std::mutex> l(mutex_);
  auto it = queues_.find(thread_id);
  if (it == queues_.end()) return false;
  // The flag waits for the thread's next look, so a quit posted before get_message is not lost;
  // two posted before then count as one.
  it->second.quit = true;
  changed_.notify_all();
  return true;
}

void SimInput::fail_message_loop(uint32_t thread_id) {
  std::lock_guard<std::mutex> l(mutex_);
  queues_[thread_id].fail = true;
  changed_.notify_all();
}

int16_t SimInput::async_key_state(uint32_t vk) {
  std::lock_guard<std::mutex> l(mutex_);
  if (vk >= down_.size()) return 0;
  bool down = down_[vk];
  // A hold only adds to the table: once the clock reaches its end, the table's own state shows
  // again. No hook sees an event for it.
  if (auto held = held_until_.find(vk); held != held_until_.end() && clock_.instant() < held->second) down = true;
  // The side-less keys read as down while either side is.
  if (vk == kVkShift) down = down || down_[kVkLShift] || down_[kVkRShift];
  if (vk == kVkControl) down = down || down_[kVkLControl] || down_[kVkRControl];
  if (vk == kVkMenu) down = down || down_[kVkLMenu] || down_[kVkRMenu];
  // −0x8000 has just the high bit set, the one key_is_down tests.
  return down ? int16_t(-0x8000) : int16_t(0);
}

void SimInput::hold_key_until(uint32_t vk, Nanos until) {
  std::lock_guard<std::mutex> l(mutex_);
  held_until_[vk] = until;
}

void SimInput::set_inserted(std::optional<uint32_t> count) {
  std::lock_guard<std::mutex> l(mutex_);
  inserted_ = count;
}

void SimInput::on_batch(std::function<void(const std::vector<KeyboardInput>&)> hook) {
  std::lock_guard<std::mutex> l(mutex_);
  on_batch_ = std::move(hook);
}

uint32_t SimInput::send_input(const std::vector<KeyboardInput>& inputs) {
  std::function<void(const std::vector<KeyboardInput>&)> hook;
  {
    std::lock_guard<std::mutex> l(mutex_);
    batches_.push_back(inputs);
    // Copied out so the callback runs without the mutex and may call back in. It runs before this
    // batch changes any key state.
    hook = on_batch_;
  }
  if (hook) hook(inputs);
  std::unique_lock<std::mutex> l(mutex_);
  // Never more than were given: a set count of 5 with 2 inputs gives 2. Inputs past the count
  // change no key and reach no hook, though the recorded batch keeps them all.
  const uint32_t inserted = std::min<uint32_t>(inserted_.value_or(uint32_t(inputs.size())), uint32_t(inputs.size()));
  std::vector<Delivery> events;
  for (const KeyboardInput& in : std::vector<KeyboardInput>(inputs.begin(), inputs.begin() + inserted)) {
    const bool up = (in.flags & kKeyEventFKeyUp) != 0;
    // The whole batch is applied before any of its events is queued, so after a press and release
    // of one key the first procedure already finds the table saying up.
    apply_key(in.vk, !up);
    Delivery e;
    e.kind = HookKind::Keyboard;
    e.message = up ? kWmKeyUp : kWmKeyDown;
    e.key.vk_code = in.vk;
    e.key.scan_code = in.scan;
    e.key.extra_info = in.extra_info;
    e.key.flags = kLlkhfInjected | (up ? kLlkhfUp : 0);
    e.key.time = tick_ms();
    events.push_back(e);
  }
  (void)deliver(l, std::move(events));
  return inserted;
}

bool SimInput::keyboard(uintptr_t message, uint32_t vk, uint32_t flags, int code) {
  std::unique_lock<std::mutex> l(mutex_);
  if (is_key_down_message(message)) apply_key(vk, true);
  if (is_key_up_message(message)) {
    apply_key(vk, false);
    // The caller need not pass the up flag; the injected flag is taken as given.
    flags |= kLlkhfUp;
  }
  Delivery e;
  e.kind = HookKind::Keyboard;
  e.code = code;
  e.message = message;
  e.key.vk_code = vk;
  e.key.flags = flags;
  e.key.time = tick_ms();
  return deliver(l, {e});
}

bool SimInput::mouse(uintptr_t message, uint32_t mouse_data, int code) {
  std::unique_lock<std::mutex> l(mutex_);
  // The button number sits in the high word: 0x00020000 gives 2.
  const uint32_t x = mouse_data >> 16;
  switch (message) {
    case kWmLButtonDown: apply_key(kVkLButton, true); break;
    case kWmLButtonUp: apply_key(kVkLButton, false); break;
    case kWmRButtonDown: apply_key(kVkRButton, true); break;
    case kWmRButtonUp: apply_key(kVkRButton, false); break;
    case kWmMButtonDown: apply_key(kVkMButton, true); break;
    case kWmMButtonUp: apply_key(kVkMButton, false); break;
    case kWmXButtonDown:
    case kWmXButtonUp:
      if (x == kXButton1 || x == kXButton2) apply_key(x == kXButton1 ? kVkXButton1 : kVkXButton2, message == kWmXButtonDown);
      break;
    // Moves and the wheel change no key state but still reach the mouse hooks.
    default: break;
  }
  Delivery e;
  e.kind = HookKind::Mouse;
  e.code = code;
  e.message = message;
  e.mouse.mouse_data = mouse_data;
  e.mouse.time = tick_ms();
  return deliver(l, {e});
}

bool SimInput::button_down(uint64_t code) {
  if (code == 2) return mouse(kWmMButtonDown);
  // Code 3 is the first X button, sent as 0x00010000; codes other than 2 and 3 give the second.
  return mouse(kWmXButtonDown, (code == 3 ? kXButton1 : kXButton2) << 16);
}

bool SimInput::button_up(uint64_t code) {
  if (code == 2) return mouse(kWmMButtonUp);
  return mouse(kWmXButtonUp, (code == 3 ? kXButton1 : kXButton2) << 16);
}

void SimInput::set_key_state(uint32_t vk, bool down) {
  std::lock_guard<std::mutex> l(mutex_);
  // Changes the table silently: no hook gets an event.
  apply_key(vk, down);
}

void SimInput::refuse_keyboard_hook(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  refuse_keyboard_ = on;
}

void SimInput::refuse_mouse_hook(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  refuse_mouse_ = on;
}

std::vector<SimInput::HookChange> SimInput::hook_changes() const {
  std::lock_guard<std::mutex> l(mutex_);
  return changes_;
}

size_t SimInput::installed_hooks() const {
  std::lock_guard<std::mutex> l(mutex_);
  return hooks_.size();
}

std::vector<SimInput::Delivery> SimInput::deliveries() const {
  std::lock_guard<std::mutex> l(mutex_);
  return deliveries_;
}

std::vector<std::vector<KeyboardInput>> SimInput::sent_batches() const {
  std::lock_guard<std::mutex> l(mutex_);
  return batches_;
}

// The caller holds the lock, which is released only while waiting. Events are the outer loop, so
// each hook gets them in order: 2 events and 2 matching hooks make 4 entries.
bool SimInput::deliver(std::unique_lock<std::mutex>& lock, std::vector<Delivery> events) {
  const uint32_t caller = this_thread_id();
  std::vector<std::shared_ptr<Pending>> waits;
  for (const Delivery& event : events)
    for (auto& [handle, hook] : hooks_) {
      if (hook.kind != event.kind) continue;
      auto p = std::make_shared<Pending>();
      p->hook = handle;
      p->delivery = event;
      queues_[hook.thread_id].pending.push_back(p);
      // The caller's own hooks are queued but not waited for: they run in its get_message, which
      // it cannot reach while waiting here.
      if (hook.thread_id != caller) waits.push_back(p);
    }
  if (waits.empty()) return true;
  changed_.notify_all();
  // A hook removed before its thread came to the event never gets it.
  auto ran = [&] {
    for (auto& p : waits)
      if (!p->done && hooks_.count(p->hook)) return false;
    return true;
  };
  // False when time runs out; the entries stay queued and may still run later.
  return changed_.wait_for(lock, kRunLimit, ran);
}

void SimInput::apply_key(uint32_t vk, bool down) {
  // The caller holds the mutex. Codes past the table are ignored, and async_key_state reads them
  // as up.
  if (vk < down_.size()) down_[vk] = down;
}

uint32_t SimInput::tick_ms() const {
  // Cut to 32 bits, so it wraps to 0 after about 49.7 days of clock time.
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.instant()).count());
}

}  // namespace vesk::platform
