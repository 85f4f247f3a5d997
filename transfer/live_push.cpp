/*
 * Sends a recording to the server piece by piece while it may still be growing, lists the files
 * that belong to it, and can drop what the server holds. A push lists and measures the files, asks
 * what is held, and sends from there until it is level with the measured lengths, fails or runs
 * out of time. Failures before the sending starts are returned as errors, while later ones are put
 * in the outcome next to the progress made. A push keeps no position of its own between calls: the
 * server's answer is where the next one starts.
 */
#include "transfer/live_push.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/file.h"
#include "common/utf8.h"
#include "transfer/failure.h"
#include "transfer/segments.h"
#include "transfer/sendable.h"
#include "transfer/target.h"
#include "transfer/upload_requests.h"

namespace vesk::transfer {
namespace {

constexpr uint64_t kSmallestPushed = 4096;
// The most a pushed chunk carries, even when the server would take more.
constexpr uint64_t kDefaultChunk = 1048576;
constexpr int64_t kBudgetSeconds = 59;

// The run time hands answers back through default-made values, so no Result here.
struct Listing {
  std::vector<std::filesystem::path> files;
  std::optional<std::string> error;
};

// Changes A to Z alone and leaves other bytes as they are, so UTF-8 text stays valid and the
// locale has no say.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An optional "+" and at least one decimal digit, at most 4294967295.
std::optional<uint32_t> stem_number(std::string_view stem) {
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : stem) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so `n` cannot overflow its 64 bits however long the stem is. "007"
    // and "+7" both give 7; "4294967296" is refused.
    if (n > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// The push names the folder in its failure and leaves out a piece that shares the recording
// file's own stream; the upload names the recording and sends every piece.
enum class For { push, upload };

// Finds the files that make up a recording: the recording alone, the merged file alone, or the
// recording followed by its numbered pieces in rising order. It touches the disk and may block, so
// list_files runs it on the blocking pool.
Listing list_now(const std::filesystem::path& recording, For use) {
  const Listing alone{{recording}, std::nullopt};
  const std::string ext = path_text(recording.extension());
  if (ext.empty() || !is_valid_utf8(ext)) return alone;
  const std::string wanted = ascii_lower(ext);
  const auto folder = segments_folder(recording);
  if (!folder) return alone;
  auto failed = [&](const std::error_code& ec) {
    const std::string named = path_text(use == For::push ? *folder : recording);
    return Listing{{}, "cannot read the pieces of " + lossy_utf8(named) + ": " + ec.message()};
  };
  std::error_code ec;
  std::filesystem::directory_iterator it(*folder, ec);
  // A recording without pieces has no folder, which is an ordinary case and not a failure.
  if (ec == std::errc::no_such_file_or_directory) return alone;
  if (ec) return failed(ec);
  std::optional<std::filesystem::path> merged;
  std::vector<std::pair<uint32_t, std::filesystem::path>> numbered;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return failed(ec);
    const std::filesystem::path& path = it->path();
    // Extensions are compared without regard to ASCII case, so "3.M4A" counts as a piece of a
    // ".m4a" recording.
    if (ascii_lower(path_text(path.extension())) != wanted) continue;
    const std::string stem = path_text(path.stem());
    if (!is_valid_utf8(stem)) continue;
    // A folder named like a piece has a length of its own, but no audio to read.
    std::error_code kind;
    if (!it->is_regular_file(kind)) continue;
    if (stem == "merged") {
      // The search goes on after this, but a merged file then replaces the recording and the
      // numbered pieces in the result.
      merged = path;
      continue;
    }
    if (auto n = stem_number(stem)) numbered.emplace_back(*n, path);
  }
  // An increment that fails turns the iterator into the end one, so the loop stops before its own
  // check. Without this test a half-read folder would pass for a complete list.
  if (ec) return failed(ec);
  if (merged) return Listing{{*merged}, std::nullopt};
  // A folder is listed in no set order. Stems such as "7" and "07" give the same number, and the
  // stable sort leaves those in the order they were found.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A piece with the recording file's own stream number would overwrite that stream on the
  // server; the ordinary upload still sends it.
  const auto own = use == For::push ? piece_number(recording) : std::nullopt;
  Listing out{{recording}, std::nullopt};
  for (auto& [n, path] : numbered)
    if (!own || n != *own) out.files.push_back(std::move(path));
  return out;
}

// Lengths in list order; files whose length cannot be read or that are too short are left out.
std::vector<StreamFile> measure_now(const std::vector<std::pair<uint32_t, std::filesystem::path>>& pieces) {
  std::vector<StreamFile> out;
  for (const auto& [stream, path] : pieces) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    // A file of 4,095 bytes is left out and one of 4,096 is kept. A piece still too short now is
    // measured again by the next push.
    if (ec || size < kSmallestPushed) continue;
    out.push_back({path, stream, size});
  }
  return out;
}

const HeldStream* held_of(const Held& held, uint32_t stream) {
  for (const HeldStream& h : held.held)
    if (h.stream == stream) return &h;
  return nullptr;
}

}  // namespace

