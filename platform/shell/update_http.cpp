/*
 * Performs one bounded GET with libcurl and passes the body on as it arrives instead of storing
 * it. fetch first has fetchable_address judge the address, then sets up a fresh easy handle and
 * blocks in curl_easy_perform, during which curl calls on_body for each piece. A Transfer on
 * fetch's stack links the two: on_body counts bytes and records there why it stopped, because to
 * curl such a stop is just a write error. fetch reads those records first and falls back on curl's
 * own code last.
 */
#include "platform/shell/update_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "common/http_error.h"
#include "common/outside_request.h"

namespace vesk::shell {
namespace {

// curl's global set-up is not safe to race with other threads' first use.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which) {
  // curl allocates the text, so it is copied and then released with curl_free; a part the URL
  // lacks gives nullopt.
  char* text = nullptr;
  if (curl_url_get(u, which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

struct Transfer {
  CURL* handle = nullptr;
  const FetchLimits* limits = nullptr;
  const FetchSink* sink = nullptr;
  uint64_t bytes = 0;
  bool too_large = false;
  std::optional<Error> sink_failure;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
  // Only a 200's body is wanted; any other answer is judged by its status alone.
  if (status != 200) return 0;
  // Checked before the piece is passed on, so the sink never gets more than `largest` bytes: with
  // a limit of 10 and 8 already counted, a piece of 3 is refused whole.
  if (t->bytes + n > t->limits->largest) {
    t->too_large = true;
    return 0;
  }
  t->bytes += n;
  if (auto s = (*t->sink)(std::string_view(data, n)); !s) {
    t->sink_failure = std::move(s).take_error();
    return 0;
  }
  return n;
}

}  // namespace

Status fetchable_address(const std::string& url, const FetchLimits& limits) {
  curl_ready();
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // With no flags set curl guesses no scheme, so "example.org/x" is refused here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return fail("the address is not a URL");
  auto scheme = part(u.get(), CURLUPART_SCHEME);
  auto host = part(u.get(), CURLUPART_HOST);
  if (!scheme || !host) return fail("the address is not a URL");
  if (*scheme == "https") return {};
  // Plain http only to this machine, by the same rule as every other outside request.
  if (*scheme == "http" && limits.loopback_http && is_sendable_address(url)) return {};
  return fail("the address is not an https address");
}

Result<FetchAnswer> fetch(const std::string& url, const FetchLimits& limits, const FetchSink& sink) {
  VESK_TRY(fetchable_address(url, limits));
  curl_ready();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) {
    HttpFailure f;
    f.building = true;
    f.code = CURLE_FAILED_INIT;
    return fail(describe_http_error(f));
  }
  CURL* h = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.handle = h;
  t.limits = &limits;
  t.sink = &sink;
  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption o, auto value) {
    // After the first failure the remaining options are skipped, so `set` keeps the code that is
    // reported.
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, value);
  };
  opt(CURLOPT_ERRORBUFFER, error_buffer);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_HTTPGET, 1L);
  if (set == CURLE_OK) set = limit_to_web(h);
  // Comes after limit_to_web so that this narrower list has the last word.
  if (!limits.loopback_http) opt(CURLOPT_PROTOCOLS_STR, "https");
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  // Lets curl refuse early by the announced length; on_body's count covers answers that announce
  // none.
  opt(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.largest));
  opt(CURLOPT_WRITEFUNCTION, on_body);
  opt(CURLOPT_WRITEDATA, &t);
  curl_blob trusted{const_cast<char*>(limits.trusted_pem.data()), limits.trusted_pem.size(), CURL_BLOB_COPY};
  if (!limits.trusted_pem.empty()) opt(CURLOPT_CAINFO_BLOB, &trusted);
  if (set != CURLE_OK) {
    HttpFailure f = curl_failure(h, set, error_buffer);
    f.building = true;
    return fail(describe_http_error(f));
  }
  const CURLcode done = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Looked at before `done`, which would only say that writing failed.
  if (t.sink_failure) return std::move(*t.sink_failure);
  if (t.too_large || done == CURLE_FILESIZE_EXCEEDED)
    return fail("the answer is larger than " + std::to_string(limits.largest) + " bytes");
  // A body stopped because its status was not 200 is still an answer.
  if (done == CURLE_OK || (done == CURLE_WRITE_ERROR && status != 0 && status != 200))
    return FetchAnswer{status, t.bytes};
  return fail(describe_http_error(curl_failure(h, done, error_buffer)));
}

}  // namespace vesk::shell
