// The checks every request to an outside server goes through, whichever client sends it (the
// transfers, the sign-in and the doors): where a request may go, which header values it may
// carry, how large an answer it keeps, and which server-given addresses a browser may open.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// The most bytes of one answer's raw body a client keeps. Every answer these clients read is
// a small JSON record; a larger one is dropped whole, so a hostile server cannot fill memory.
inline constexpr size_t kAnswerBound = size_t{4} << 20;  // 4 MiB

// An https:// address, or an http:// one whose host is loopback (127.0.0.0/8, [::1],
// localhost), as libcurl's URL parser reads it: a bearer token never travels in the clear.
bool is_sendable_address(std::string_view address);

// An http:// or https:// address that libcurl's URL parser accepts, with a host: what a
// server may send the user's browser to. Such an address never starts with "-".
bool is_web_address(std::string_view address);

// No byte below 0x20 other than tab, and no 0x7F: a value that cannot end its header line
// or start another.
bool is_header_value(std::string_view value);

// Speaks http and https only, follows no redirect, and would allow a redirect to https only;
// and trusts the system's own certificates where the system keeps no bundle file.
CURLcode limit_to_web(CURL* handle);

// libcurl's TLS options that reach the system's certificate store: none here, where libcurl
// reads the system's bundle file; on Windows, which has no such file, its own store.
long system_ca_options();

// An answer's raw body, kept up to `limit` bytes; a body that goes past it is dropped and
// the transfer stopped (libcurl's size limit does not stop a chunked answer).
struct BoundedBody {
  explicit BoundedBody(size_t bound = kAnswerBound) : limit(bound) {}
  std::string bytes;
  size_t limit;
  bool over = false;
};

// The write callback that fills a BoundedBody (CURLOPT_WRITEDATA).
size_t keep_bounded(char* data, size_t size, size_t count, void* body);

}  // namespace vesk
