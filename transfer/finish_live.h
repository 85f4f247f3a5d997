// Finishing a recording that was pushed while it was made: what the server lacks is sent, the
// head of an MP4 file again, and the server joins the held chunks into the recording.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/runtime.h"
#include "transfer/http_client.h"
#include "transfer/target.h"
#include "transfer/transfers.h"

namespace vesk::transfer {

struct Joined {
  std::string answer;    // the join's answer text; "" when it did not read as text
  uint32_t streams = 0;  // how many local streams the join named
};

// Holds the transfer lock from the first step to the last, so no push interleaves with it.
Task<Result<Joined>> finish_from_stretches(Runtime& runtime, Transfers& transfers, const HttpClient& client,
                                           const TransferTarget& target, std::string_view mime,
                                           const std::vector<std::filesystem::path>& files, std::string_view query);

}  // namespace vesk::transfer
