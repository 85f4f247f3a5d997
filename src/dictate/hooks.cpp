#include "src/dictate/hooks.h"

#include <atomic>

#include "platform/input/sim_input.h"
#include "platform/input/system_input.h"
#include "src/dictate/key_machine.h"

namespace vesk::dictate {

namespace {

namespace in = platform;

// Hook procedures have no context; this is the input whose hooks they are, for passing the
// events on. Set by the hook thread for as long as it runs.
std::atomic<platform::Input*> hooked_input{nullptr};

// No failure of ours may leave a hook procedure: the system would end the program.
void forward(const TriggerEvent& event) {
  try {
    forward_hook_event(event);
  } catch (...) {
  }
}

intptr_t pass_on(int code, uintptr_t message, const void* data) {
  platform::Input* input = hooked_input.load(std::memory_order_seq_cst);
  return input ? input->call_next_hook(code, message, data) : 0;
}

}  // namespace

std::shared_ptr<platform::Input> input_of_this_machine(Clock& clock) { return platform::make_system_input(clock); }

std::shared_ptr<platform::Input> key_input(shell::App& app) {
  if (app.has_state<KeyInput>())
    if (auto input = app.state<KeyInput>().input) return input;
  static const auto none = std::make_shared<platform::SimInput>();
  return none;
}

intptr_t keyboard_hook_proc(int code, uintptr_t message, const platform::KeyboardHookData* data) {
  if (code >= 0 && data) {
    if (message == in::kWmKeyDown || message == in::kWmSysKeyDown)
      forward(TriggerEvent::key_down(data->vk_code, (data->flags & in::kLlkhfInjected) != 0));
    else if (message == in::kWmKeyUp || message == in::kWmSysKeyUp)
      forward(TriggerEvent::key_up(data->vk_code));
  }
  return pass_on(code, message, data);
}

intptr_t mouse_hook_proc(int code, uintptr_t message, const platform::MouseHookData* data) {
  if (code >= 0 && data) {
    const uint64_t x = (data->mouse_data >> 16) == in::kXButton1 ? 3 : 4;
    switch (message) {
      case in::kWmMButtonDown: forward(TriggerEvent::button_down(2)); break;
      case in::kWmMButtonUp: forward(TriggerEvent::button_up(2)); break;
      case in::kWmXButtonDown: forward(TriggerEvent::button_down(x)); break;
      case in::kWmXButtonUp: forward(TriggerEvent::button_up(x)); break;
      default: break;
    }
  }
  return pass_on(code, message, data);
}

void hook_thread_main(platform::Input& input, std::promise<Result<uint32_t>> handshake) {
  hooked_input.store(&input, std::memory_order_seq_cst);
  const platform::HookHandle keyboard = input.set_keyboard_hook(keyboard_hook_proc);
  const platform::HookHandle mouse = input.set_mouse_hook(mouse_hook_proc);
  if (!keyboard || !mouse) {
    if (keyboard) (void)input.unhook(keyboard);
    if (mouse) (void)input.unhook(mouse);
    handshake.set_value(fail(kHooksRefused));
  } else {
    handshake.set_value(input.current_thread_id());
    // The hook procedures run inside these calls; a quit or a failure ends the loop.
    while (input.get_message() > 0) {
    }
    (void)input.unhook(keyboard);
    (void)input.unhook(mouse);
  }
  platform::Input* ours = &input;
  hooked_input.compare_exchange_strong(ours, nullptr, std::memory_order_seq_cst);
}

void send_masking_key(platform::Input& input) {
  (void)input.send_input({{kMaskingKey, 0, 0}, {kMaskingKey, 0, platform::kKeyEventFKeyUp}});
}

void send_masking_key(shell::App& app) { send_masking_key(*key_input(app)); }

}  // namespace vesk::dictate
