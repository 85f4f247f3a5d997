// The update feed's side of a check: the endpoint with its placeholders filled, the versions
// it compares, and the feed's answer read field by field.
//
// An answer is a JSON object, in one of two shapes:
//   {"version", "notes"?, "pub_date"?, "url", "signature"}
//   {"version", "notes"?, "pub_date"?, "platforms": {"<target>-<arch>": {"url", "signature"}}}
// where `signature` is the base64 text of the whole minisign signature file.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/minisign.h"

namespace vesk::shell {

// A semantic version; a leading "v" is allowed.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string text;              // as written, without the "v"
};
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence: numbers first, a pre-release before its release, identifiers one by one;
// build data does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// "{{target}}", "{{arch}}" and "{{current_version}}" replaced wherever they stand.
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct FeedUpdate {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339
  std::string url;
  minisign::Signature signature;
  ordered_json raw;  // the whole answer
};

// Reads a feed's 200 answer; the platform entry is "<target>-<arch>". A refusal names the
// field and what is wrong with it, never its value.
Result<FeedUpdate> read_feed_answer(std::string_view body, const std::string& platform);

// Whether the text is an RFC 3339 date and time ("2026-12-17T09:00:00Z", offsets allowed).
bool is_rfc3339(std::string_view text);

}  // namespace vesk::shell
