// The text just before the caret in the focused field, which the page gives the speech
// service as the context of the first words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/clock.h"
#include "platform/automation/ports.h"

namespace vesk::dictation {

// Up to `n` UTF-16 units of the focused field's text before the caret (before the selection's
// start when there is one); nothing when the field cannot be read. Blocks the calling thread.
std::optional<std::string> read_text_before_cursor(const platform::DesktopPorts& ports, Clock& clock, size_t n);

// The part of `text` before `caret` (in UTF-16 units, pulled back to the text's end), at most
// `n` units, never starting on the second half of a surrogate pair.
std::string text_before_cursor(const std::string& text, size_t caret, size_t n);

}  // namespace vesk::dictation
