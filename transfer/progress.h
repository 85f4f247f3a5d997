// The progress of one recording upload and the event that tells the pages about it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/shell/shell.h"

namespace vesk::transfer {

inline constexpr const char* kUploadReachEvent = "vesk://upload-reach";

// Made by the upload for one run. Several tasks of one upload may move the counters, so both
// are atomic; a report reads them after its own change.
struct UploadProgress {
  shell::App& app;
  std::string recording_id;
  uint64_t total = 0;               // bytes the whole run sends; 0: no progress is reported
  std::atomic<uint64_t> done{0};    // bytes of the piece files already sent
  std::atomic<uint64_t> part{0};    // bytes of the file now going up in parts that the server has
};

// Sets `part` to `count` and reports.
void emit_upload_reach(UploadProgress& progress, uint64_t count);

// Adds a part the server took to `part` and reports.
void add_upload_part(UploadProgress& progress, uint64_t bytes);

}  // namespace vesk::transfer
