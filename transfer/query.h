// The query of the request that ends a recording upload.
#pragma once

#include <string>
#include <string_view>

#include "transfer/records.h"

namespace vesk::transfer {

// "interruptions=N", then "&durationSec=…" and "&wallClockSec=…" when present, then
// "&client=…" escaped. Numbers are written in the shortest form that reads back the same,
// never with an exponent (60.0 is "60").
std::string upload_query_string(const UploadRequest& request);

// Every byte but ASCII letters, digits and "-._~" as "%" and two upper-case hex digits.
std::string escape_query_value(std::string_view text);

}  // namespace vesk::transfer
