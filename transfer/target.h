// The outside values a transfer builds its requests from (the account server's address, the
// recording id, the token and the other header values), checked once when the transfer forms
// its working values and before anything is sent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vesk::transfer {

// The beginnings of a transfer's failure texts.
inline constexpr std::string_view kUploadFailed = "upload failed: ";
inline constexpr std::string_view kAttachmentFailed = "attachment upload failed: ";

// The address without its trailing "/"s. It must pass `is_sendable_address` (https, or http
// to a loopback host), so the bearer token never travels in the clear; otherwise
// `failed` + "could not be built: the account server is not an https address".
Result<std::string> checked_api_base(std::string_view api_base, std::string_view failed);

// `text` as one path segment: letters, digits and "-._~" stay, everything else is
// percent-escaped, so "/" or "?" in an id cannot change what the request aims at; "." and
// ".." are escaped too, since the client would fold them into the path.
std::string path_segment(std::string_view text);

// Refuses a value that is not `is_header_value` (a byte below 0x20 other than tab, or 0x7F) with `failed` +
// "could not be built: the `{header}` header holds a control character". The value is never
// quoted: a token is among them.
Status check_header_value(std::string_view header, std::string_view value, std::string_view failed);

// A recording's working values for every request of one transfer.
struct TransferTarget {
  std::string base;       // the account server, no trailing "/"
  std::string recording;  // base + "/v1/recordings/" + the id as one segment
  std::string bearer;     // "Bearer " + token
  std::optional<std::string> lang;
};

// Checks the address, the token, the language and `more` (other header values the transfer
// sends, as {header, value}) and forms the working values.
Result<TransferTarget> form_target(std::string_view failed, std::string_view api_base, std::string_view recording_id,
                                   std::string_view token, const std::optional<std::string>& lang,
                                   const std::vector<std::pair<std::string_view, std::string_view>>& more = {});

}  // namespace vesk::transfer
