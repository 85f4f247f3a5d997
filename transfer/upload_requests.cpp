#include "transfer/upload_requests.h"

#include <algorithm>
#include <limits>

#include "common/file.h"
#include "common/http_error.h"
#include "common/utf8.h"
#include "transfer/failure.h"

namespace vesk::transfer {
namespace {

constexpr size_t kExcerptBytes = 300;

// What went wrong reading a stretch: whether the file is missing, and the error's own text.
struct StretchFault {
  bool missing = false;
  std::string why;
};

StretchFault from_error(const FileError& error) { return {error.is(FileErrorKind::not_found), error.message}; }

// The run time hands answers back through default-made values, so no Result here.
struct StretchRead {
  std::string bytes;
  std::optional<StretchFault> fault;
  StretchRead() = default;
  StretchRead(std::string b) : bytes(std::move(b)) {}
  StretchRead(StretchFault f) : fault(std::move(f)) {}
};

StretchRead read_stretch_now(const std::filesystem::path& path, uint64_t offset,
                                                   uint64_t length) {
  // Not waiting, so a pipe put where a recording was cannot hold the read forever; only a
  // regular file is read.
  auto file = File::open_read(path, OpenOptions{.no_wait = true});
  if (!file) return from_error(file.failure());
  auto info = file->facts();
  if (!info) return from_error(info.failure());
  if (info->kind == EntryKind::folder) return from_error(is_a_folder_error());
  if (info->kind != EntryKind::file) return StretchFault{false, "not a regular file"};
  const uint64_t size = info->size;
  // The length is the server's figure: a stretch the file cannot hold is refused before a
  // buffer of that size is made. Comparing against what is left cannot overflow.
  if (offset > size || length > size - offset) return StretchFault{false, "early eof"};
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return from_error(invalid_argument_error());
  std::string bytes(length, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    auto n = file->read_at(std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()) + got, bytes.size() - got),
                           offset + got);
    if (!n) return from_error(n.failure());
    if (*n == 0) return StretchFault{false, "early eof"};
    got += *n;
  }
  return bytes;
}

std::string stretch_failure(const std::filesystem::path& path, const StretchFault& fault) {
  return std::string(fault.missing ? "no audio at " : "cannot read ") + lossy_utf8(path_text(path)) + ": " + fault.why;
}

}  // namespace

HeaderList common_headers(std::string_view bearer, const std::optional<std::string>& lang) {
  return {{"authorization", std::string(bearer)}, {"x-vesk-lang", lang.value_or("")}};
}

std::string answer_text(const HttpAnswer& answer) { return is_valid_utf8(answer.body) ? answer.body : std::string(); }

Task<Result<HttpAnswer>> send_with_retries(const HttpClient& client, unsigned attempts,
                                           const std::function<HttpRequest()>& build) {
  std::string last;
  for (unsigned a = 1; a <= attempts; ++a) {
    if (a >= 2) co_await client.sleep(std::chrono::seconds(uint64_t{1} << std::min(a, 62u)));
    // The attempt's own copy of the body goes to the engine as it is.
    HttpRequest request = build();
    HttpResult result = co_await client.send(std::move(request));
    if (auto* failure = std::get_if<HttpFailure>(&result)) {
      last = "upload failed: " + describe_http_error(*failure);
      // Nobody waits for a cancelled send: no further attempt.
      if (is_cancelled(*failure)) co_return fail(last);
      continue;
    }
    HttpAnswer& answer = std::get<HttpAnswer>(result);
    if (answer.status >= 500 && answer.status <= 599) {
      last = "upload failed: HTTP " + status_words(answer.status) + ": " + body_excerpt(answer.body, kExcerptBytes);
      continue;
    }
    co_return std::move(answer);
  }
  co_return fail(last + " (after " + std::to_string(attempts) + " attempts)");
}

Task<Status> put_chunk(const HttpClient& client, std::string_view chunks_url, std::string_view bearer,
                       const std::optional<std::string>& lang, uint32_t stream, uint32_t index,
                       std::string_view bytes, unsigned attempts) {
  const std::string url = std::string(chunks_url) + "/" + std::to_string(stream) + "/" + std::to_string(index);
  const std::function<HttpRequest()> build = [&] {
    HttpRequest r{"PUT", url, common_headers(bearer, lang), std::string(bytes)};
    r.headers.emplace_back("content-type", "application/octet-stream");
    return r;
  };
  auto sent = co_await send_with_retries(client, attempts, build);
  if (!sent) co_return std::move(sent).take_error();
  if (sent->status >= 200 && sent->status <= 299) co_return Status{};
  co_return fail(classify_upload_failure(sent->status, sent->body).text);
}

Task<Result<std::string>> read_file_stretch(Runtime& runtime, const std::filesystem::path& path, uint64_t offset,
                                            uint64_t length) {
  auto job = [path, offset, length] { return read_stretch_now(path, offset, length); };
  StretchRead read;
  try {
    read = co_await runtime.blocking(std::move(job));
  } catch (...) {
    co_return fail(stretch_failure(path, {false, "background task failed"}));
  }
  if (read.fault) co_return fail(stretch_failure(path, *read.fault));
  co_return std::move(read.bytes);
}

}  // namespace vesk::transfer
