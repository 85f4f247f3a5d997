/*
 * Turns a transfer's outside values into the address and header strings its requests use.
 * form_target runs the checks one after another and returns the first refusal, so a TransferTarget
 * exists only when all of them passed. Each refusal starts with the caller's own prefix.
 */
#include "transfer/target.h"

#include <curl/curl.h>

#include <memory>

#include "common/outside_request.h"

namespace vesk::transfer {
namespace {

// Memory from curl_easy_escape has to go back through curl_free, not delete.
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};

Error not_built(std::string_view failed, std::string_view why) {
  return fail(std::string(failed) + "could not be built: " + std::string(why));
}

}  // namespace

Result<std::string> checked_api_base(std::string_view api_base, std::string_view failed) {
  std::string base(api_base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The trimmed text is what gets checked, so it is the same text that is returned.
  if (is_sendable_address(base)) return base;
  return not_built(failed, "the account server is not an https address");
}

std::string path_segment(std::string_view text) {
  // libcurl takes a length of 0 as a request to measure the text itself, which a view without a
  // closing zero byte does not allow.
  if (text.empty()) return {};
  // libcurl folds "." and ".." segments away, which would move the request up the path.
  if (text == ".") return "%2E";
  if (text == "..") return "%2E%2E";
  std::unique_ptr<char, TextFree> escaped(curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
  return escaped ? std::string(escaped.get()) : std::string();
}

Status check_header_value(std::string_view header, std::string_view value, std::string_view failed) {
  if (!is_header_value(value))
    return not_built(failed, "the `" + std::string(header) + "` header holds a control character");
  return {};
}

Result<TransferTarget> form_target(std::string_view failed, std::string_view api_base, std::string_view recording_id,
                                   std::string_view token, const std::optional<std::string>& lang,
                                   const std::vector<std::pair<std::string_view, std::string_view>>& more) {
  auto base = checked_api_base(api_base, failed);
  if (!base) return std::move(base).take_error();
  VESK_TRY(check_header_value("authorization", token, failed));
  if (lang) VESK_TRY(check_header_value("x-vesk-lang", *lang, failed));
  // These values are only checked; they are not stored in the target, so the caller sends them
  // itself.
  for (const auto& [header, value] : more) VESK_TRY(check_header_value(header, value, failed));
  TransferTarget t;
  t.base = *base;
  t.recording = t.base + "/v1/recordings/" + path_segment(recording_id);
  t.bearer = "Bearer " + std::string(token);
  t.lang = lang;
  return t;
}

}  // namespace vesk::transfer
