/*
 * Decides which addresses and header values a request may use, and limits what its transfer may do
 * and keep. Both address checks go through parts_of(), which lets libcurl's parser split the
 * address, so the host judged is the one libcurl itself reads. limit_to_web() prepares a handle
 * before its transfer, and keep_bounded() then gathers the answer piece by piece into the caller's
 * BoundedBody.
 */
#include "common/outside_request.h"

#include <boost/asio/ip/address_v4.hpp>

#include <memory>
#include <optional>

namespace vesk {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

struct Parts {
  std::string scheme;  // lower case, as libcurl gives it
  std::string host;
};

// The scheme and host of an absolute address as libcurl reads it; none when it does not
// parse or names no host. No scheme is guessed for an address without one.
std::optional<Parts> parts_of(std::string_view address) {
  const std::string text(address);
  // c_str() ends at the first NUL, so without this test only the text before it would be judged.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(url.get(), which, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
    // libcurl allocates the part; `held` frees it once the copy is made.
    std::unique_ptr<char, TextFree> held(raw);
    return std::string(held.get());
  };
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  for (char& c : *scheme)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Host names ignore case, and is_loopback() compares exactly: "LOCALHOST" has to arrive as
  // "localhost".
  for (char& c : *host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return Parts{std::move(*scheme), std::move(*host)};
}

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  boost::system::error_code error;
  const auto v4 = boost::asio::ip::make_address_v4(host, error);
  return !error && (v4.to_uint() >> 24) == 127;
}

}  // namespace

bool is_sendable_address(std::string_view address) {
  auto parts = parts_of(address);
  if (!parts) return false;
  return parts->scheme == "https" || (parts->scheme == "http" && is_loopback(parts->host));
}

bool is_web_address(std::string_view address) {
  auto parts = parts_of(address);
  return parts && (parts->scheme == "https" || parts->scheme == "http");
}

bool is_header_value(std::string_view value) {
  for (char c : value) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below 0x20.
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F) return false;
  }
  return true;
}

CURLcode limit_to_web(CURL* handle) {
  CURLcode set = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (set == CURLE_OK) set = curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A redirect would carry the bearer token to wherever the answer points.
  if (set == CURLE_OK) set = curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // A second bar: even with following switched on, the first redirect would exceed the limit.
  if (set == CURLE_OK) set = curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 0L);
  if (const long ca = system_ca_options(); ca != 0 && set == CURLE_OK)
    set = curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, ca);
  return set;
}

size_t keep_bounded(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<BoundedBody*>(user);
  const size_t n = size * count;
  // bytes.size() never exceeds `limit` here, so the subtraction cannot wrap, as a sum could. With
  // a limit of 10 and 7 bytes held, 3 more fit and 4 do not.
  if (body->over || n > body->limit - body->bytes.size()) {
    body->over = true;
    // Assigning a new string gives the memory back, which clear() need not do.
    body->bytes = std::string();
    return CURL_WRITEFUNC_ERROR;
  }
  body->bytes.append(data, n);
  return n;
}

}  // namespace vesk
