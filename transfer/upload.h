// The upload of a finished recording: its local files gathered and measured, then sent as one
// file or as numbered pieces closed by the pieces request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "platform/shell/shell.h"
#include "transfer/records.h"
#include "transfer/sendable.h"
#include "transfer/transfers.h"

namespace vesk::transfer {

// The answer's `status`, `error` and `duplicateOf` with `bytes`; an answer that does not read
// gives `bytes` alone.
UploadOutcome outcome_from(std::string_view answer, uint64_t bytes);

// The sum of the files' lengths, read on the blocking pool; 0 when one cannot be read.
Task<uint64_t> measure_upload_files(Runtime& runtime, std::vector<std::filesystem::path> files);

// Sends the recording at `req.path` (and its pieces), each file checked against `sources`
// before the first request.
Task<Result<UploadOutcome>> upload_recording(Runtime& runtime, Transfers& transfers, shell::App& app,
                                             const UploadSources& sources, UploadRequest req);

}  // namespace vesk::transfer
