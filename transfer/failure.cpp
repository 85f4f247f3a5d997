#include "transfer/failure.h"

#include <ostream>  // Beast's status header leaves it to the includer

#include <boost/beast/http/status.hpp>

#include "common/utf8.h"

namespace vesk::transfer {
namespace {

constexpr size_t kExcerptBytes = 300;
constexpr size_t kConflictBytes = 200;

}  // namespace

std::string status_words(uint16_t status) {
  namespace http = boost::beast::http;
  std::string words = std::to_string(status) + " ";
  // Beast's table also names three codes of one server's own (444, 499, 599) that no standard
  // registers.
  if (status == 444 || status == 499 || status == 599) return words + "<unknown status code>";
  const auto phrase = http::obsolete_reason(static_cast<http::status>(status));
  if (phrase == "<unknown-status>") return words + "<unknown status code>";
  return words + std::string(phrase);
}

std::string body_excerpt(std::string_view body, size_t limit) { return cut_utf8(lossy_utf8(body), limit); }

UploadFailure classify_upload_failure(uint16_t status, std::string_view body) {
  using Kind = UploadFailure::Kind;
  const std::string rejected = "upload rejected: HTTP " + status_words(status) + ": " + body_excerpt(body, kExcerptBytes);
  if (status == 413) return {Kind::TooLarge, rejected};
  if (status == 409) {
    if (body.find("belongs to another account") != std::string_view::npos) return {Kind::Rejected, rejected};
    // The body alone is the text a page shows; an empty one would tell it nothing.
    if (body.empty()) return {Kind::Conflict, "upload failed: HTTP " + status_words(status) + ": "};
    return {Kind::Conflict, body_excerpt(body, kConflictBytes)};
  }
  if (status >= 400 && status <= 499) return {Kind::Rejected, rejected};
  return {Kind::Failed, "upload failed: HTTP " + status_words(status) + ": " + body_excerpt(body, kExcerptBytes)};
}

}  // namespace vesk::transfer
