#include "transfer/record_reader.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vesk::transfer {
namespace {

// ---- words ----

std::string expected_words(const Type& t) {
  switch (t.kind) {
    case Kind::Text: return "a string";
    case Kind::Float: return "f64";
    case Kind::I64: return "i64";
    case Kind::U64: return "u64";
    case Kind::U32: return "u32";
    case Kind::Flag: return "a boolean";
    case Kind::List: return "a sequence";
    case Kind::Record: return "struct " + t.record->name;
  }
  return "";
}

std::string dumped(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string found_words(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean `" + dumped(v) + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + dumped(v) + "`";
    case json::value_t::number_float: return "floating point `" + dumped(v) + "`";
    case json::value_t::string: return "string " + dumped(v);
    case json::value_t::array: return "sequence";
    default: return "map";
  }
}

Error invalid_type(const json& found, const Type& expected) {
  return fail("invalid type: " + found_words(found) + ", expected " + expected_words(expected));
}

Error missing_field(const FieldShape& field) { return fail("missing field `" + field.key + "`"); }

Error too_short(size_t position, const Shape& shape) {
  return fail("invalid length " + std::to_string(position) + ", expected struct " + shape.name + " with " +
              std::to_string(shape.fields.size()) + " elements");
}

// An integer within the range of `kind`; nlohmann keeps a number written without point or
// exponent as an integer and every other number as a float, so 2.0 never gets here.
Result<Checked> check_integer(const json& v, const Type& t) {
  // nlohmann counts an unsigned number as an integer too; only the signed kind can be negative.
  const bool negative = v.type() == json::value_t::number_integer && v.get<int64_t>() < 0;
  const uint64_t magnitude = negative ? 0 : v.get<uint64_t>();
  bool fits = false;
  switch (t.kind) {
    case Kind::I64:
      fits = negative || magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      if (fits) return Checked(negative ? v.get<int64_t>() : static_cast<int64_t>(magnitude));
      break;
    case Kind::U64:
      if (!negative) return Checked(magnitude);
      break;
    default:  // U32
      if (!negative && magnitude <= std::numeric_limits<uint32_t>::max()) return Checked(magnitude);
      break;
  }
  return fail("invalid value: " + found_words(v) + ", expected " + expected_words(t));
}

// A value that opens no container, against its type.
Result<Checked> check_scalar(const json& v, const Type& t, bool null_absent) {
  if (v.is_null()) {
    if (null_absent) return Checked(nullptr);
    return invalid_type(v, t);
  }
  switch (t.kind) {
    case Kind::Text:
      if (v.is_string()) return Checked(v);
      break;
    case Kind::Float:
      if (v.is_number()) return Checked(v.get<double>());
      break;
    case Kind::I64:
    case Kind::U64:
    case Kind::U32:
      if (v.is_number_integer() || v.is_number_unsigned()) return check_integer(v, t);
      break;
    case Kind::Flag:
      if (v.is_boolean()) return Checked(v);
      break;
    case Kind::List:
    case Kind::Record:
      break;
  }
  return invalid_type(v, t);
}

Type element_type(const Type& list) { return Type{list.element, Kind::Text, list.record}; }

// A record whose keys have all been met: the missing ones are refused, left without value or
// given their default, in declared order.
Result<Checked> finish_object(const Shape& shape, std::vector<std::optional<Checked>>& got) {
  Checked out = Checked::object();
  for (size_t i = 0; i < shape.fields.size(); ++i) {
    const FieldShape& f = shape.fields[i];
    if (got[i]) {
      out[f.key] = std::move(*got[i]);
      continue;
    }
    switch (f.missing) {
      case Missing::Refused: return missing_field(f);
      case Missing::Absent: out[f.key] = nullptr; break;
      case Missing::Default: out[f.key] = f.fallback; break;
    }
  }
  return out;
}

// An array form that ended after `read` elements.
Result<Checked> finish_array(const Shape& shape, std::vector<std::optional<Checked>>& got, size_t read) {
  for (size_t i = read; i < shape.fields.size(); ++i)
    if (!shape.fields[i].may_leave_off) return too_short(i, shape);
  return finish_object(shape, got);
}

int field_index(const Shape& shape, std::string_view key) {
  for (size_t i = 0; i < shape.fields.size(); ++i)
    if (shape.fields[i].key == key) return static_cast<int>(i);
  return -1;
}

// ---- requests ----

Result<Checked> read_value(const json& v, const Type& t, bool null_absent);

Result<Checked> read_record(const json& v, const Shape& shape) {
  std::vector<std::optional<Checked>> got(shape.fields.size());
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      const int i = field_index(shape, it.key());
      if (i < 0) continue;
      const FieldShape& f = shape.fields[i];
      auto read = read_value(*it, f.type, f.null_absent);
      if (!read) return read;
      got[i] = std::move(*read);
    }
    return finish_object(shape, got);
  }
  if (v.is_array()) {
    const size_t n = v.size(), k = shape.fields.size();
    for (size_t i = 0; i < n && i < k; ++i) {
      const FieldShape& f = shape.fields[i];
      auto read = read_value(v[i], f.type, f.null_absent);
      if (!read) return read;
      got[i] = std::move(*read);
    }
    if (n > k) return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    return finish_array(shape, got, n);
  }
  return invalid_type(v, Type{Kind::Record, Kind::Text, &shape});
}

