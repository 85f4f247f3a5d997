/*
 * Words a libcurl failure as one short line of text. curl_failure gathers the result code, the
 * error buffer and the OS error number, and must run before the handle is cleaned up or used
 * again. describe_http_error then picks an opening phrase and appends the causes from
 * http_failure_chain. No state is kept between calls.
 */
#include "common/http_error.h"

#include <string_view>

#include "common/file.h"
#include "common/utf8.h"

namespace vesk {
namespace {

constexpr size_t kCauseBytes = 180;
constexpr size_t kWholeBytes = 900;

bool is_building(const HttpFailure& f) {
  if (f.building) return true;
  switch (f.code) {
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return true;
    default:
      return false;
  }
}

// Failures to establish the connection; the TLS handshake is part of making it.
bool is_connect(const HttpFailure& f) {
  switch (f.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// The OS number is checked too, since a socket that timed out may surface under another curl code.
bool is_timeout(const HttpFailure& f) { return f.code == CURLE_OPERATION_TIMEDOUT || f.os_errno == network_timed_out_code(); }

// The order decides when several apply: a refused connection whose OS number says timed out reads
// "could not connect".
std::string head_word(const HttpFailure& f) {
  if (is_building(f)) return "could not be built";
  if (is_connect(f)) return "could not connect";
  if (is_timeout(f)) return "timed out";
  return "no answer";
}

// "HTTP 404" inside a cause would read like a server's answer; the callers keep that form
// for the statuses they name themselves.
void unmark_statuses(std::string& text) {
  for (size_t at = text.find("HTTP "); at != std::string::npos; at = text.find("HTTP ", at + 1)) {
    // "HTTP 404" becomes "HTTP-404". One byte replaces another, so the length limit applied
    // earlier still holds.
    if (at + 5 < text.size() && text[at + 5] >= '0' && text[at + 5] <= '9') text[at + 4] = '-';
  }
}

}  // namespace

HttpFailure curl_failure(CURL* handle, CURLcode code, const char* error_buffer) {
  HttpFailure f;
  f.code = code;
  if (error_buffer) f.detail = error_buffer;
  long os_errno = 0;
  if (handle && curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK)
    f.os_errno = static_cast<int>(os_errno);
  return f;
}

std::vector<std::string> http_failure_chain(const HttpFailure& f) {
  std::vector<std::string> chain;
  if (!f.detail.empty()) chain.push_back(f.detail);
  if (f.code != CURLE_OK) chain.emplace_back(curl_easy_strerror(f.code));
  if (f.os_errno != 0) chain.push_back(system_message(f.os_errno));
  return chain;
}

std::string describe_http_error(const HttpFailure& failure) {
  std::string text = head_word(failure);
  for (const std::string& cause : http_failure_chain(failure)) {
    std::string piece = cut_utf8(cause, kCauseBytes);
    // Curl's buffer and its general wording are often the same sentence; a piece already in the
    // text is skipped.
    if (piece.empty() || text.find(piece) != std::string::npos) continue;
    text += ": ";
    text += piece;
  }
  text = cut_utf8(text, kWholeBytes);
  unmark_statuses(text);
  return text;
}

}  // namespace vesk
