// A strict JSON reader for files and payloads whose readers must see everything the bytes hold:
// every key of an object in its order (so a key written twice is seen), integers told apart
// from numbers with a fraction or an exponent, and the line and column of every value, so a
// refusal can say where it stopped.
//
// Only space, tab, line feed and carriage return count as white space; texts must be valid
// UTF-8; after the value only white space may follow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vesk {

// Line and column, both from 1; a column counts bytes, a line feed starts the next line.
struct JsonPosition {
  uint32_t line = 1;
  uint32_t column = 1;
};

// " at line L column C", the ending of every failure text about a position.
std::string at_position(JsonPosition at);

struct JsonMember;

struct JsonValue {
  enum class Kind { null, boolean, integer, number, text, array, object };

  Kind kind = Kind::null;
  JsonPosition at;   // where the value begins
  JsonPosition end;  // of an array or object: its closing bracket
  bool boolean = false;
  std::string text;   // of a text: its characters; of an integer or number: the token as written
  double number = 0;  // of an integer or number: its value as a 64-bit float
  std::vector<JsonValue> items;     // of an array
  std::vector<JsonMember> members;  // of an object, in the order written

  bool is_number() const { return kind == Kind::integer || kind == Kind::number; }
};

struct JsonMember {
  std::string key;
  JsonPosition at;  // where the key begins
  JsonValue value;
};

// Deeper nesting than this is refused, so a hostile input cannot exhaust the stack; the
// refusal's cause is `kJsonTooDeep`.
inline constexpr size_t kMaxJsonDepth = 256;
inline constexpr const char* kJsonTooDeep = "nesting too deep";

// The one value the bytes hold; a failure reads "{cause} at line L column C".
Result<JsonValue> parse_strict_json(std::string_view bytes);

}  // namespace vesk
