// The command bridge as the back end sees it: one answer per call, the shell's texts for calls
// it cannot route, and the handler of the application's own commands.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::shell {

class App;

struct Answer {
  enum class Kind { Json, Error, Bytes };
  Kind kind = Kind::Json;
  std::string text;  // JSON text or the failure text
  std::vector<uint8_t> bytes;
  static Answer json(std::string t) { return {Kind::Json, std::move(t), {}}; }
  static Answer error(std::string t) { return {Kind::Error, std::move(t), {}}; }
  static Answer raw(std::vector<uint8_t> b) { return {Kind::Bytes, {}, std::move(b)}; }
};

// Sends the one answer of a call; later calls are ignored.
class Responder {
 public:
  explicit Responder(std::function<void(Answer)> send);
  void operator()(Answer a) const;
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// A name as the shell's texts show it: at most 64 bytes, control characters escaped.
std::string shown_name(std::string_view name);
// The shell's own texts for calls it cannot route.
std::string unknown_command_text(const std::string& name);
std::string bad_argument_text(const std::string& command, const std::string& key, const std::string& reason);
std::string not_allowed_text(const std::string& command, const std::string& window);

// Answers whether it took the command; when it did, the responder is (or will be) called.
using CommandHandler = std::function<bool(App& app, const std::string& name, const std::string& args_json,
                                          const std::string& window, Responder respond)>;

}  // namespace vesk::shell
