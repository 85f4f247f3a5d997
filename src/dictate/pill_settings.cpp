/*
 * Applies the pill's two settings events to the dictation state. Both handlers parse without
 * exceptions and return early on malformed input, so a bad payload leaves the earlier choice
 * standing; the field's lock is held just for the assignment.
 */
#include "src/dictate/pill_settings.h"

#include <array>

#include "common/json.h"
#include "common/unicode.h"

namespace vesk::dictate {

void on_pill_language(Dictate& state, const std::string& payload) {
  static constexpr std::array<const char*, 9> accepted = {"auto", "bg", "en", "de", "es", "fr", "it", "hu", "pl"};
  auto j = json::parse(payload, nullptr, false);
  if (!j.is_object()) return;
  auto code = j.find("code");
  if (code == j.end() || !code->is_string()) return;
  const auto& text = code->get_ref<const std::string&>();
  for (const char* a : accepted) {
    // The match is exact: "EN" or "en-GB" changes nothing.
    if (text == a) {
      *lock_dictate(state.language, "language") = text;
      return;
    }
  }
}

void on_pill_mic(Dictate& state, const std::string& payload) {
  auto j = json::parse(payload, nullptr, false);
  if (!j.is_object()) return;
  auto name = j.find("name");
  // A missing name is ignored, unlike an explicit null, which clears the choice.
  if (name == j.end()) return;
  if (name->is_null()) {
    *lock_dictate(state.microphone, "microphone") = std::nullopt;
    return;
  }
  // Blank by Unicode White_Space: a name of no-break or ideographic spaces names no device.
  if (!name->is_string() || is_blank(name->get_ref<const std::string&>())) return;
  *lock_dictate(state.microphone, "microphone") = name->get<std::string>();
}

}  // namespace vesk::dictate