Result<Checked> read_value(const json& v, const Type& t, bool null_absent) {
  if (t.kind == Kind::Record && (v.is_object() || v.is_array())) return read_record(v, *t.record);
  if (t.kind == Kind::List && v.is_array()) {
    Checked out = Checked::array();
    for (const json& e : v) {
      auto read = read_value(e, element_type(t), false);
      if (!read) return read;
      out.push_back(std::move(*read));
    }
    return out;
  }
  return check_scalar(v, t, null_absent);
}

// ---- answer bodies ----

// Hands out the body's bytes one at a time to the JSON reader and counts them, so that a fault
// found in the middle of the body can say where the reading stood.
class CountingBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingBytes(const char* at, size_t* count) : at_(at), count_(count) {}
  reference operator*() const { return *at_; }
  CountingBytes& operator++() {
    ++at_;
    ++*count_;
    return *this;
  }
  CountingBytes operator++(int) {
    CountingBytes before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingBytes& other) const { return at_ == other.at_; }
  bool operator!=(const CountingBytes& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  size_t* count_;
};

// Follows the reader's events against the shape. Nothing here recurses: a frame stack follows
// the nesting, and a value under a key the shape does not name is skipped by counting depth.
class BodyReader {
 public:
  BodyReader(std::string_view body, const Shape& shape, const size_t& count)
      : body_(body), root_{Kind::Record, Kind::Text, &shape}, count_(count) {}

