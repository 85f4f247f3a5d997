// Each system's side of the keyboard's and the clipboard's contract tables: the port as this
// system has it, and what stands for the user and the other programs. Here the rigs hold the
// simulations and drive them; on Windows they hold the adapters, and the other party is a
// window of the rig's own on a thread of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clipboard/clipboard.h"
#include "platform/input/input.h"

namespace vesk::platform::rigs {

class InputRig {
 public:
  virtual ~InputRig() = default;
  virtual Input& input() = 0;
  // A mouse button by the trigger side's code (2 the middle one, 3 and 4 the X buttons) goes
  // down or up, with `extra_info` where the system carries it.
  virtual void button(uint64_t code, bool down, uintptr_t extra_info) = 0;
  // Whether the rig's buttons reach the hooks as injected: on Windows a test program has no
  // way to press one but injecting it.
  virtual bool buttons_injected() const = 0;
  // A key the user types; false where the rig cannot type but by injecting.
  virtual bool type_as_user(uint32_t vk, bool down) = 0;
};

std::unique_ptr<InputRig> make_input_rig();

class ClipboardRig {
 public:
  virtual ~ClipboardRig() = default;
  virtual Clipboard& clipboard() = 0;
  // Another program copies the text.
  virtual void copy_as_other(const std::u16string& text) = 0;
  // Another program opens the clipboard and keeps it open until let_go.
  virtual void hold_as_other() = 0;
  virtual void let_go() = 0;
};

std::unique_ptr<ClipboardRig> make_clipboard_rig();

}  // namespace vesk::platform::rigs
