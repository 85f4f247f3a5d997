#include "src/app/update_probe.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/http_error.h"
#include "common/outside_request.h"

namespace vesk::app {
namespace {

constexpr const char* kNotTheServer = "not probed: not the update server";

// curl's global set-up is not safe to race with other threads' first use.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the header callback sees: the handle, and the final answer's status once its
// headers are complete.
struct Seen {
  CURL* handle = nullptr;
  long status = 0;
};

// Stops the transfer at the end of the final answer's headers, so the body is never read.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  const size_t bytes = size * count;
  auto* seen = static_cast<Seen*>(user);
  const bool blank = (bytes == 2 && data[0] == '\r' && data[1] == '\n') || (bytes == 1 && data[0] == '\n');
  if (!blank) return bytes;
  long status = 0;
  curl_easy_getinfo(seen->handle, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return bytes;  // an interim answer; the real one follows
  seen->status = status;
  return 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::string update_feed_base(std::string_view host) { return "https://" + std::string(host) + "/updates/"; }

std::string update_probe(const std::string& url, const ProbeSettings& settings) {
  // Byte for byte: no case folding, no normalising, so only the feed's own addresses pass.
  // Without a feed nothing is its address.
  if (settings.base.empty() || !url.starts_with(settings.base)) return kNotTheServer;

  curl_ready();
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) {
    HttpFailure f;
    f.building = true;
    f.code = CURLE_FAILED_INIT;
    return describe_http_error(f);
  }
  CURL* h = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Seen seen{h, 0};

  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption o, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, value);
  };
  opt(CURLOPT_ERRORBUFFER, error_buffer);
  opt(CURLOPT_NOSIGNAL, 1L);
  opt(CURLOPT_URL, url.c_str());
  opt(CURLOPT_HTTPGET, 1L);
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.limit.count()));
  opt(CURLOPT_HEADERFUNCTION, on_header);
  opt(CURLOPT_HEADERDATA, &seen);
  curl_blob trusted{const_cast<char*>(settings.trusted_pem.data()), settings.trusted_pem.size(), CURL_BLOB_COPY};
  if (!settings.trusted_pem.empty()) opt(CURLOPT_CAINFO_BLOB, &trusted);
  // The same rules as every other outside request: the web's schemes, no redirects, and on
  // Windows the system's certificate store, without which no feed's certificate would verify.
  if (set == CURLE_OK) set = limit_to_web(h);
  if (set != CURLE_OK) {
    HttpFailure f = curl_failure(h, set, error_buffer);
    f.building = true;
    return describe_http_error(f);
  }

  CURLcode done = curl_easy_perform(h);
  long status = seen.status;
  if (status == 0 && done == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) return "answered " + std::to_string(status);
  return describe_http_error(curl_failure(h, done, error_buffer));
}

}  // namespace vesk::app
