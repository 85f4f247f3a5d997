// The keyboard and mouse hooks of the trigger keys, on the thread "dictate-keys": they see
// every key and button of the session and never swallow one, and their events go through the
// key machine to the armed dictation. Also the masking key, which keeps a taken Ctrl+Win chord
// from opening the Start menu when it is released.
#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "common/clock.h"
#include "common/result.h"
#include "platform/input/input.h"
#include "platform/shell/shell.h"

namespace vesk::dictate {

inline constexpr const char* kHooksRefused = "Windows refused the keyboard or mouse hook";
inline constexpr uint16_t kMaskingKey = 0xE8;  // a virtual key nothing is assigned to

// The keyboard and mouse dictation reaches. The start registers the program's; tests
// register their own.
struct KeyInput {
  static constexpr const char* kStateName = "KeyInput";
  std::shared_ptr<platform::Input> input;
};

// This machine's: on Windows the system's keyboard and mouse; on a host without them, a
// simulated pair that nothing presses.
std::shared_ptr<platform::Input> input_of_this_machine(Clock& clock);

// The registered one; a host that registered none gets one that nothing presses.
std::shared_ptr<platform::Input> key_input(shell::App& app);

// The hook procedures: events become trigger events, and every event is passed on.
intptr_t keyboard_hook_proc(int code, uintptr_t message, const platform::KeyboardHookData* data);
intptr_t mouse_hook_proc(int code, uintptr_t message, const platform::MouseHookData* data);

// The body of "dictate-keys": installs both hooks and answers the handshake with this
// thread's id (a quit posted to it ends the thread) or kHooksRefused, with no hook left. Runs
// the hooks until the message loop ends, then removes them.
void hook_thread_main(platform::Input& input, std::promise<Result<uint32_t>> handshake);

// One batch: the masking key down, then up.
void send_masking_key(platform::Input& input);
void send_masking_key(shell::App& app);

}  // namespace vesk::dictate
