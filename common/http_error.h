// The short wording of an HTTP client failure, shared by the transfers, the sign-in and the
// update probe. Each of them talks to libcurl and describes a failed call the same way, so
// one function words it for all.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace vesk {

// What went wrong in one libcurl call, as the caller saw it.
struct HttpFailure {
  // True when the request could not be formed at all: the handle could not be made or an
  // option (the address among them) was refused before anything was sent.
  bool building = false;
  CURLcode code = CURLE_OK;
  std::string detail;  // the text curl left in CURLOPT_ERRORBUFFER; "" when none
  int os_errno = 0;    // CURLINFO_OS_ERRNO (errno here, a Winsock code on Windows); 0 when none
};

// The system's code for a connection that timed out: ETIMEDOUT here, WSAETIMEDOUT on Windows.
int network_timed_out_code();

// Reads what a failed transfer on `handle` left behind (the OS error number among it).
HttpFailure curl_failure(CURL* handle, CURLcode code, const char* error_buffer);

// "could not be built", "could not connect", "timed out" or "no answer", then ": " and each
// text of the failure and its causes that the description does not already hold; a cause is
// cut at 180 bytes and the whole at 900 (each cut marked "…"). "HTTP " before a digit is
// written "HTTP-", so that form only ever names a server's status in the callers' own texts.
std::string describe_http_error(const HttpFailure& failure);

// The texts describe_http_error walks, outermost first: the detail, curl's own wording of the
// code, the operating system's wording of its error number.
std::vector<std::string> http_failure_chain(const HttpFailure& failure);

}  // namespace vesk
