// The shapes a reader's message may take; a fuzz target fails on any other. Matched by hand,
// not by a regular expression, so that a long quoted value cannot exhaust the stack.
#pragma once

#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/utf8.h"

namespace vesk::fuzz {

// Empty text is refused, so a message whose number is missing does not pass as well formed.
inline bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// ASCII letters only: a name with a digit or an underscore fails, and so does an empty one.
inline bool is_key(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// The length test comes first so that head and tail cannot share bytes: `string "` with nothing
// after it is 8 bytes, and the quoted shape needs at least 9. On success inner views the bytes of
// s; on failure it is left as it was.
inline bool between(std::string_view s, std::string_view head, std::string_view tail, std::string_view& inner) {
  if (s.size() < head.size() + tail.size() || s.substr(0, head.size()) != head ||
      s.substr(s.size() - tail.size()) != tail)
    return false;
  inner = s.substr(head.size(), s.size() - head.size() - tail.size());
  return true;
}

inline bool is_expected(std::string_view s) {
  for (std::string_view w : {"a string", "f64", "i64", "u64", "u32", "a boolean", "a sequence"})
    if (s == w) return true;
  std::string_view name;
  return between(s, "struct ", "", name) && is_key(name);
}

inline bool is_found(std::string_view s) {
  if (s == "null" || s == "boolean `true`" || s == "boolean `false`" || s == "sequence" || s == "map") return true;
  std::string_view inner;
  // One minus sign may lead: "-5" is tested as "5", while "-" alone leaves nothing and is refused.
  if (between(s, "integer `", "`", inner)) return all_digits(inner.substr(inner.starts_with("-") ? 1 : 0));
  if (between(s, "floating point `", "`", inner)) return !inner.empty();
  // The quoted text itself goes unread, since it may hold quotes or the words of another message.
  return between(s, "string \"", "\"", inner);
}

// A message of either reader, without the body reader's position.
inline bool is_reader_words(std::string_view s, bool body) {
  // Only the body reader parses text itself; a request is parsed before its reader runs, so none
  // of these may come from one.
  static constexpr std::string_view kSyntax[] = {
      "EOF while parsing a value", "expected value", "invalid unicode code point",
      "control character (\\u0000-\\u001F) found while parsing a string", "invalid escape", "invalid number",
      "number out of range", "key must be a string", "expected `:`", "expected `,` or `}`", "expected `,` or `]`",
      "trailing characters"};
  std::string_view inner;
  if (body)
    for (std::string_view w : kSyntax)
      if (s == w) return true;
  if (between(s, "missing field `", "`", inner)) return is_key(inner);
  if (body && between(s, "duplicate field `", "`", inner)) return is_key(inner);
  if (!body && between(s, "invalid length ", ", expected fewer elements in array", inner)) return all_digits(inner);
  if (between(s, "invalid length ", " elements", inner)) {
    // For "invalid length 2, expected struct Pair with 3 elements" inner is "2, expected struct
    // Pair with 3": digits, a name and digits are tested in turn.
    const size_t cut = inner.find(", expected struct ");
    if (cut == std::string_view::npos || !all_digits(inner.substr(0, cut))) return false;
    std::string_view rest = inner.substr(cut + 18);
    const size_t with = rest.find(" with ");
    return with != std::string_view::npos && is_key(rest.substr(0, with)) && all_digits(rest.substr(with + 6));
  }
  if (between(s, "invalid value: integer `", "", inner)) {
    const size_t cut = inner.rfind("`, expected ");
    if (cut == std::string_view::npos) return false;
    std::string_view digits = inner.substr(0, cut), expected = inner.substr(cut + 12);
    if (digits.starts_with("-")) digits.remove_prefix(1);
    return all_digits(digits) && (expected == "i64" || expected == "u64" || expected == "u32");
  }
  if (between(s, "invalid type: ", "", inner)) {
    // Split at the last ", expected ", because a quoted string before it may contain the same
    // words.
    const size_t cut = inner.rfind(", expected ");
    return cut != std::string_view::npos && is_found(inner.substr(0, cut)) && is_expected(inner.substr(cut + 11));
  }
  return false;
}

inline bool is_body_message(std::string_view s) {
  // The position stands at the very end, so the last " at line " is the real one even if a quoted
  // value contains another.
  const size_t at = s.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  std::string_view where = s.substr(at + 9);
  const size_t column = where.find(" column ");
  if (column == std::string_view::npos || !all_digits(where.substr(0, column)) ||
      !all_digits(where.substr(column + 8)))
    return false;
  return is_reader_words(s.substr(0, at), true);
}

inline bool is_request_message(std::string_view s) { return is_reader_words(s, false); }

// Ends the run the way a sanitizer would, naming the message, so the fuzzer keeps the input.
inline void require(bool holds, std::string_view what, std::string_view message) {
  // A message of the right shape still fails when it is not valid UTF-8, for example when a quoted
  // value was cut inside a character.
  if (holds && is_valid_utf8(message)) return;
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(message.size()),
               message.data());
  std::abort();
}

}  // namespace vesk::fuzz