namespace {

Task<Result<std::vector<std::filesystem::path>>> list_files(Runtime& runtime, const std::filesystem::path& recording,
                                                            For use) {
  auto job = [recording, use] { return list_now(recording, use); };
  Listing listing;
  try {
    listing = co_await runtime.blocking(std::move(job));
  } catch (...) {
    co_return fail("background task failed");
  }
  if (listing.error) co_return fail(std::move(*listing.error));
  co_return std::move(listing.files);
}

}  // namespace

Task<Result<std::vector<std::filesystem::path>>> list_stream_files(Runtime& runtime,
                                                                   const std::filesystem::path& recording) {
  co_return co_await list_files(runtime, recording, For::push);
}

Task<Result<std::vector<std::filesystem::path>>> collect_upload_files(Runtime& runtime,
                                                                      const std::filesystem::path& recording,
                                                                      bool single_file) {
  if (single_file) co_return std::vector<std::filesystem::path>{recording};
  co_return co_await list_files(runtime, recording, For::upload);
}

// The key order is kept as written, bytes before stream, and no files give an empty array.
ordered_json streams_json(const std::vector<StreamFile>& files) {
  ordered_json out = ordered_json::array();
  for (const StreamFile& f : files) out.push_back(ordered_json{{"bytes", f.bytes}, {"stream", f.stream}});
  return out;
}

