// What the pages send to start a meeting recording, and its reader: a JSON object with six
// known keys, or an array of exactly those six values in their order.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace vesk::capture {

struct StartRequest {
  std::optional<std::string> meeting_id;  // names the file; none: the Unix time in ms
  std::optional<std::string> source_id;   // which program's sound; none: the whole system
  bool microphone = true;
  bool system = true;
  std::optional<std::string> mic_uid;     // none or empty: the default device
  std::optional<std::string> output_uid;  // the same
};

// The request, or the reason it cannot be read, naming the key and the kind found but never
// the value. A text key that is absent or null has no value; a boolean key that is absent is
// true, and a null one is a wrong type. Keys other than the six are ignored.
Result<StartRequest> read_start_request(const json& value);

}  // namespace vesk::capture
