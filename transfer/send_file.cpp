#include "transfer/send_file.h"

#include <optional>

#include "common/file.h"
#include "common/utf8.h"
#include "transfer/failure.h"
#include "transfer/multipart.h"
#include "transfer/upload_requests.h"

namespace vesk::transfer {
namespace {

using Kind = UploadFailure::Kind;

// The file's length, or why it has none. No Result: the run time hands answers back through
// default-made values.
struct Metadata {
  uint64_t size = 0;
  bool missing = false;
  std::optional<std::string> why;
};

Metadata metadata_now(const std::filesystem::path& path) {
  auto info = followed_facts(path);
  if (!info) return {0, info.failure().is(FileErrorKind::not_found), info.failure().message};
  return {info->size, false, std::nullopt};
}

Task<Metadata> metadata(Runtime& runtime, const std::filesystem::path& path) {
  auto job = [path] { return metadata_now(path); };
  try {
    co_return co_await runtime.blocking(std::move(job));
  } catch (...) {
    co_return Metadata{0, false, std::string("background task failed")};
  }
}

// At most two runs: a conflict starts the upload over from a new begin.
Task<Result<SentFile>> in_parts(Runtime& runtime, const HttpClient& client, const TransferTarget& target,
                                std::string_view query, const std::filesystem::path& path, std::string_view mime,
                                UploadProgress& progress, uint64_t size, uint32_t piece) {
  for (int run = 1;; ++run) {
    auto sent = co_await upload_in_parts(runtime, client, target, query, path, mime, progress, size, piece);
    if (sent) co_return SentFile{std::move(*sent), size};
    UploadFailure failure = std::move(sent).take_error();
    if (failure.kind != Kind::Conflict) co_return fail(std::move(failure.text));
    if (run == 2) co_return fail("upload failed: the upload had to start over and did not finish: " + failure.text);
  }
}

}  // namespace

Task<Result<SentFile>> send_recording_file(Runtime& runtime, const Transfers& transfers, const HttpClient& client,
                                           std::string_view recording_id, const TransferTarget& target,
                                           const std::filesystem::path& path, std::string_view mime,
                                           std::string_view query, UploadProgress& progress, uint32_t piece) {
  if (auto checked = check_header_value("content-type", mime, kUploadFailed); !checked)
    co_return std::move(checked).take_error();
  const Metadata meta = co_await metadata(runtime, path);
  if (meta.why)
    co_return fail(std::string(meta.missing ? "no audio at " : "cannot read ") + lossy_utf8(path_text(path)) + ": " +
                   *meta.why);
  const uint64_t size = meta.size;
  // A numbered piece carries no figures of the recording, on either road.
  const std::string_view own_query = piece == 0 ? query : std::string_view();
  // The server assembles a recording pushed while it was made from parts, whatever its size.
  if (size > kLargestPut || (piece == 0 && transfers.is_live(recording_id)))
    co_return co_await in_parts(runtime, client, target, own_query, path, mime, progress, size, piece);

  const std::string url =
      target.recording + "/audio?" + (piece != 0 ? "piece=" + std::to_string(piece) : std::string(own_query));
  auto whole = co_await read_file_stretch(runtime, path, 0, size);
  if (!whole) co_return std::move(whole).take_error();
  const std::function<HttpRequest()> build = [&] {
    HttpRequest r{"PUT", url, common_headers(target.bearer, target.lang), *whole};
    r.headers.emplace_back("content-type", std::string(mime));
    return r;
  };
  auto sent = co_await send_with_retries(client, 3, build);
  if (!sent) co_return std::move(sent).take_error();
  if (sent->status >= 200 && sent->status <= 299) co_return SentFile{answer_text(*sent), size};
  UploadFailure refused = classify_upload_failure(sent->status, sent->body);
  if (refused.kind != Kind::TooLarge) co_return fail(std::move(refused.text));
  whole = std::string();  // only one part at a time is held on the multipart road
  co_return co_await in_parts(runtime, client, target, own_query, path, mime, progress, size, piece);
}

}  // namespace vesk::transfer