  bool null() { return scalar(json(nullptr)); }
  bool boolean(bool b) { return scalar(json(b)); }
  bool number_integer(json::number_integer_t n) { return number(json(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return number(json(n)); }
  bool number_float(json::number_float_t n, const std::string&) { return number(json(n)); }
  bool string(std::string& s) { return scalar(json(std::move(s))); }
  bool binary(json::binary_t&) { return refuse("expected value"); }  // JSON text has none

  bool start_object(size_t) { return open(true); }
  bool start_array(size_t) { return open(false); }

  bool key(std::string& k) {
    Frame& top = frames_.back();
    if (top.of == Frame::Skip) return true;
    const int i = field_index(*top.shape, k);
    // A value that was null is held as null, so it counts as met too.
    if (i >= 0 && top.got[i]) return refuse("duplicate field `" + k + "`");
    top.pending = i >= 0 ? i : kUnknown;
    return true;
  }

  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool parse_error(size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    // A fault met at a number is placed at the number's last byte, as for the other faults.
    const bool at_number = !last_token.empty() && std::all_of(last_token.begin(), last_token.end(), number_byte);
    if (at_number && count_ > 0 && !number_byte(body_[count_ - 1])) number_end_ = count_ - 1;
    return refuse(syntax_words(position, ex));
  }

  bool done() const { return done_; }
  Checked take() { return std::move(result_); }
  const std::string& error() const { return error_; }

 private:
  static constexpr int kUnknown = -2;
  static constexpr int kNone = -1;

  struct Frame {
    enum Of { Object, Array, List, Skip } of;
    const Shape* shape = nullptr;  // Object and Array: the record
    Type element;                  // List
    std::vector<std::optional<Checked>> got;
    int pending = kNone;  // Object: the field whose value comes next
    size_t read = 0;      // Array and List: elements so far
    size_t depth = 0;     // Skip: containers still open
    Checked list = Checked::array();
  };

  // Where the next value goes.
  struct Slot {
    enum { Skip, Extra, Value } is;
    Type type;
    bool null_absent = false;
  };

  Slot slot() {
    if (frames_.empty()) return {Slot::Value, root_};
    Frame& top = frames_.back();
    switch (top.of) {
      case Frame::Skip: return {Slot::Skip, {}};
      case Frame::Object: {
        if (top.pending < 0) return {Slot::Skip, {}};
        const FieldShape& f = top.shape->fields[top.pending];
        return {Slot::Value, f.type, f.null_absent};
      }
      case Frame::Array: {
        if (top.read >= top.shape->fields.size()) return {Slot::Extra, {}};
        const FieldShape& f = top.shape->fields[top.read];
        return {Slot::Value, f.type, f.null_absent};
      }
      case Frame::List: return {Slot::Value, top.element};
    }
    return {Slot::Skip, {}};
  }

  bool scalar(json v) {
    Slot s = slot();
    if (s.is == Slot::Extra) return refuse("trailing characters");
    if (s.is == Slot::Skip) {
      if (!frames_.empty() && frames_.back().of == Frame::Object) frames_.back().pending = kNone;
      return true;
    }
    auto checked = check_scalar(v, s.type, s.null_absent);
    if (!checked) return refuse(checked.error());
    return deliver(std::move(*checked));
  }

  // The reader learns that a number ended from the byte after it, which it has already
  // counted; a fault in the number is placed at its own last byte.
  bool number(json v) {
    size_t end = count_;
    if (end > 0 && !number_byte(body_[end - 1])) --end;
    number_end_ = end;
    const bool ok = scalar(std::move(v));
    number_end_.reset();
    return ok;
  }

  static bool number_byte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
  }

  bool open(bool object) {
    Slot s = slot();
    if (s.is == Slot::Extra) return refuse("trailing characters");
    if (s.is == Slot::Skip) {
      if (!frames_.empty() && frames_.back().of == Frame::Skip) {
        ++frames_.back().depth;
      } else {
        Frame skip{Frame::Skip};
        skip.depth = 1;
        frames_.push_back(std::move(skip));
      }
      return true;
    }
    if (s.type.kind == Kind::Record) {
      Frame f{object ? Frame::Object : Frame::Array, s.type.record};
      f.got.resize(s.type.record->fields.size());
      frames_.push_back(std::move(f));
      return true;
    }
    if (s.type.kind == Kind::List && !object) {
      Frame f{Frame::List};
      f.element = element_type(s.type);
      frames_.push_back(std::move(f));
      return true;
    }
    return refuse(invalid_type(object ? json::object() : json::array(), s.type).text);
  }

  bool close() {
    Frame& top = frames_.back();
    if (top.of == Frame::Skip) {
      if (--top.depth > 0) return true;
      frames_.pop_back();
      if (!frames_.empty() && frames_.back().of == Frame::Object) frames_.back().pending = kNone;
      return true;
    }
    Result<Checked> finished = Checked();
    switch (top.of) {
      case Frame::Object: finished = finish_object(*top.shape, top.got); break;
      case Frame::Array: finished = finish_array(*top.shape, top.got, top.read); break;
      default: finished = std::move(top.list); break;
    }
    if (!finished) return refuse(finished.error());
    frames_.pop_back();
    return deliver(std::move(*finished));
  }

  bool deliver(Checked v) {
    if (frames_.empty()) {
      result_ = std::move(v);
      done_ = true;
      return true;
    }
    Frame& top = frames_.back();
    switch (top.of) {
      case Frame::Object:
        top.got[top.pending] = std::move(v);
        top.pending = kNone;
        break;
      case Frame::Array: top.got[top.read++] = std::move(v); break;
      case Frame::List:
        top.list.push_back(std::move(v));
        ++top.read;
        break;
      case Frame::Skip: break;
    }
    return true;
  }

  // The reader's own faults, in a few fixed words; its message quotes the bytes it last read,
  // which may not be text, so only the kind of fault is taken from it.
  std::string syntax_words(size_t position, const nlohmann::detail::exception& ex) const {
    if (done_) return "trailing characters";
    if (ex.id == 406) return "number out of range";
    std::string what = ex.what();
    what = what.substr(0, what.find("; last read"));
    const auto has = [&](const char* s) { return what.find(s) != std::string::npos; };
    if (has("UTF-8") || has("\\u") || has("surrogate")) return "invalid unicode code point";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("after backslash")) return "invalid escape";
    if (position > body_.size()) return "EOF while parsing a value";
    if (has("invalid number")) return "invalid number";
    if (has("parsing object key")) return "key must be a string";
    if (has("parsing object separator")) return "expected `:`";
    if (has("parsing object -")) return "expected `,` or `}`";
    if (has("parsing array")) return "expected `,` or `]`";
    return "expected value";
  }

  bool refuse(const std::string& words) {
    if (error_.empty()) error_ = words + where();
    return false;
  }

  // " at line L column C": L counts from 1, C is the number of bytes read on that line.
  std::string where() const {
    const std::string_view read = body_.substr(0, number_end_.value_or(count_));
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < read.size(); ++i)
      if (read[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    return " at line " + std::to_string(line) + " column " + std::to_string(read.size() - line_start);
  }

  std::string_view body_;
  Type root_;
  const size_t& count_;
  std::optional<size_t> number_end_;
  std::vector<Frame> frames_;
  Checked result_;
  bool done_ = false;
  std::string error_;
};

}  // namespace

Result<Checked> read_request(const json& value, const Shape& shape) { return read_record(value, shape); }

Result<Checked> read_body(std::string_view body, const Shape& shape) {
  size_t count = 0;
  BodyReader reader(body, shape, count);
  CountingBytes first(body.data(), &count), last(body.data() + body.size(), &count);
  const bool whole = json::sax_parse(first, last, &reader, json::input_format_t::json, /*strict=*/true);
  if (!whole || !reader.done()) {
    if (!reader.error().empty()) return fail(reader.error());
    return fail("EOF while parsing a value at line 1 column 0");
  }
  return reader.take();
}

}  // namespace vesk::transfer
