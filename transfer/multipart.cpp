/*
 * Sends one file as numbered parts over HTTP. A begin request yields an upload id, a part size and
 * the parts already held; the absent parts then go in ascending order, and a complete request ends
 * the run. The server's part count must equal the one computed from the file size before any file
 * bytes are read. Requests are built by functions, so that a retry can make a new one, and the
 * first failure ends the run with a kind the caller can act on.
 */
#include "transfer/multipart.h"

#include <algorithm>
#include <limits>

#include "transfer/query.h"
#include "transfer/upload_requests.h"

namespace vesk::transfer {
namespace {

using Kind = UploadFailure::Kind;

constexpr unsigned kAttempts = 3;

// The offset of part n (counted from 1); none when it does not fit in 64 bits.
std::optional<uint64_t> part_offset(uint64_t n, uint64_t part_size) {
  if (n == 0) return std::nullopt;
  // Dividing the limit finds an overflow before the multiplication could wrap; the test of n - 1
  // keeps part 1 from dividing by zero.
  if (n - 1 != 0 && part_size > std::numeric_limits<uint64_t>::max() / (n - 1)) return std::nullopt;
  return (n - 1) * part_size;
}

UploadFailure failed(std::string text) { return {Kind::Failed, std::move(text)}; }

// A refused answer, with the kind that decides what follows.
UploadFailure refused(const HttpAnswer& answer) { return classify_upload_failure(answer.status, answer.body); }

bool is_success(uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<uint64_t> part_count(uint64_t size, uint64_t part_size) {
  if (part_size == 0) return std::nullopt;
  // Rounds up without adding to size, which could overflow: 10 bytes in parts of 4 give 2 + 1 = 3.
  // An empty file still has 1 part.
  return std::max<uint64_t>(1, size / part_size + (size % part_size != 0));
}

uint64_t held_bytes(const std::vector<uint32_t>& have, uint64_t part_size, uint64_t size) {
  // Sorting a copy puts repeats side by side for unique to drop. With size 10 and parts of 4, {3,
  // 1, 3} becomes {1, 3} and counts 4 + 2 = 6 bytes.
  std::vector<uint32_t> numbers = have;
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  uint64_t bytes = 0;
  for (uint32_t j : numbers) {
    const auto offset = part_offset(j, part_size);
    if (!offset || *offset >= size) continue;
    bytes += std::min(part_size, size - *offset);
  }
  return bytes;
}

Task<Result<std::string, UploadFailure>> upload_in_parts(Runtime& runtime, const HttpClient& client,
                                                         const TransferTarget& target, std::string_view query,
                                                         const std::filesystem::path& path, std::string_view mime,
                                                         UploadProgress& progress, uint64_t size, uint32_t piece) {
  const std::string m = target.recording + "/audio/multipart";
  const std::string begin_url = piece == 0 ? m : m + "?piece=" + std::to_string(piece);
  // The replace handler keeps dump from throwing when mime is not valid UTF-8.
  const std::string begin_body =
      ordered_json{{"mime", std::string(mime)}, {"totalBytes", size}}.dump(-1, ' ', false,
                                                                             ordered_json::error_handler_t::replace);
  const std::function<HttpRequest()> begin_request = [&] {
    HttpRequest r{"POST", begin_url, common_headers(target.bearer, target.lang), begin_body};
    r.headers.emplace_back("content-type", "application/json");
    return r;
  };
  auto began = co_await send_with_retries(client, kAttempts, begin_request);
  if (!began) co_return failed(std::move(began).take_error().text);
  if (!is_success(began->status)) co_return refused(*began);
  auto begun = read_begun(began->body);
  if (!begun) co_return failed("upload failed: the answer to begin was not readable: " + begun.error());

  // The plan is the server's figure: checked against the file before any part goes.
  const uint64_t part_size = begun->part_size;
  // A total missing from the answer becomes 0, which part_count never gives, so the check below
  // refuses it.
  const uint64_t total_parts = begun->total_parts.value_or(0);
  const auto parts = part_count(size, part_size);
  if (!parts || *parts != total_parts)
    co_return failed("upload failed: the server wants " + std::to_string(total_parts) + " parts of " +
                     std::to_string(part_size) + " bytes for a " + std::to_string(size) + "-byte file");
  emit_upload_reach(progress, held_bytes(begun->have, part_size, size));

  const std::string id = escape_query_value(begun->upload_id);
  for (uint64_t n = 1; n <= total_parts; ++n) {
    if (std::find(begun->have.begin(), begun->have.end(), n) != begun->have.end()) continue;
    // n is within the checked plan, so its offset lies inside the file (or is 0 for an empty one).
    const uint64_t offset = (n - 1) * part_size;
    // The last part may be short: for 10 bytes in parts of 4, part 3 starts at 8 and has 2 bytes.
    // An empty file sends one part of length 0.
    const uint64_t length = std::min(size - offset, part_size);
    auto bytes = co_await read_file_stretch(runtime, path, offset, length);
    if (!bytes) co_return UploadFailure{Kind::Rejected, std::move(bytes).take_error().text};
    const std::string url = m + "/" + std::to_string(n) + "?uploadId=" + id;
    const std::function<HttpRequest()> part_request = [&] {
      // The bytes are copied into the request, not moved, because another attempt needs them
      // again.
      HttpRequest r{"PUT", url, common_headers(target.bearer, target.lang), *bytes};
      r.headers.emplace_back("content-type", "application/octet-stream");
      return r;
    };
    auto sent = co_await send_with_retries(client, kAttempts, part_request);
    if (!sent) co_return failed(std::move(sent).take_error().text);
    if (!is_success(sent->status)) co_return refused(*sent);
    // Counted only once the server has accepted the part; parts it already held were reported
    // before the loop.
    add_upload_part(progress, length);
  }

  const std::string complete_url =
      m + "/complete?uploadId=" + id + (query.empty() ? std::string() : "&" + std::string(query));
  const std::function<HttpRequest()> complete_request = [&] {
    HttpRequest r{"POST", complete_url, common_headers(target.bearer, target.lang), {}};
    r.headers.emplace_back("content-length", "0");
    return r;
  };
  auto completed = co_await send_with_retries(client, kAttempts, complete_request);
  if (!completed) co_return failed(std::move(completed).take_error().text);
  if (!is_success(completed->status)) co_return refused(*completed);
  co_return answer_text(*completed);
}

}  // namespace vesk::transfer
