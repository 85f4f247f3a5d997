#include "src/signin/account_http.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <boost/beast/http/status.hpp>
#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>

#include "common/outside_request.h"
#include "common/utf8.h"

namespace vesk::signin {
namespace {

// curl's global set-up is not safe to race with other threads' first use.
void curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpFailure refused(std::string detail) {
  HttpFailure f;
  f.building = true;
  f.code = CURLE_OK;  // nothing of curl's failed: the request was refused here
  f.detail = std::move(detail);
  return f;
}

// Why a request may not go as asked: to an address a token may not travel to, or with a
// header value that would end its line; none when it may.
std::optional<HttpFailure> refusal(const std::string& url, const std::vector<std::string>& headers) {
  if (!is_sendable_address(url)) return refused("the account server is not an https address");
  for (const std::string& line : headers) {
    if (is_header_value(line)) continue;
    // The value is never quoted: a token is among them.
    return refused("the `" + line.substr(0, std::min(line.find(':'), size_t{40})) +
                   "` header holds a control character");
  }
  return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The charset parameter of a Content-Type value; "" when it names none.
std::string charset_of(std::string_view content_type) {
  size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    ++at;
    std::string_view param = content_type.substr(at);
    param = param.substr(0, param.find(';'));
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower_ascii(trim(param.substr(0, eq))) != "charset") continue;
    std::string_view value = trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return {};
}

}  // namespace

std::optional<std::string> decode_body(std::string_view bytes, std::string_view content_type) {
  std::string charset = charset_of(content_type);
  const std::string name = lower_ascii(charset);
  if (name.empty() || name == "utf-8" || name == "utf8") {
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  // A byte that does not belong to the charset, or one left half at the end, fails the whole
  // body rather than being replaced.
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset.c_str(), &status);
  if (U_FAILURE(status) || !converter) return std::nullopt;
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::u16string wide;
  int32_t length = 0;
  if (U_SUCCESS(status) && bytes.size() > size_t(INT32_MAX)) status = U_BUFFER_OVERFLOW_ERROR;
  if (U_SUCCESS(status)) {
    // Measured first, then converted into a buffer of that size.
    length = ucnv_toUChars(converter, nullptr, 0, bytes.data(), int32_t(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      status = U_ZERO_ERROR;
      ucnv_resetToUnicode(converter);
      wide.resize(size_t(length) + 1);
      length = ucnv_toUChars(converter, wide.data(), int32_t(wide.size()), bytes.data(), int32_t(bytes.size()), &status);
    }
  }
  ucnv_close(converter);
  if (U_FAILURE(status)) return std::nullopt;
  int32_t needed = 0;
  UErrorCode sized = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &needed, wide.data(), length, &sized);
  if (sized != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(sized)) return std::nullopt;
  std::string out(size_t(needed), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), needed, nullptr, wide.data(), length, &status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

std::string status_words(long status) {
  namespace http = boost::beast::http;
  if (status < 0 || status > 999) return "<unknown status code>";
  http::status s = http::int_to_status(static_cast<unsigned>(status));
  // Beast also names three codes of one web server's own (444, 499, 599); they are no standard.
  if (s == http::status::unknown || status == 444 || status == 499 || status == 599) return "<unknown status code>";
  return std::to_string(status) + " " + std::string(http::obsolete_reason(s));
}

std::string first_characters(std::string_view text, size_t count) {
  size_t at = 0;
  for (size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

struct AccountClient::Handle {
  CURL* curl = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

AccountClient::AccountClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AccountClient::AccountClient(AccountClient&&) noexcept = default;
AccountClient& AccountClient::operator=(AccountClient&&) noexcept = default;
AccountClient::~AccountClient() = default;

Result<AccountClient, HttpFailure> AccountClient::build(const AccountHttpSettings& settings) {
  curl_ready();
  // Certificates that hold none would leave every request to fail on its own; say so once.
  if (!settings.trusted_pem.empty() && settings.trusted_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    HttpFailure f;
    f.building = true;
    f.code = CURLE_SSL_CACERT_BADFILE;
    f.detail = "the trusted certificates hold no certificate";
    return f;
  }
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (!handle->curl) {
    HttpFailure f;
    f.building = true;
    f.code = CURLE_FAILED_INIT;
    return f;
  }
  CURL* h = handle->curl;
  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption o, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, value);
  };
  opt(CURLOPT_ERRORBUFFER, handle->error_buffer);
  opt(CURLOPT_NOSIGNAL, 1L);
  if (set == CURLE_OK) set = limit_to_web(h);
  opt(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.limit.count()));
  curl_blob trusted{const_cast<char*>(settings.trusted_pem.data()), settings.trusted_pem.size(), CURL_BLOB_COPY};
  if (!settings.trusted_pem.empty()) opt(CURLOPT_CAINFO_BLOB, &trusted);
  if (set != CURLE_OK) {
    HttpFailure f = curl_failure(h, set, handle->error_buffer);
    f.building = true;
    return f;
  }
  return AccountClient(std::move(handle));
}

Result<HttpAnswer, HttpFailure> AccountClient::perform(const std::string& method, const std::string& url,
                                                       const std::vector<std::string>& headers,
                                                       const std::string& body) {
  if (auto why = refusal(url, headers)) return std::move(*why);
  CURL* h = handle_->curl;
  handle_->error_buffer[0] = '\0';
  BoundedBody received;
  curl_slist* list = nullptr;
  for (const std::string& line : headers) list = curl_slist_append(list, line.c_str());
  CURLcode set = CURLE_OK;
  auto opt = [&](CURLoption o, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(h, o, value);
  };
  opt(CURLOPT_URL, url.c_str());
  if (method == "POST") {
    opt(CURLOPT_POST, 1L);
    opt(CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    opt(CURLOPT_POSTFIELDS, body.c_str());
  } else {
    opt(CURLOPT_HTTPGET, 1L);
  }
  opt(CURLOPT_HTTPHEADER, list);
  opt(CURLOPT_WRITEFUNCTION, keep_bounded);
  opt(CURLOPT_WRITEDATA, &received);
  CURLcode done = set != CURLE_OK ? set : curl_easy_perform(h);
  // An answer cut at the bound is still an answer, whose body cannot be read.
  if (done == CURLE_WRITE_ERROR && received.over) done = CURLE_OK;
  HttpFailure failure;
  if (done != CURLE_OK) {
    failure = curl_failure(h, done, handle_->error_buffer);
    failure.building = set != CURLE_OK;
  }
  HttpAnswer answer;
  if (done == CURLE_OK) {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.status);
    char* type = nullptr;
    curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type);
    std::optional<std::string> text;
    if (!received.over) text = decode_body(received.bytes, type ? type : "");
    answer.readable = text.has_value();
    if (text) answer.text = std::move(*text);
  }
  // The request's own buffers must not outlive this call inside the handle.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(list);
  if (done != CURLE_OK) return failure;
  return answer;
}

}  // namespace vesk::signin
