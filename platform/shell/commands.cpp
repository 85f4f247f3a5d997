/*
 * Routes each page call to the handler that answers it, and words the refusals for calls that have
 * none. App::invoke splits on the name: a "plugin:" name goes through the permission test to a
 * plugin's commands, and other names go to the application's handler. A handler that returns false
 * is taken to have left the Responder unused, so invoke answers in its place.
 */
#include "platform/shell/commands.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/shell/shell.h"
#include "platform/shell/transport.h"

namespace vesk::shell {

struct Responder::Shared {
  std::function<void(Answer)> send;
  std::atomic<bool> answered{false};
};

Responder::Responder(std::function<void(Answer)> send) : shared_(std::make_shared<Shared>()) {
  shared_->send = std::move(send);
}

void Responder::operator()(Answer a) const {
  // The exchange lets one caller through even when two threads answer together. The flag is set
  // before the send, so answered() can be true while the answer is still on its way.
  if (shared_->answered.exchange(true, std::memory_order_seq_cst)) return;
  if (shared_->send) shared_->send(std::move(a));
}

bool Responder::answered() const { return shared_->answered.load(std::memory_order_seq_cst); }

std::string shown_name(std::string_view name) {
  // The longest real name is 23 bytes; a name longer than this is not one of ours.
  constexpr size_t kShown = 64;
  // Four spare bytes are kept so that a character cut in two here starts at offset 65 or later,
  // beyond where the loop stops.
  std::string valid = valid_utf8(name.substr(0, std::min(name.size(), kShown + 4)));
  std::string out;
  size_t kept = 0, i = 0;
  while (i < valid.size() && kept < kShown) {
    unsigned char c = static_cast<unsigned char>(valid[i]);
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.append(valid, i, len);
    }
    i += len;
    kept += len;
  }
  if (i < valid.size() || name.size() > kShown + 4) out += "\u2026";
  return out;
}

std::string unknown_command_text(const std::string& name) { return "command " + shown_name(name) + " not found"; }

std::string bad_argument_text(const std::string& command, const std::string& key, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + shown_name(command) + "`: " + reason;
}

std::string not_allowed_text(const std::string& command, const std::string& window) {
  return shown_name(command) + " not allowed on window \"" + window + "\"";
}

void App::invoke(const std::string& window, const std::string& command, const std::string& args_json,
                 Responder respond) {
  if (command.rfind("plugin:", 0) == 0) {
    if (!handle_shell_command(window, command, args_json, respond)) respond(Answer::error(unknown_command_text(command)));
    return;
  }
  // The application's own commands are open to every window.
  if (!command_handler_ || !command_handler_(*this, command, args_json, window, respond))
    respond(Answer::error(unknown_command_text(command)));
}

bool App::handle_shell_command(const std::string& window, const std::string& command, const std::string& args_json,
                               Responder& respond) {
  auto bar = command.find('|');
  if (bar == std::string::npos) return false;
  // 7 is the length of "plugin:"; in "plugin:window|title" the bar is at 13, which gives "window"
  // and "title".
  std::string plugin = command.substr(7, bar - 7);
  std::string name = command.substr(bar + 1);
  // Tested before the lookup, so a call refused here reads as not allowed even when no such plugin
  // exists.
  if (!command_permitted(window, plugin, name)) {
    respond(Answer::error(not_allowed_text(plugin + "." + name, window)));
    return true;
  }
  for (const auto* from : {&core_plugins_, &plugins_})
    for (auto& p : *from)
      if (p.name == plugin && p.commands) return p.commands(*this, name, args_json, window, respond);
  return false;
}

}  // namespace vesk::shell
