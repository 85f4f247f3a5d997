#include <windows.h>

#include <array>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/input/system_input.h"

namespace vesk::platform {
namespace {

// The system calls a hook's procedure with no word of which hook it is, and the port's
// procedures take no context either. So every hook gets a procedure of its own from a fixed
// set, and that procedure's slot names the port procedure it stands for. A slot is taken
// before its hook is set and given back only once the system has removed the hook; any
// thread may set and remove hooks, the slots are atomics.
constexpr size_t kSlots = 8;

template <class Proc>
struct Slot {
  std::atomic<bool> taken{false};
  std::atomic<Proc> proc{nullptr};
  std::atomic<HHOOK> hook{nullptr};
};

template <class Proc>
std::array<Slot<Proc>, kSlots> slots;

// The event whose port procedure runs on this thread now: call_next_hook hands the system the
// event's own structure, not the translation the procedure was shown. A procedure that
// injects input may run another event inside it, hence the chain.
struct Running {
  const void* shown = nullptr;
  LPARAM lparam = 0;
  Running* outer = nullptr;
};
thread_local Running* running = nullptr;

KeyboardHookData translate(const KBDLLHOOKSTRUCT& e) {
  return {e.vkCode, e.scanCode, e.flags, e.time, e.dwExtraInfo};
}

MouseHookData translate(const MSLLHOOKSTRUCT& e) {
  return {e.pt.x, e.pt.y, e.mouseData, e.flags, e.time, e.dwExtraInfo};
}

template <class Proc, class Event, size_t I>
LRESULT CALLBACK hook_procedure(int code, WPARAM wparam, LPARAM lparam) {
  const Proc proc = slots<Proc>[I].proc.load(std::memory_order_seq_cst);
  if (!proc) return CallNextHookEx(nullptr, code, wparam, lparam);
  // A code below 0 comes with nothing the procedure may read; it only passes it on.
  decltype(translate(std::declval<Event>())) data{};
  const bool readable = code >= 0 && lparam != 0;
  if (readable) data = translate(*reinterpret_cast<const Event*>(lparam));
  Running frame{readable ? &data : nullptr, lparam, running};
  running = &frame;
  const intptr_t result = proc(code, uintptr_t(wparam), readable ? &data : nullptr);
  running = frame.outer;
  return LRESULT(result);
}

template <class Proc, class Event, size_t... I>
constexpr std::array<HOOKPROC, kSlots> procedures_of(std::index_sequence<I...>) {
  return {hook_procedure<Proc, Event, I>...};
}

template <class Proc, class Event>
HookHandle set_hook(int kind, Proc proc) {
  static constexpr std::array<HOOKPROC, kSlots> procedures =
      procedures_of<Proc, Event>(std::make_index_sequence<kSlots>());
  if (!proc) return 0;
  for (size_t i = 0; i < kSlots; ++i) {
    Slot<Proc>& slot = slots<Proc>[i];
    bool free = false;
    if (!slot.taken.compare_exchange_strong(free, true, std::memory_order_seq_cst)) continue;
    slot.proc.store(proc, std::memory_order_seq_cst);
    // For every thread of the session, with the program's own module; the procedure runs on
    // this thread, inside its message loop.
    HHOOK hook = SetWindowsHookExW(kind, procedures[i], GetModuleHandleW(nullptr), 0);
    if (!hook) {
      slot.proc.store(nullptr, std::memory_order_seq_cst);
      slot.taken.store(false, std::memory_order_seq_cst);
      return 0;
    }
    slot.hook.store(hook, std::memory_order_seq_cst);
    return HookHandle(hook);
  }
  return 0;  // every slot holds a hook: refused, as the system refuses one
}

template <class Proc>
bool remove_hook(HookHandle handle) {
  for (Slot<Proc>& slot : slots<Proc>) {
    HHOOK hook = slot.hook.load(std::memory_order_seq_cst);
    if (!hook || HookHandle(hook) != handle) continue;
    if (!UnhookWindowsHookEx(hook)) return false;
    slot.hook.store(nullptr, std::memory_order_seq_cst);
    slot.proc.store(nullptr, std::memory_order_seq_cst);
    slot.taken.store(false, std::memory_order_seq_cst);
    return true;
  }
  return false;
}

class WindowsInput final : public Input {
 public:
  HookHandle set_keyboard_hook(KeyboardHookProc proc) override {
    return set_hook<KeyboardHookProc, KBDLLHOOKSTRUCT>(WH_KEYBOARD_LL, proc);
  }
  HookHandle set_mouse_hook(MouseHookProc proc) override {
    return set_hook<MouseHookProc, MSLLHOOKSTRUCT>(WH_MOUSE_LL, proc);
  }
  bool unhook(HookHandle hook) override {
    return hook != 0 && (remove_hook<KeyboardHookProc>(hook) || remove_hook<MouseHookProc>(hook));
  }

  intptr_t call_next_hook(int code, uintptr_t message, const void* data) override {
    const LPARAM lparam = running && running->shown == data ? running->lparam : reinterpret_cast<LPARAM>(data);
    return intptr_t(CallNextHookEx(nullptr, code, WPARAM(message), lparam));
  }

  int get_message() override {
    MSG message;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got > 0) {
      DispatchMessageW(&message);
      return 1;
    }
    return got == 0 ? 0 : -1;
  }

  uint32_t current_thread_id() override {
    // A thread has a message queue only once it asks for a message: made here, a quit posted
    // before the loop's first wait is kept for it instead of refused.
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    return GetCurrentThreadId();
  }

  bool post_quit(uint32_t thread_id) override { return PostThreadMessageW(thread_id, WM_QUIT, 0, 0) != 0; }

  int16_t async_key_state(uint32_t vk) override { return vk > 0xFF ? 0 : int16_t(GetAsyncKeyState(int(vk))); }

  uint32_t send_input(const std::vector<KeyboardInput>& inputs) override {
    if (inputs.empty()) return 0;
    std::vector<INPUT> batch(inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
      batch[i].type = INPUT_KEYBOARD;
      batch[i].ki.wVk = inputs[i].vk;
      batch[i].ki.wScan = inputs[i].scan;
      batch[i].ki.dwFlags = inputs[i].flags;
      batch[i].ki.time = inputs[i].time;
      batch[i].ki.dwExtraInfo = inputs[i].extra_info;
    }
    return SendInput(UINT(batch.size()), batch.data(), sizeof(INPUT));
  }
};

}  // namespace

std::shared_ptr<Input> make_system_input(Clock&) { return std::make_shared<WindowsInput>(); }

}  // namespace vesk::platform
