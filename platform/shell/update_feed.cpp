/*
 * Reads an update feed's JSON answer into a `FeedUpdate`, and holds the version and endpoint
 * helpers that go with it. `read_feed_answer` takes version, notes and date from the top level,
 * then the url and signature from either the top level or one platform's entry, and stops at the
 * first field it refuses with a message naming it. Versions pass through `parse_semver`, whose
 * checks `compare` relies on when it orders numeric identifiers by length.
 */
#include "platform/shell/update_feed.h"

#include <algorithm>
#include <charconv>

namespace vesk::shell {
namespace {

// Takes plain decimal only: "0" passes, while "", "01" and "-1" are refused.
std::optional<uint64_t> number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing characters, as in "3a"; `ec` catches values too large for 64
  // bits.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dot-separated identifiers, none empty, each of [0-9A-Za-z-].
std::optional<std::vector<std::string>> identifiers(std::string_view s) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t dot = s.find('.', at);
    std::string_view part = s.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    // An empty part covers an empty input, a doubled dot and a trailing dot: "rc." leaves "" after
    // its dot and is refused.
    if (part.empty() || !std::all_of(part.begin(), part.end(), identifier_char)) return std::nullopt;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return out;
    at = dot + 1;
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Without leading zeros the longer number is the larger, so "9" sorts before "10" by length 1
    // against 2. Equal lengths compare as text, and no conversion can overflow however many digits
    // there are.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A numeric identifier sorts before one with letters or hyphens, so "1.0.0-1" comes before
  // "1.0.0-alpha".
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

bool digits_at(std::string_view s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// A JSON text or null/absent, by key; anything else is a refusal naming the key.
Result<std::optional<std::string>> optional_text(const ordered_json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("`") + key + "` is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> text(const ordered_json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) return fail("`" + where + key + "` is missing");
  if (!it->is_string()) return fail("`" + where + key + "` is not a text");
  return it->get<std::string>();
}

}  // namespace

// Accepts one leading "v", which `text` leaves out; the build part stays in `text` but gets no
// field of its own here.
std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && text[0] == 'v') text.remove_prefix(1);
  SemVer v;
  v.text = std::string(text);
  std::string_view core = text;
  std::string_view pre, build;
  // The build part is cut off before the dash is looked for, since it may hold hyphens itself: in
  // "1.0.0+a-b" there is no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!identifiers(build)) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    auto ids = identifiers(pre);
    if (!ids) return std::nullopt;
    // Leading zeros are refused in numeric pre-release identifiers such as "rc.01", which
    // `compare_identifier` needs for its length test; build identifiers may have them.
    for (auto& id : *ids)
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    v.pre = std::move(*ids);
  }
  size_t first = core.find('.');
  size_t second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto major = number(core.substr(0, first));
  auto minor = number(core.substr(first + 1, second - first - 1));
  auto patch = number(core.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major, v.minor = *minor, v.patch = *patch;
  return v;
}

// Build metadata takes no part, so "1.0.0+a" and "1.0.0+b" compare equal.
std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release comes after its pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
    if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  // When all shared identifiers are equal, the longer list is later: "1.0.0-rc" comes before
  // "1.0.0-rc.1".
  return a.pre.size() <=> b.pre.size();
}

std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version) {
  std::string out(endpoint);
  auto replace = [&out](std::string_view what, std::string_view with) {
    // The search resumes after the inserted text, so a value containing its own placeholder cannot
    // loop forever.
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + with.size()))
      out.replace(at, what.size(), with);
  };
  replace("{{target}}", target);
  replace("{{arch}}", arch);
  replace("{{current_version}}", current_version);
  return out;
}

// Checks the shape and not the ranges, so month 13 passes.
bool is_rfc3339(std::string_view s) {
  // 2026-12-17T09:00:00[.fraction](Z|±hh:mm)
  if (!(digits_at(s, 0, 4) && s.size() > 19 && s[4] == '-' && digits_at(s, 5, 2) && s[7] == '-' &&
        digits_at(s, 8, 2) && (s[10] == 'T' || s[10] == 't' || s[10] == ' ') && digits_at(s, 11, 2) &&
        s[13] == ':' && digits_at(s, 14, 2) && s[16] == ':' && digits_at(s, 17, 2)))
    return false;
  // The date and time fill indexes 0 to 18; the size test above guarantees that index 19 exists.
  size_t at = 19;
  if (s[at] == '.') {
    size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot needs at least one digit after it.
    if (at == start) return false;
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits_at(zone, 1, 2) && zone[3] == ':' &&
         digits_at(zone, 4, 2);
}

Result<FeedUpdate> read_feed_answer(std::string_view body, const std::string& platform) {
  auto answer = ordered_json::parse(body, nullptr, false);
  if (answer.is_discarded()) return fail("the answer is not JSON");
  if (!answer.is_object()) return fail("the answer is not a JSON object");
  FeedUpdate u;
  auto version = text(answer, "version", "");
  if (!version) return std::move(version).take_error();
  auto parsed = parse_semver(*version);
  if (!parsed) return fail("`version` is not a semantic version");
  u.version = std::move(*parsed);
  auto notes = optional_text(answer, "notes");
  if (!notes) return std::move(notes).take_error();
  u.notes = std::move(*notes);
  // Absent and null both leave the date empty; only a text that is present has to match the
  // format.
  auto date = optional_text(answer, "pub_date");
  if (!date) return std::move(date).take_error();
  if (*date && !is_rfc3339(**date)) return fail("`pub_date` is not an RFC 3339 date");
  u.pub_date = std::move(*date);

  // The flat shape, or the entry of this platform.
  const ordered_json* entry = &answer;
  std::string where;
  // Once `platforms` is present, even as null, the top-level url and signature are no longer a
  // fallback.
  if (auto platforms = answer.find("platforms"); platforms != answer.end()) {
    if (!platforms->is_object()) return fail("`platforms` is not a JSON object");
    auto mine = platforms->find(platform);
    if (mine == platforms->end()) return fail("`platforms` has no entry for " + platform);
    if (!mine->is_object()) return fail("`platforms." + platform + "` is not a JSON object");
    // `entry` points into `answer`, so `answer` must stay in place until url and signature have
    // been read.
    entry = &*mine;
    where = "platforms." + platform + ".";
  }
  auto url = text(*entry, "url", where);
  if (!url) return std::move(url).take_error();
  u.url = std::move(*url);
  auto signature = text(*entry, "signature", where);
  if (!signature) return std::move(signature).take_error();
  // The field is base64 around the whole signature text, so it is decoded before minisign's own
  // format is read.
  auto file = minisign::unbase64(*signature);
  if (!file) return fail("`" + where + "signature` is not base64");
  auto sig = minisign::read_signature(*file);
  if (!sig) return fail("`" + where + "signature` is not a minisign signature: " + sig.error());
  u.signature = std::move(*sig);
  // The whole answer is kept as well, moved last because `entry` still pointed into it.
  u.raw = std::move(answer);
  return u;
}

}  // namespace vesk::shell
