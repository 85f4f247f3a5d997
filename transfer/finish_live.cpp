/*
 * Completes an upload in three requests' worth of steps: it asks the server which chunks it holds,
 * sends the bytes beyond them, then posts a join that names the streams and their lengths. The
 * local files are numbered and measured before the first request, so a path without a number, a
 * repeated number or an unreadable file ends the run with nothing sent. Chunk numbers start at 1
 * within a stream and go on from the server's count. The first failure ends the run before the
 * join, and chunks already accepted are not withdrawn here.
 */
#include "transfer/finish_live.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "common/file.h"
#include "common/utf8.h"
#include "transfer/failure.h"
#include "transfer/live_push.h"
#include "transfer/records.h"
#include "transfer/segments.h"
#include "transfer/upload_requests.h"

namespace vesk::transfer {
namespace {

constexpr uint64_t kDefaultChunk = 8'388'608;
constexpr unsigned kAttempts = 3;

// A file's length, or why it has none ("" when it has one). No Result: the run time hands
// answers back through default-made values.
struct Length {
  uint64_t bytes = 0;
  std::string why;
};

Length length_now(const std::filesystem::path& path) {
  auto info = followed_facts(path);
  if (info) return {info->size, {}};
  const FileError& error = info.failure();
  const std::string text = lossy_utf8(path_text(path)) + ": " + error.message;
  return {0, (error.is(FileErrorKind::not_found) ? "no audio at " : "cannot read ") + text};
}

std::string early_eof(const std::filesystem::path& path) { return "cannot read " + lossy_utf8(path_text(path)) + ": early eof"; }

// Null means the server named no such stream, so its sending starts at byte 0 with chunk 1. The
// pointer looks into `held`, which has to outlive it.
const HeldStream* held_of(const Held& held, uint32_t stream) {
  for (const HeldStream& h : held.held)
    if (h.stream == stream) return &h;
  return nullptr;
}

// A 2xx answer, or the road's failure text for any other.
Result<HttpAnswer> accepted(Result<HttpAnswer> sent) {
  if (!sent) return sent;
  if (sent->status < 200 || sent->status > 299) return fail(classify_upload_failure(sent->status, sent->body).text);
  return sent;
}

}  // namespace

Task<Result<Joined>> finish_from_stretches(Runtime& runtime, Transfers& transfers, const HttpClient& client,
                                           const TransferTarget& target, std::string_view mime,
                                           const std::vector<std::filesystem::path>& files, std::string_view query) {
  auto guard = co_await transfers.transfer_lock.acquire();
  const std::string chunks = target.recording + "/audio/chunks";

  std::vector<StreamFile> local;
  for (const auto& path : files) {
    const auto stream = piece_number(path);
    if (!stream) co_return fail("upload failed: " + lossy_utf8(path_text(path)) + " has no stretch stream");
    // Two files of one number would be joined as one stream; the ordinary upload sends both.
    for (const StreamFile& other : local)
      if (other.stream == *stream)
        co_return fail("upload failed: " + lossy_utf8(path_text(path)) + " shares stream " + std::to_string(*stream) +
                       " with " + lossy_utf8(path_text(other.path)));
    // The path is captured by value, so the job running on the blocking pool owns its copy.
    auto job = [path] { return length_now(path); };
    Length length;
    try {
      length = co_await runtime.blocking(std::move(job));
    } catch (...) {
      co_return fail("background task failed");
    }
    if (!length.why.empty()) co_return fail(std::move(length.why));
    // This length bounds the send loop and is also the figure the join reports, so the two agree
    // even if the file grows meanwhile.
    local.push_back({path, *stream, length.bytes});
  }

  const std::function<HttpRequest()> ask = [&] {
    return HttpRequest{"POST", chunks, common_headers(target.bearer, target.lang), ""};
  };
  auto asked = accepted(co_await send_with_retries(client, kAttempts, ask));
  if (!asked) co_return std::move(asked).take_error();
  auto held = read_held(answer_text(*asked));
  if (!held) co_return fail("upload failed: the answer about stretches was not readable: " + held.error());

  // A max of 0 in the answer means no figure was given, and 8 MiB is used; another figure is taken
  // as it stands.
  const uint64_t chunk_size = held->max != 0 ? held->max : kDefaultChunk;
  const uint64_t head = mime_essence(mime);

  for (const StreamFile& f : local) {
    const HeldStream* h = held_of(*held, f.stream);
    if (h && head != 0) {
      // The held chunks that cover the head go again under their own numbers, read from the
      // local file: the head of an MP4 file is rewritten when the recording ends.
      uint64_t offset = 0;
      // With a head of 1,500,000 bytes and held chunks of 1,048,576, the offsets 0 and 1,048,576
      // lie below the head, so chunks 1 and 2 go again; at 2,097,152 the loop stops. The held
      // sizes are used rather than chunk_size, because the boundaries must match what the server
      // already has.
      for (size_t j = 0; j < h->chunks.size() && offset < head; ++j) {
        const uint64_t length = h->chunks[j];
        auto bytes = co_await read_file_stretch(runtime, f.path, offset, length);
        if (!bytes) co_return std::move(bytes).take_error();
        Status put = co_await put_chunk(client, chunks, target.bearer, target.lang, f.stream,
                                        static_cast<uint32_t>(j + 1), *bytes, kAttempts);
        if (!put) co_return std::move(put).take_error();
        // The sizes are the server's figures: a sum past 2^64 cannot lie within the file.
        if (__builtin_add_overflow(offset, length, &offset)) co_return fail(early_eof(f.path));
      }
    }
    // With 3,145,728 bytes held in 3 chunks, a file of 20,000,000 bytes and the default size,
    // chunks 4 and 5 carry 8,388,608 bytes apiece and chunk 6 the last 77,056. A reach at or past
    // the file's length sends nothing.
    uint64_t reach = h ? h->reach : 0;
    uint64_t next = h ? h->chunks.size() + 1 : 1;
    while (reach < f.bytes) {
      const uint64_t length = std::min(f.bytes - reach, chunk_size);
      auto bytes = co_await read_file_stretch(runtime, f.path, reach, length);
      if (!bytes) co_return std::move(bytes).take_error();
      Status put = co_await put_chunk(client, chunks, target.bearer, target.lang, f.stream,
                                      static_cast<uint32_t>(next), *bytes, kAttempts);
      if (!put) co_return std::move(put).take_error();
      reach += length;
      ++next;
    }
  }

  const std::string body = ordered_json{{"mime", mime}, {"streams", streams_json(local)}}.dump();
  const std::string join = chunks + "/join?" + std::string(query);
  const std::function<HttpRequest()> joining = [&] {
    HeaderList headers = common_headers(target.bearer, target.lang);
    headers.emplace_back("content-type", "application/json");
    // The body is copied, not moved, so that the builder can be called again for another attempt.
    return HttpRequest{"POST", join, std::move(headers), body};
  };
  auto joined = accepted(co_await send_with_retries(client, kAttempts, joining));
  if (!joined) co_return std::move(joined).take_error();
  co_return Joined{answer_text(*joined), static_cast<uint32_t>(local.size())};
}

}  // namespace vesk::transfer
