// The wording of an answer that refuses a transfer: its kind, which decides what the caller
// does next, and the failure text that reaches the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::transfer {

struct UploadFailure {
  enum class Kind { Rejected = 0, TooLarge = 1, Conflict = 2, Failed = 3 };
  Kind kind;
  std::string text;
};

// 413: TooLarge. 409: Rejected when the body says the recording "belongs to another account",
// else Conflict, whose text is the body alone. Any other 4xx: Rejected. Everything else: Failed.
UploadFailure classify_upload_failure(uint16_t status, std::string_view body);

// "404 Not Found", "413 Payload Too Large"; a code without a registered phrase is followed by
// "<unknown status code>".
std::string status_words(uint16_t status);

// At most `limit` bytes of the body as UTF-8 (what is not UTF-8 becomes U+FFFD first), cut on a
// character boundary and marked "…" when it was longer.
std::string body_excerpt(std::string_view body, size_t limit);

}  // namespace vesk::transfer
