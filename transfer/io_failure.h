// A failed file operation as the import texts name it: a short fixed wording for its class, or
// its full text (the system's message and its code).
#pragma once

#include <cstdint>
#include <string>

#include "common/file.h"

namespace vesk::transfer {

struct IoFailure {
  int64_t code = 0;        // the system's code (errno here); 0 when `early_end`
  bool early_end = false;  // a read met the end of the file before the wanted bytes
};

inline IoFailure errno_failure(int64_t code) { return IoFailure{code, false}; }
inline IoFailure io_failure(const FileError& error) { return IoFailure{error.code, false}; }
inline IoFailure early_end_failure() { return IoFailure{0, true}; }

// "entity not found", "permission denied", "unexpected end of file", ... "uncategorized error".
std::string failure_class(const IoFailure& failure);

// "No such file or directory (os error 2)"; "failed to fill whole buffer" for an early end.
std::string failure_text(const IoFailure& failure);

}  // namespace vesk::transfer
