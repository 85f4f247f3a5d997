#include "transfer/progress.h"

#include <algorithm>

#include "transfer/records.h"

namespace vesk::transfer {
namespace {

// Every page hears it; `sent` never passes `total`. The shell's emit cannot fail the upload.
void report(UploadProgress& p) {
  if (p.total == 0) return;
  const uint64_t reached = p.done.load(std::memory_order_seq_cst) + p.part.load(std::memory_order_seq_cst);
  UploadReach reach{p.recording_id, std::min(p.total, reached), p.total};
  // A refused emit (only a payload that is not JSON is refused) leaves the upload as it is.
  (void)p.app.emit(kUploadReachEvent, to_json(reach).dump(-1, ' ', false, ordered_json::error_handler_t::replace),
             shell::EventTarget::any());
}

}  // namespace

void emit_upload_reach(UploadProgress& p, uint64_t count) {
  p.part.store(count, std::memory_order_seq_cst);
  report(p);
}

void add_upload_part(UploadProgress& p, uint64_t bytes) {
  p.part.fetch_add(bytes, std::memory_order_seq_cst);
  report(p);
}

}  // namespace vesk::transfer