// Holds the transfer lock to the end. The file checks come before the first request, so a list
// that may not be sent costs no traffic.
Task<Result<LiveOutcome>> push_live(Runtime& runtime, Transfers& transfers, const Clock& clock,
                                    const UploadSources& sources, LiveRequest req) {
  auto guard = co_await transfers.transfer_lock.acquire();
  auto target = form_target(kUploadFailed, req.api_base, req.recording_id, req.token, req.lang);
  if (!target) co_return std::move(target).take_error();
  const std::string chunks = target->recording + "/audio/chunks";
  auto client = build_upload_client(transfers);
  if (!client) co_return std::move(client).take_error();

  auto listed = co_await list_stream_files(runtime, req.path);
  if (!listed) co_return std::move(listed).take_error();
  Status sendable = co_await check_upload_files(runtime, sources, *listed);
  if (!sendable) co_return std::move(sendable).take_error();
  auto pieces = list_pieces(*listed);
  auto measure = [pieces] { return measure_now(pieces); };
  std::vector<StreamFile> files;
  try {
    files = co_await runtime.blocking(std::move(measure));
  } catch (...) {
    co_return fail("background task failed");
  }

  const std::function<HttpRequest()> ask = [&] {
    return HttpRequest{"POST", chunks, common_headers(target->bearer, target->lang), ""};
  };
  // One attempt only, here and for the chunks: a failed push is made good by a later one, which
  // asks afresh and goes on from the server's answer.
  auto asked = co_await send_with_retries(*client, 1, ask);
  if (!asked) co_return std::move(asked).take_error();
  if (asked->status < 200 || asked->status > 299)
    co_return fail(classify_upload_failure(asked->status, asked->body).text);
  auto held = read_held(asked->body);
  if (!held) co_return fail("upload failed: the answer about stretches was not readable: " + held.error());

  // A max of 0 gives 1,048,576, a max of 500,000 is used as it is, and 8,388,608 is brought down
  // to 1,048,576.
  const uint64_t chunk_size = held->max >= 1 && held->max < kDefaultChunk ? held->max : kDefaultChunk;
  // Chunks on the server from an earlier push are enough to claim the recording, even if this push
  // has nothing to add.
  if (!held->held.empty()) transfers.claim_live(req.recording_id);

  LiveOutcome outcome;
  outcome.answer = held->answer;
  for (const StreamFile& f : files) {
    // `held` adds up the local lengths and `before` what the server has of those same streams. A
    // stream the server names but that is not among the local files counts in neither.
    outcome.held += f.bytes;
    if (const HeldStream* h = held_of(*held, f.stream)) outcome.before += h->reach;
  }
  outcome.reach = outcome.before;
  const auto began = clock.instant();

  for (const StreamFile& f : files) {
    const HeldStream* h = held_of(*held, f.stream);
    uint64_t position = h ? h->reach : 0;
    // Numbers start at 1, so with 3 chunks held the next one is 4.
    uint64_t index = h ? h->chunks.size() + 1 : 1;
    if (position < f.bytes) transfers.claim_live(req.recording_id);
    while (position < f.bytes) {
      // The cast drops the fraction: 59.9 seconds count as 59 and sending goes on, while from 60
      // seconds on the push ends with what it has reached. The check comes before a chunk, so one
      // already under way is not cut short.
      if (std::chrono::duration_cast<std::chrono::seconds>(clock.instant() - began).count() > kBudgetSeconds)
        co_return outcome;
      const uint64_t length = std::min(f.bytes - position, chunk_size);
      auto bytes = co_await read_file_stretch(runtime, f.path, position, length);
      if (!bytes) {
        outcome.failed = bytes.error();
        co_return outcome;
      }
      Status put = co_await put_chunk(*client, chunks, target->bearer, target->lang, f.stream,
                                      static_cast<uint32_t>(index), *bytes, 1);
      if (!put) {
        outcome.failed = put.error();
        co_return outcome;
      }
      // Advanced only after the server accepted the chunk, so `reach` and `sent` do not count one
      // that failed.
      position += length;
      outcome.reach += length;
      ++index;
      ++outcome.sent;
    }
  }
  co_return outcome;
}

Task<Status> abandon_live(Transfers& transfers, LiveRequest req) {
  // Released before anything that can fail, so the claim is gone even if the server cannot be
  // reached.
  transfers.release_live(req.recording_id);
  auto target = form_target(kUploadFailed, req.api_base, req.recording_id, req.token, req.lang);
  if (!target) co_return std::move(target).take_error();
  auto client = build_upload_client(transfers);
  if (!client) co_return std::move(client).take_error();
  const std::string chunks = target->recording + "/audio/chunks";
  const std::function<HttpRequest()> drop = [&] {
    return HttpRequest{"DELETE", chunks, common_headers(target->bearer, target->lang), ""};
  };
  // Three attempts here, unlike the push, as no later call is bound to follow this one.
  auto sent = co_await send_with_retries(*client, 3, drop);
  if (!sent) co_return std::move(sent).take_error();
  // With 404 or 410 there is nothing left to delete, which is the wanted end state, so both count
  // as success.
  if ((sent->status >= 200 && sent->status <= 299) || sent->status == 404 || sent->status == 410) co_return Status{};
  co_return fail(classify_upload_failure(sent->status, sent->body).text);
}

}  // namespace vesk::transfer
