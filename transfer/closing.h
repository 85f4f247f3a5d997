// The request that closes a recording whose audio reached the server as numbered pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/runtime.h"
#include "transfer/http_client.h"
#include "transfer/target.h"

namespace vesk::transfer {

// POST {recording}/audio/pieces?{query} with {"count":N}, 3 attempts. Success gives the
// answer's text; a 409 that is not about another account means the server lacks pieces yet.
Task<Result<std::string>> finish_pieces(const HttpClient& client, const TransferTarget& target,
                                        std::string_view query, uint32_t count);

}  // namespace vesk::transfer
