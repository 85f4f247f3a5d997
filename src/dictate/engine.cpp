#include "src/dictate/engine.h"

namespace vesk::dictate {
namespace {

// Deeper than this a service message is refused, so writing a part of it back cannot exhaust
// the stack.
constexpr int kMessageDepth = 64;

struct TooDeep {};

}  // namespace

Result<json> read_message_json(std::string_view text) {
  const json::parser_callback_t bound = [](int depth, json::parse_event_t, json&) {
    if (depth > kMessageDepth) throw TooDeep{};
    return true;
  };
  try {
    return json::parse(text, bound);
  } catch (const TooDeep&) {
    return fail("the message nests deeper than " + std::to_string(kMessageDepth) + " levels");
  } catch (const json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at …": the bracketed name says nothing more.
    if (!what.empty() && what.front() == '[') {
      if (const auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    return fail(what);
  }
}

}  // namespace vesk::dictate
