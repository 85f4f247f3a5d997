/*
 * Reads a start request from parsed JSON, walking the six keys in table order for both accepted
 * shapes. Each value goes through read_field, which keeps the struct's default when a value is
 * absent; the first wrong type ends the reading with its error.
 */
#include "capture/start_request.h"

#include <array>
#include <string_view>

namespace vesk::capture {
namespace {

// The position is both the index read_field decides by and the place in the array form, so
// reordering the keys changes what is accepted.
constexpr std::array<std::string_view, 6> kKeys = {"meetingId", "sourceId", "microphone",
                                                   "system",    "micUid",   "outputUid"};

Error wrong_type(std::string_view key, const json& found, std::string_view expected) {
  return fail("`" + std::string(key) + "`: invalid type: " + json_kind(found) + ", expected " + std::string(expected));
}

// Stores one value of field `i` (nullptr: absent).
Status read_field(StartRequest& out, size_t i, const json* v) {
  const std::string_view key = kKeys[i];
  if (i == 2 || i == 3) {
    if (!v) return {};
    if (!v->is_boolean()) return wrong_type(key, *v, "a boolean");
    (i == 2 ? out.microphone : out.system) = v->get<bool>();
    return {};
  }
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return wrong_type(key, *v, "a string");
  // Positions 2 and 3 are the booleans, which have returned above, so their null entries are never
  // followed.
  std::optional<std::string>* texts[] = {&out.meeting_id, &out.source_id, nullptr, nullptr, &out.mic_uid,
                                         &out.output_uid};
  *texts[i] = v->get<std::string>();
  return {};
}

}  // namespace

Result<StartRequest> read_start_request(const json& value) {
  StartRequest out;
  if (value.is_object()) {
    for (size_t i = 0; i < kKeys.size(); ++i) {
      auto it = value.find(kKeys[i]);
      VESK_TRY(read_field(out, i, it == value.end() ? nullptr : &*it));
    }
    return out;
  }
  if (value.is_array()) {
    const size_t n = value.size();
    for (size_t i = 0; i < kKeys.size() && i < n; ++i) VESK_TRY(read_field(out, i, &value[i]));
    // Checked after the values, so a wrong type is reported before a wrong length.
    if (n < kKeys.size())
      return fail("invalid length " + std::to_string(n) + ", expected struct StartRequest with 6 elements");
    if (n > kKeys.size()) return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return out;
  }
  return fail("invalid type: " + json_kind(value) + ", expected struct StartRequest");
}

}  // namespace vesk::capture
