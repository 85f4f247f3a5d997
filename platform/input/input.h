// The keyboard and the mouse as the trigger keys reach them: low-level hooks that see every
// key and button of the session before any window does, the message loop that runs them, the
// live state of a key, and injected keyboard input. The shapes are Windows' own (messages,
// virtual-key codes, the flags of a hook event), so the Windows adapter is a thin pass-through
// and the code above reads like what it drives.
#pragma once

#include <cstdint>
#include <vector>

namespace vesk::platform {

// Window messages a low-level hook procedure receives.
inline constexpr uintptr_t kWmKeyDown = 0x0100;
inline constexpr uintptr_t kWmKeyUp = 0x0101;
inline constexpr uintptr_t kWmSysKeyDown = 0x0104;
inline constexpr uintptr_t kWmSysKeyUp = 0x0105;
inline constexpr uintptr_t kWmMouseMove = 0x0200;
inline constexpr uintptr_t kWmLButtonDown = 0x0201;
inline constexpr uintptr_t kWmLButtonUp = 0x0202;
inline constexpr uintptr_t kWmRButtonDown = 0x0204;
inline constexpr uintptr_t kWmRButtonUp = 0x0205;
inline constexpr uintptr_t kWmMButtonDown = 0x0207;
inline constexpr uintptr_t kWmMButtonUp = 0x0208;
inline constexpr uintptr_t kWmMouseWheel = 0x020A;
inline constexpr uintptr_t kWmXButtonDown = 0x020B;
inline constexpr uintptr_t kWmXButtonUp = 0x020C;

// The high word of a mouse event's data for the X buttons.
inline constexpr uint32_t kXButton1 = 1;
inline constexpr uint32_t kXButton2 = 2;

// Flags of a keyboard hook event.
inline constexpr uint32_t kLlkhfInjected = 0x10;
inline constexpr uint32_t kLlkhfUp = 0x80;
// Flag of a mouse hook event.
inline constexpr uint32_t kLlmhfInjected = 0x01;

// Flag of an injected keyboard input.
inline constexpr uint32_t kKeyEventFKeyUp = 0x0002;

// Virtual-key codes the trigger side names.
inline constexpr uint32_t kVkLButton = 0x01;
inline constexpr uint32_t kVkRButton = 0x02;
inline constexpr uint32_t kVkMButton = 0x04;
inline constexpr uint32_t kVkXButton1 = 0x05;
inline constexpr uint32_t kVkXButton2 = 0x06;
inline constexpr uint32_t kVkShift = 0x10;
inline constexpr uint32_t kVkControl = 0x11;
inline constexpr uint32_t kVkMenu = 0x12;
inline constexpr uint32_t kVkLWin = 0x5B;
inline constexpr uint32_t kVkRWin = 0x5C;
inline constexpr uint32_t kVkLShift = 0xA0;
inline constexpr uint32_t kVkRShift = 0xA1;
inline constexpr uint32_t kVkLControl = 0xA2;
inline constexpr uint32_t kVkRControl = 0xA3;
inline constexpr uint32_t kVkLMenu = 0xA4;
inline constexpr uint32_t kVkRMenu = 0xA5;

// What a keyboard hook procedure is shown of one key event.
struct KeyboardHookData {
  uint32_t vk_code = 0;
  uint32_t scan_code = 0;
  uint32_t flags = 0;  // kLlkhfInjected, kLlkhfUp, …
  uint32_t time = 0;   // milliseconds of the system's tick count
  uintptr_t extra_info = 0;
};

// What a mouse hook procedure is shown of one mouse event.
struct MouseHookData {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t mouse_data = 0;  // for the X buttons, which one in the high word
  uint32_t flags = 0;
  uint32_t time = 0;
  uintptr_t extra_info = 0;
};

// Hook procedures get no context of their own, as on Windows: what they need is process-wide.
// A code below 0 is the system's own business; the procedure passes it on untouched.
using KeyboardHookProc = intptr_t (*)(int code, uintptr_t message, const KeyboardHookData* data);
using MouseHookProc = intptr_t (*)(int code, uintptr_t message, const MouseHookData* data);

// An installed hook; 0 is none (the system refused it).
using HookHandle = uintptr_t;

// One keyboard input to inject.
struct KeyboardInput {
  uint16_t vk = 0;
  uint16_t scan = 0;
  uint32_t flags = 0;  // kKeyEventFKeyUp for the key going up
  uint32_t time = 0;   // 0: the system stamps it
  uintptr_t extra_info = 0;

  bool operator==(const KeyboardInput&) const = default;
};

class Input {
 public:
  virtual ~Input() = default;

  // Installs a low-level hook for every thread of the session, with the program's own module.
  // Its procedure runs on the calling thread, inside that thread's get_message. 0 when refused.
  virtual HookHandle set_keyboard_hook(KeyboardHookProc proc) = 0;
  virtual HookHandle set_mouse_hook(MouseHookProc proc) = 0;
  virtual bool unhook(HookHandle hook) = 0;
  // Hands an event on to the rest of the system; a hook procedure returns what this answers.
  virtual intptr_t call_next_hook(int code, uintptr_t message, const void* data) = 0;

  // Waits for the calling thread's next message, running its hook procedures meanwhile: above
  // 0 for a message, 0 once a quit was posted to the thread, −1 when the wait failed.
  virtual int get_message() = 0;
  virtual uint32_t current_thread_id() = 0;
  // Posts a quit to the thread's message loop; false when there is no such thread.
  virtual bool post_quit(uint32_t thread_id) = 0;

  // The live state of a virtual key: the high bit is set while it is down.
  virtual int16_t async_key_state(uint32_t vk) = 0;
  // Injects the inputs in order, as one batch nothing else can come between; answers how many
  // went in. They reach the hooks flagged as injected.
  virtual uint32_t send_input(const std::vector<KeyboardInput>& inputs) = 0;
};

// Whether a key state reads as down.
inline bool key_is_down(int16_t state) { return (uint16_t(state) & 0x8000u) != 0; }

}  // namespace vesk::platform
