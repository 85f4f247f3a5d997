// One local file of a recording sent to the account server: one PUT of the whole file, or the
// multipart road for a large file, after a 413, or for a whole recording pushed while it was made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/runtime.h"
#include "transfer/http_client.h"
#include "transfer/progress.h"
#include "transfer/target.h"
#include "transfer/transfers.h"

namespace vesk::transfer {

// The largest file that goes by one PUT: 48 MiB.
inline constexpr uint64_t kLargestPut = 50'331'648;

struct SentFile {
  std::string answer;  // the server's answer text; "" when it did not read as text
  uint64_t bytes = 0;  // the file's length as its metadata gave it before anything went
};

// `recording_id` is the request's id as the page gave it (the live set holds it so);
// `query` is the recording's figures, used for a whole recording (piece 0) only.
Task<Result<SentFile>> send_recording_file(Runtime& runtime, const Transfers& transfers, const HttpClient& client,
                                           std::string_view recording_id, const TransferTarget& target,
                                           const std::filesystem::path& path, std::string_view mime,
                                           std::string_view query, UploadProgress& progress, uint32_t piece);

}  // namespace vesk::transfer
