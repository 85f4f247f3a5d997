// One local file of a recording sent in parts of the server's size: begin, the parts the
// server lacks one at a time, complete. A later run resumes from the parts the server lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "transfer/failure.h"
#include "transfer/http_client.h"
#include "transfer/progress.h"
#include "transfer/records.h"
#include "transfer/target.h"

namespace vesk::transfer {

// The parts of a file of `size` bytes in parts of `part_size`: at least 1; none when
// `part_size` is 0.
std::optional<uint64_t> part_count(uint64_t size, uint64_t part_size);

// The bytes of the parts numbered in `have` that a plan of `part_size` over `size` holds, each
// number counted once; numbers that are 0 or past the plan count nothing.
uint64_t held_bytes(const std::vector<uint32_t>& have, uint64_t part_size, uint64_t size);

// Begin (POST to {recording}/audio/multipart, with ?piece=n for a numbered piece), the plan
// check, the first progress report, every part not in `have` (PUT …/{n}?uploadId=…), then
// complete, whose answer text it gives. `query` is the recording's figures for a whole
// recording and "" for a piece. Every request has 3 attempts. The failure's kind decides what
// the caller does: a Conflict starts the run over.
Task<Result<std::string, UploadFailure>> upload_in_parts(Runtime& runtime, const HttpClient& client,
                                                         const TransferTarget& target, std::string_view query,
                                                         const std::filesystem::path& path, std::string_view mime,
                                                         UploadProgress& progress, uint64_t size, uint32_t piece);

}  // namespace vesk::transfer
