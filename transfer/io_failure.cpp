/*
 * Turns a failed file operation into text, either a fixed phrase for its class or the system's own
 * message. Both functions test `early_end` first, because such a failure carries code 0 and has no
 * system error to look up.
 */
#include "transfer/io_failure.h"

namespace vesk::transfer {

std::string failure_class(const IoFailure& failure) {
  if (failure.early_end) return "unexpected end of file";
  switch (system_error(failure.code).kind) {
    case FileErrorKind::not_found: return "entity not found";
    case FileErrorKind::access_denied: return "permission denied";
    case FileErrorKind::disk_full: return "no storage space";
    case FileErrorKind::is_a_folder: return "is a directory";
    case FileErrorKind::not_a_folder: return "not a directory";
    case FileErrorKind::invalid_name: return "invalid filename";
    case FileErrorKind::read_only: return "read-only filesystem or storage medium";
    case FileErrorKind::busy: return "resource busy";
    // Kinds without a phrase above share this one, so a new FileErrorKind still gets text.
    default: return "uncategorized error";
  }
}

std::string failure_text(const IoFailure& failure) {
  if (failure.early_end) return "failed to fill whole buffer";
  return system_error(failure.code).text();
}

}  // namespace vesk::transfer
