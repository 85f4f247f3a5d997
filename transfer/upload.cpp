#include "transfer/upload.h"

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/file.h"
#include "transfer/closing.h"
#include "transfer/finish_live.h"
#include "transfer/live_push.h"
#include "transfer/progress.h"
#include "transfer/query.h"
#include "transfer/send_file.h"
#include "transfer/sendable.h"
#include "transfer/target.h"

namespace vesk::transfer {
namespace {

constexpr const char* kDefaultMime = "audio/mp4";

// The sum of the files' lengths, or 0 when one of them cannot be read: the road that sends
// that file reports it, and a total that is wrong would show the page a false reach.
uint64_t measure_now(const std::vector<std::filesystem::path>& files) {
  uint64_t total = 0;
  for (const auto& path : files) {
    auto info = followed_facts(path);
    if (!info) return 0;
    total += info->size;
  }
  return total;
}

}  // namespace

Task<uint64_t> measure_upload_files(Runtime& runtime, std::vector<std::filesystem::path> files) {
  auto job = [files = std::move(files)] { return measure_now(files); };
  try {
    co_return co_await runtime.blocking(std::move(job));
  } catch (...) {
    co_return 0;
  }
}

UploadOutcome outcome_from(std::string_view answer, uint64_t bytes) {
  UploadOutcome out;
  out.bytes = bytes;
  if (auto read = read_answer(answer)) {
    out.status = std::move(read->status);
    out.error = std::move(read->error);
    out.duplicate_of = std::move(read->duplicate_of);
  }
  return out;
}

Task<Result<UploadOutcome>> upload_recording(Runtime& runtime, Transfers& transfers, shell::App& app,
                                             const UploadSources& sources, UploadRequest req) {
  const std::string query = upload_query_string(req);
  const std::string mime = req.mime.value_or(kDefaultMime);
  auto target = form_target(kUploadFailed, req.api_base, req.recording_id, req.token, req.lang,
                            {{"content-type", mime}});
  if (!target) co_return std::move(target).take_error();
  auto client = build_transfer_client(transfers);
  if (!client) co_return std::move(client).take_error();

  const std::filesystem::path path = req.path;
  auto files = co_await collect_upload_files(runtime, path, req.single_file);
  if (!files) co_return std::move(files).take_error();
  // Every file of the recording is checked before the first request: a piece that is a link
  // out of the recordings is refused with the recording.
  Status sendable = co_await check_upload_files(runtime, sources, *files);
  if (!sendable) co_return std::move(sendable).take_error();
  UploadProgress progress{app, req.recording_id};
  progress.total = co_await measure_upload_files(runtime, *files);

  if (transfers.is_live(req.recording_id)) {
    auto joined = co_await finish_from_stretches(runtime, transfers, *client, *target, mime, *files, query);
    if (joined && joined->streams == 1) {
      transfers.release_live(req.recording_id);
      co_return outcome_from(joined->answer, progress.total);
    }
    if (joined) {
      // A failed close leaves the recording live: the server holds its joined streams.
      auto closed = co_await finish_pieces(*client, *target, query, joined->streams);
      if (!closed) co_return std::move(closed).take_error();
      transfers.release_live(req.recording_id);
      co_return outcome_from(*closed, progress.total);
    }
    // The client answers a request dropped with its task as a failure. That finish did not
    // fail: the task ends as any cancelled wait does, with nothing written and nothing else
    // sent, and the id stays live for the upload that comes next.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none)
      throw boost::system::system_error(asio::error::operation_aborted);
    // The page never sees why: the recording simply goes the ordinary way.
    transfers.release_live(req.recording_id);
    const std::string line = "vesk: finishing " + req.recording_id + " from stretches failed: " + joined.error() + "\n";
    std::fputs(line.c_str(), stderr);
  }

  if (files->size() == 1) {
    auto sent = co_await send_recording_file(runtime, transfers, *client, req.recording_id, *target, files->front(),
                                             mime, query, progress, 0);
    if (!sent) co_return std::move(sent).take_error();
    transfers.release_live(req.recording_id);
    co_return outcome_from(sent->answer, sent->bytes);
  }

  uint64_t sum = 0;
  uint32_t piece = 0;
  for (const auto& file : *files) {
    // Piece numbers are positions: the recording file is 1, the k-th piece file k + 1.
    auto sent = co_await send_recording_file(runtime, transfers, *client, req.recording_id, *target, file, mime, "",
                                             progress, ++piece);
    if (!sent) co_return std::move(sent).take_error();
    sum += sent->bytes;
    progress.done.fetch_add(sent->bytes);
    progress.part.store(0);
  }
  auto closed = co_await finish_pieces(*client, *target, query, piece);
  if (!closed) co_return std::move(closed).take_error();
  transfers.release_live(req.recording_id);
  co_return outcome_from(*closed, sum);
}

}  // namespace vesk::transfer
