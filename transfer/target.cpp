#include "transfer/target.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace vesk::transfer {
namespace {

bool starts_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

// The host of an http:// address as libcurl reads it; none when it does not parse.
std::optional<std::string> host_of(const std::string& address) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, TextFree> host(raw);
  return std::string(host.get());
}

bool is_loopback(std::string host) {
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

Error not_built(std::string_view failed, std::string_view why) {
  return fail(std::string(failed) + "could not be built: " + std::string(why));
}

}  // namespace

Result<std::string> checked_api_base(std::string_view api_base, std::string_view failed) {
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (starts_without_case(base, "https://")) return base;
  if (starts_without_case(base, "http://")) {
    auto host = host_of(base);
    if (host && is_loopback(*host)) return base;
  }
  return not_built(failed, "the account server is not an https address");
}

std::string path_segment(std::string_view text) {
  if (text.empty()) return {};
  // libcurl folds "." and ".." segments away, which would move the request up the path.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::unique_ptr<char, TextFree> escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  return escaped ? std::string(escaped.get()) : std::string();
}

Status check_header_value(std::string_view header, std::string_view value, std::string_view failed) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b == 0x7F)
      return not_built(failed, "the `" + std::string(header) + "` header holds a control character");
  }
  return {};
}

Result<TransferTarget> form_target(std::string_view failed, std::string_view api_base, std::string_view recording_id,
                                   std::string_view token, const std::optional<std::string>& lang,
                                   const std::vector<std::pair<std::string_view, std::string_view>>& more) {
  auto base = checked_api_base(api_base, failed);
  if (!base) return std::move(base).take_error();
  VESK_TRY(check_header_value("authorization", token, failed));
  if (lang) VESK_TRY(check_header_value("x-vesk-lang", *lang, failed));
  for (const auto& [header, value] : more) VESK_TRY(check_header_value(header, value, failed));
  TransferTarget t;
  t.base = *base;
  t.recording = t.base + "/v1/recordings/" + path_segment(recording_id);
  t.bearer = "Bearer " + std::string(token);
  t.lang = lang;
  return t;
}

}  // namespace vesk::transfer
