// The two readers of transfer records. Both check a value against a record's shape and answer
// the checked record or the first fault as one message:
//   "invalid type: {found}, expected {expected}", "invalid value: integer `N`, expected u32",
//   "missing field `k`", "invalid length N, expected struct X with K elements".
// A message may quote the value it found. It goes back to the page or into the failure text of
// the transfer that read it, and never into a log: a page may have put a token in the wrong
// field.
#pragma once

#include <string_view>

#include "common/result.h"
#include "transfer/schema.h"

namespace vesk::transfer {

// A request from a page, as the shell parsed it: the keys are met in the byte order of their
// names, a repeated key has already become one value, and messages carry no position. An array
// longer than the record reads "invalid length N, expected fewer elements in array".
Result<Checked> read_request(const json& value, const Shape& shape);

// An answer body of the account server, from its bytes: keys are met in the order they stand,
// a known key standing twice reads "duplicate field `k`", the body holds exactly one value
// (anything after it, or an extra element of a record's array form, reads "trailing
// characters"), and every message ends " at line L column C", where the reading stopped.
Result<Checked> read_body(std::string_view body, const Shape& shape);

}  // namespace vesk::transfer
