/*
 * Turns JSON text into a tree of JsonValue, or into one failure text that ends with the line and
 * column. The parser makes a single pass by recursive descent: value() looks at the first byte and
 * hands over to object(), array(), text() or number(), and the first two call value() again for
 * what they contain. All of them share one read index and one position, which must move together.
 * The first failure ends the parse and passes up unchanged through VESK_TRY.
 */
#include "common/strict_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "common/utf8.h"

namespace vesk {

std::string at_position(JsonPosition at) { return fmt::format(" at line {} column {}", at.line, at.column); }

namespace {

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<JsonValue> whole() {
    skip_space();
    JsonValue v;
    VESK_TRY(value(v, 0));
    skip_space();
    // Only one value is allowed: "1 2" fails here at column 3.
    if (i_ < s_.size()) return failure("trailing characters", here());
    return v;
  }

 private:
  JsonPosition here() const { return pos_; }

  static Error failure(std::string_view cause, JsonPosition at) {
    return fail(std::string(cause) + at_position(at));
  }

  bool done() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  // Moves one byte on, keeping the position.
  void step() {
    if (s_[i_] == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else {
      // Columns count bytes, not characters, so a two-byte character moves the column by 2.
      ++pos_.column;
    }
    ++i_;
  }

  void skip_space() {
    while (!done() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) step();
  }

  // Takes the word only if all of it is there, otherwise nothing moves. What follows is left to
  // the caller: "truex" gives true, and the x then fails as a trailing character.
  bool take_word(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    for (size_t k = 0; k < word.size(); ++k) step();
    return true;
  }

  Status value(JsonValue& v, size_t depth) {
    // number() reports an out-of-range value at this position, so it has to be set before anything
    // is read.
    v.at = here();
    if (done()) return failure("EOF while parsing a value", here());
    const char c = peek();
    if (c == '{' || c == '[') {
      // `depth` counts the containers already open, so exactly kMaxJsonDepth levels are accepted.
      // The bound keeps hostile nesting from exhausting the stack through recursion.
      if (depth >= kMaxJsonDepth) return failure(kJsonTooDeep, here());
      return c == '{' ? object(v, depth + 1) : array(v, depth + 1);
    }
    if (c == '"') {
      v.kind = JsonValue::Kind::text;
      return text(v.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number(v);
    if (take_word("true")) {
      v.kind = JsonValue::Kind::boolean;
      v.boolean = true;
      return {};
    }
    if (take_word("false")) {
      v.kind = JsonValue::Kind::boolean;
      return {};
    }
    if (take_word("null")) {
      v.kind = JsonValue::Kind::null;
      return {};
    }
    return failure("expected a value", here());
  }

  Status object(JsonValue& v, size_t depth) {
    v.kind = JsonValue::Kind::object;
    step();  // '{'
    skip_space();
    if (!done() && peek() == '}') {
      // `end` is the place of the closing bracket itself, so it is taken before the step.
      v.end = here();
      step();
      return {};
    }
    for (;;) {
      if (done()) return failure("EOF while parsing an object", here());
      // This also refuses a trailing comma: after the comma in {"a":1,} the loop comes back here
      // and finds the brace.
      if (peek() != '"') return failure("expected a key in double quotes", here());
      JsonMember m;
      m.at = here();
      VESK_TRY(text(m.key));
      skip_space();
      if (done()) return failure("EOF while parsing an object", here());
      if (peek() != ':') return failure("expected `:`", here());
      step();
      skip_space();
      VESK_TRY(value(m.value, depth));
      // Members stay in the order written, and a repeated key is not refused: both entries are
      // kept.
      v.members.push_back(std::move(m));
      skip_space();
      if (done()) return failure("EOF while parsing an object", here());
      if (peek() == '}') {
        v.end = here();
        step();
        return {};
      }
      if (peek() != ',') return failure("expected `,` or `}`", here());
      step();
      skip_space();
    }
  }

  Status array(JsonValue& v, size_t depth) {
    v.kind = JsonValue::Kind::array;
    step();  // '['
    skip_space();
    if (!done() && peek() == ']') {
      v.end = here();
      step();
      return {};
    }
    for (;;) {
      JsonValue item;
      // A trailing comma fails inside value(), since in [1,] the closing bracket starts no value.
      VESK_TRY(value(item, depth));
      v.items.push_back(std::move(item));
      skip_space();
      if (done()) return failure("EOF while parsing a list", here());
      if (peek() == ']') {
        v.end = here();
        step();
        return {};
      }
      if (peek() != ',') return failure("expected `,` or `]`", here());
      step();
      skip_space();
    }
  }

  // The grammar of a JSON number; the token is kept as written.
  Status number(JsonValue& v) {
    const size_t start = i_;
    // Returns how many digits it took, so that the point and the exponent can each insist on at
    // least one.
    const auto digits = [&] {
      size_t n = 0;
      while (!done() && peek() >= '0' && peek() <= '9') {
        step();
        ++n;
      }
      return n;
    };
    // The spelling alone decides the kind: 1.0 and 1e2 are of kind number although their values
    // are whole.
    bool integer = true;
    if (peek() == '-') step();
    if (done() || !(peek() >= '0' && peek() <= '9')) return failure("invalid number", here());
    if (peek() == '0') {
      step();
      // A leading zero must stand alone: 0, -0 and 0.5 pass, while 01 fails at its second byte.
      if (!done() && peek() >= '0' && peek() <= '9') return failure("invalid number: leading zero", here());
    } else {
      digits();
    }
    if (!done() && peek() == '.') {
      integer = false;
      step();
      if (digits() == 0) return failure("invalid number: no digit after the point", here());
    }
    if (!done() && (peek() == 'e' || peek() == 'E')) {
      integer = false;
      step();
      if (!done() && (peek() == '+' || peek() == '-')) step();
      if (digits() == 0) return failure("invalid number: no digit in the exponent", here());
    }
    v.kind = integer ? JsonValue::Kind::integer : JsonValue::Kind::number;
    v.text = std::string(s_.substr(start, i_ - start));
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    // from_chars ignores the locale, so the point is a point everywhere. v.text still holds every
    // digit of an integer that v.number may have to round.
    const auto [ptr, ec] = std::from_chars(first, last, v.number);
    if (ec != std::errc() || ptr != last || !std::isfinite(v.number))
      return failure("number out of range", v.at);
    return {};
  }

  // Reads four hex digits, the first one highest: 00e9 gives 0xE9. It may stop midway at a bad
  // digit, which does no harm because text() then fails and reports the start of the escape.
  std::optional<uint32_t> hex4() {
    if (s_.size() - i_ < 4) return std::nullopt;
    uint32_t u = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = peek();
      u <<= 4;
      if (c >= '0' && c <= '9') u |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f') u |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') u |= uint32_t(c - 'A' + 10);
      else return std::nullopt;
      step();
    }
    return u;
  }

  // Writes one code point in one to four bytes: 0xE9 becomes C3 A9. text() has already refused
  // lone surrogates, and a pair reaches 0x10FFFF at most, so four bytes suffice.
  static void append_utf8(std::string& out, uint32_t u) {
    if (u < 0x80) {
      out += char(u);
    } else if (u < 0x800) {
      out += char(0xC0 | (u >> 6));
      out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += char(0xE0 | (u >> 12));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    } else {
      out += char(0xF0 | (u >> 18));
      out += char(0x80 | ((u >> 12) & 0x3F));
      out += char(0x80 | ((u >> 6) & 0x3F));
      out += char(0x80 | (u & 0x3F));
    }
  }

  // A text in double quotes, its escapes resolved.
  Status text(std::string& out) {
    step();  // '"'
    for (;;) {
      // A run of plain bytes is checked as UTF-8 at once; it holds no line feed, so only the
      // column moves.
      size_t stop = i_;
      // The cast matters where char is signed: bytes from 0x80 up would otherwise look like
      // control characters and end the run.
      while (stop < s_.size() && s_[stop] != '"' && s_[stop] != '\\' && static_cast<unsigned char>(s_[stop]) >= 0x20)
        ++stop;
      const std::string_view plain = s_.substr(i_, stop - i_);
      if (!is_valid_utf8(plain)) {
        // Point at the first character that is not UTF-8.
        size_t k = 0;
        // The run as a whole is invalid, so some character fails before `k` reaches the end, and
        // plain[k] stays inside it. A stray continuation byte is tried as a two-byte character and
        // fails there.
        for (;;) {
          const auto lead = static_cast<unsigned char>(plain[k]);
          const size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
          if (k + len > plain.size() || !is_valid_utf8(plain.substr(k, len))) break;
          k += len;
        }
        // Only the position moves, as parsing ends here: with two good letters before the bad
        // byte, `k` is 2.
        pos_.column += static_cast<uint32_t>(k);
        return failure("invalid UTF-8 in a text", here());
      }
      i_ = stop;
      pos_.column += static_cast<uint32_t>(plain.size());
      out.append(plain);
      if (done()) return failure("EOF while parsing a text", here());
      const char c = peek();
      if (c == '"') {
        step();
        return {};
      }
      // The run can only have stopped at a quote, a backslash or a byte below 0x20, so this is a
      // raw control character, such as an unescaped line feed.
      if (c != '\\') return failure("control character in a text", here());
      // Kept so that a bad escape is reported at its backslash and not where reading stopped.
      const JsonPosition escape_at = here();
      step();
      if (done()) return failure("EOF while parsing a text", here());
      const char e = peek();
      step();
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto u = hex4();
          if (!u) return failure("invalid \\u escape", escape_at);
          // A low half may only follow a high one, so finding it first is an error.
          if (*u >= 0xDC00 && *u <= 0xDFFF) return failure("lone surrogate in a \\u escape", escape_at);
          if (*u >= 0xD800 && *u <= 0xDBFF) {
            if (!take_word("\\u")) return failure("lone surrogate in a \\u escape", escape_at);
            auto low = hex4();
            if (!low) return failure("invalid \\u escape", escape_at);
            if (*low < 0xDC00 || *low > 0xDFFF) return failure("lone surrogate in a \\u escape", escape_at);
            *u = 0x10000 + ((*u - 0xD800) << 10) + (*low - 0xDC00);
          }
          append_utf8(out, *u);
          break;
        }
        default: return failure("invalid escape", escape_at);
      }
    }
  }

  std::string_view s_;
  // Never passes s_.size(), so the substr() calls cannot throw and the subtraction in hex4()
  // cannot wrap.
  size_t i_ = 0;
  JsonPosition pos_;
};

}  // namespace

Result<JsonValue> parse_strict_json(std::string_view bytes) { return Parser(bytes).whole(); }

}  // namespace vesk
