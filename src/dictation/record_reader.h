// The strict reader of one JSON object on one line: unlike the usual reader it sees a key
// written twice in the object (the usual one keeps the last copy silently), so a record or
// payload that names a member twice can be refused instead of read one way or the other.
#pragma once

#include <optional>
#include <string_view>

#include "common/json.h"

namespace vesk::dictation {

// The object the text holds, with white space around it allowed; none when the text is not
// one JSON object, has anything after it, or repeats one of the object's own keys (keys of
// the objects nested in it are not compared).
std::optional<json> read_unique_object(std::string_view text);

}  // namespace vesk::dictation
