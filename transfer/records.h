// The transfer records: the requests the pages send, the account server's answers, and what
// goes back to the pages. Each reader answers the record or the reader's message
// (record_reader.h); each writer writes compact JSON with its keys in the record's order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vesk::transfer {

// ---- requests of the pages ----

// The argument `req` of `upload_recording`.
struct UploadRequest {
  std::string api_base;
  std::string token;
  std::string recording_id;
  std::string path;
  std::optional<double> duration_sec;
  std::optional<double> wall_clock_sec;
  int64_t interruptions = 0;
  std::optional<std::string> mime;  // none: "audio/mp4"
  std::string client;
  std::optional<std::string> lang;  // none: `x-vesk-lang` goes out empty
  bool single_file = false;
};

// The argument `req` of `push_live` and `abandon_live`.
struct LiveRequest {
  std::string api_base;
  std::string token;
  std::string recording_id;
  std::string path;
  std::optional<std::string> lang;
};

// The argument `req` of `upload_attachment`.
struct AttachRequest {
  std::string api_base;
  std::string token;
  std::string recording_id;
  std::string attachment_id;
  std::string path;
  std::string name;
  std::string mime;
  std::optional<uint32_t> at_sec;
  std::string origin;
};

Result<UploadRequest> read_upload_request(const json& value);
Result<LiveRequest> read_live_request(const json& value);
Result<AttachRequest> read_attach_request(const json& value);

// ---- answers of the account server ----

// The answer that ends an upload; the three texts go back to the page unread.
struct Answer {
  std::optional<std::string> status;
  std::optional<std::string> error;
  std::optional<std::string> duplicate_of;
};

// The answer that opens a multipart upload.
struct Begun {
  std::string upload_id;
  uint64_t part_size = 0;
  std::optional<uint32_t> total_parts;
  std::vector<uint32_t> have;
};

struct HeldStream {
  uint32_t stream = 0;
  std::vector<uint64_t> chunks;
  uint64_t reach = 0;
};

// The server's own answer about a recording, handed to the page unchanged.
struct RemoteAnswer {
  std::string kind;
  std::string at;
};

// What the server holds of a recording's live chunks.
struct Held {
  std::vector<HeldStream> held;
  uint64_t max = 0;  // the largest chunk the server takes; 0: it names none
  std::optional<RemoteAnswer> answer;
};

Result<Answer> read_answer(std::string_view body);
Result<Begun> read_begun(std::string_view body);
Result<Held> read_held(std::string_view body);

// ---- written for the pages ----

// The answer of `upload_recording`.
struct UploadOutcome {
  uint64_t bytes = 0;
  std::optional<std::string> status;
  std::optional<std::string> error;
  std::optional<std::string> duplicate_of;
};

// The payload of `vesk://upload-reach`.
struct UploadReach {
  std::string recording_id;
  uint64_t sent = 0;
  uint64_t total = 0;
};

// The answer of `push_live`.
struct LiveOutcome {
  uint32_t sent = 0;
  uint64_t held = 0;
  uint64_t before = 0;
  uint64_t reach = 0;
  std::optional<RemoteAnswer> answer;
  std::optional<std::string> failed;
};

// The answer of `upload_attachment`: the server's status, whatever it was.
struct AttachOutcome {
  uint16_t status = 0;
};

ordered_json to_json(const UploadOutcome& outcome);
ordered_json to_json(const UploadReach& reach);
ordered_json to_json(const LiveOutcome& outcome);
ordered_json to_json(const AttachOutcome& outcome);

}  // namespace vesk::transfer
