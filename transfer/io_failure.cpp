#include "transfer/io_failure.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vesk::transfer {

std::string failure_class(const IoFailure& failure) {
  if (failure.early_end) return "unexpected end of file";
  switch (failure.code) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOSPC: return "no storage space";
    case EISDIR: return "is a directory";
    case ENOTDIR: return "not a directory";
    case ENAMETOOLONG:
    case EILSEQ: return "invalid filename";
    case EROFS: return "read-only filesystem or storage medium";
    case EBUSY: return "resource busy";
    default: return "uncategorized error";
  }
}

std::string failure_text(const IoFailure& failure) {
  if (failure.early_end) return "failed to fill whole buffer";
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be the buffer.
  const char* message = strerror_r(failure.code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", message, failure.code);
}

}  // namespace vesk::transfer
