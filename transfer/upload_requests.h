// The retrying send of every request that carries recording audio, the chunk PUT built on it,
// and the reader of one stretch of a local file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/runtime.h"
#include "transfer/http_client.h"

namespace vesk::transfer {

// `authorization`, then `x-vesk-lang` (empty when there is no language): the first two lines
// of every request to the account server but the attachment PUT.
HeaderList common_headers(std::string_view bearer, const std::optional<std::string>& lang);

// The answer text of an upload request: the body when it reads as text, else "" (the caller's
// parse of it then fails).
std::string answer_text(const HttpAnswer& answer);

// Up to `attempts` sends of a request `build` forms afresh each time. Before attempt a ≥ 2 it
// waits 2^a seconds through the client's sleeper. Transport failures and 500–599 are tried
// again; any other answer comes back as it is. After the last attempt: the last failure text
// and " (after N attempts)". The builder must outlive the send.
Task<Result<HttpAnswer>> send_with_retries(const HttpClient& client, unsigned attempts,
                                           const std::function<HttpRequest()>& build);

// PUT "{chunks_url}/{stream}/{index}" of `bytes` as "application/octet-stream". A non-2xx
// answer fails with classify_upload_failure's text.
Task<Status> put_chunk(const HttpClient& client, std::string_view chunks_url, std::string_view bearer,
                       const std::optional<std::string>& lang, uint32_t stream, uint32_t index,
                       std::string_view bytes, unsigned attempts);

// Exactly `length` bytes from `offset`, read on the blocking pool. "no audio at {path}: {why}"
// when the file is missing, else "cannot read {path}: {why}"; a stretch past the end of the
// file is "early eof" and is refused before any buffer is made, since lengths come from the
// server's figures.
Task<Result<std::string>> read_file_stretch(Runtime& runtime, const std::filesystem::path& path, uint64_t offset,
                                            uint64_t length);

}  // namespace vesk::transfer
