// Events with targets: what an emit names, the record of one, and back-end listeners. The
// pages reach them through the event plugin (`plugin:event|listen`, `emit`, …).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/shell/plugin.h"

namespace vesk::shell {

struct EventTarget {
  enum class Kind { Any, Label, Window };
  Kind kind = Kind::Any;
  std::string label;
  static EventTarget any() { return {}; }
  // Every window and web view that carries this label.
  static EventTarget labelled(std::string l) { return {Kind::Label, std::move(l)}; }
  // The one window with this label.
  static EventTarget window(std::string l) { return {Kind::Window, std::move(l)}; }
  bool reaches(const std::string& window_label) const { return kind == Kind::Any || label == window_label; }
};

struct Emitted {
  std::string event;
  std::string payload;  // JSON text
  EventTarget target;
  std::string from;  // the window that emitted it, "" for the back end
};

using ListenerId = uint64_t;
using Listener = std::function<void(const std::string& payload)>;

// The shell's own event commands as a plugin: a page listens (with a callback id and a target
// of its choosing), stops listening, and emits to every window or to a target.
Plugin event_plugin();

}  // namespace vesk::shell
