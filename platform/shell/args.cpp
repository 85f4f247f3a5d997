/*
 * Turns a call's JSON text into typed values or refusals. The free read functions judge one value
 * and fail with a bare reason; Fields puts the field's name before that reason, and Args wraps it
 * in the bad-argument text with the command and key. TypedArgs looks values up through an Args it
 * refers to, so that Args must outlive it, and words its reasons differently. The text is parsed
 * in the Args constructor, but a parse failure shows only when an argument is looked up.
 */
#include "platform/shell/args.h"

#include <limits>

#include "platform/shell/shell.h"

namespace vesk::shell {
namespace {

constexpr const char* kMissing = "missing";
constexpr const char* kNotObject = "the arguments are not a JSON object";

// nlohmann keeps a whole number without point or exponent as an integer and every other
// number as a float; the float form is what "1.0" and "1e3" become, so it is refused.
bool whole(const json& v) { return v.is_number_unsigned() || v.is_number_integer(); }

}  // namespace

Result<bool> read_flag(const json* v) {
  if (!v) return fail(kMissing);
  if (!v->is_boolean()) return fail("expected true or false");
  return v->get<bool>();
}

Result<uint64_t> read_count(const json* v) {
  if (!v) return fail(kMissing);
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  // The unsigned test must come first: is_number_integer is true for unsigned values too, and one
  // above 2^63 − 1 would turn negative in get<int64_t>. The parser stores 5 as unsigned and -5 as
  // signed, so what reaches this line from parsed text began with a minus; -0 passes as 0.
  // 18446744073709551616 does not fit 64 bits, is parsed as a float and is refused below.
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return fail("expected a whole number from 0 to 18446744073709551615");
}

Result<double> read_number(const json* v) {
  if (!v) return fail(kMissing);
  if (!v->is_number()) return fail("expected a number");
  // Whole numbers are accepted too, but beyond 2^53 they may round: 9007199254740993 reads as
  // 9007199254740992.
  return v->get<double>();
}

Result<std::string> read_text(const json* v) {
  if (!v) return fail(kMissing);
  if (!v->is_string()) return fail("expected a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> read_optional_text(const json* v) {
  // None is a success here, unlike a missing value in the other readers. An empty string is still
  // a present value.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail("expected a string or null");
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::vector<std::string>> read_texts(const json* v) {
  if (!v) return fail(kMissing);
  const char* reason = "expected an array of strings";
  if (!v->is_array()) return fail(reason);
  std::vector<std::string> out;
  out.reserve(v->size());
  for (const json& item : *v) {
    // One bad element refuses the whole array, so no caller sees a partial list; an empty array
    // gives an empty vector.
    if (!item.is_string()) return fail(reason);
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::vector<int64_t>> read_integers(const json* v) {
  if (!v) return fail(kMissing);
  const char* reason = "expected an array of whole numbers from -9223372036854775808 to 9223372036854775807";
  if (!v->is_array()) return fail(reason);
  std::vector<int64_t> out;
  out.reserve(v->size());
  for (const json& item : *v) {
    if (!whole(item)) return fail(reason);
    if (item.is_number_unsigned()) {
      uint64_t u = item.get<uint64_t>();
      // 9223372036854775808 is stored as unsigned and would become negative in the cast below, so
      // it is refused first.
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail(reason);
      out.push_back(static_cast<int64_t>(u));
    } else {
      // No range check is needed: a number below the signed minimum was parsed as a float, which
      // whole() already refused.
      out.push_back(item.get<int64_t>());
    }
  }
  return out;
}

// ---- Fields ----

const json* Fields::find(std::string_view name) const {
  auto it = object_.find(name);
  return it == object_.end() ? nullptr : &*it;
}

// Passes a success through unchanged and names the field in a failure: a missing `id` becomes
// "field `id`: missing". Args::record then adds the command and the outer key.
template <class T>
Result<T> Fields::named(std::string_view name, Result<T> read) const {
  if (read) return read;
  return fail("field `" + std::string(name) + "`: " + read.error());
}

Result<std::string> Fields::text(std::string_view n) const { return named(n, read_text(find(n))); }
Result<std::optional<std::string>> Fields::optional_text(std::string_view n) const {
  return named(n, read_optional_text(find(n)));
}
Result<std::vector<std::string>> Fields::texts(std::string_view n) const { return named(n, read_texts(find(n))); }
Result<bool> Fields::flag(std::string_view n) const { return named(n, read_flag(find(n))); }
Result<uint64_t> Fields::count(std::string_view n) const { return named(n, read_count(find(n))); }
Result<double> Fields::number(std::string_view n) const { return named(n, read_number(find(n))); }

// ---- Args ----

Args::Args(std::string command, const std::string& args_json)
    : command_(std::move(command)),
      text_(args_json),
      object_(json::parse(args_json, nullptr, /*allow_exceptions=*/false)) {}

Error Args::rejected(std::string_view key, const std::string& reason) const {
  return fail(shell::bad_argument_text(command_, std::string(key), reason));
}

// Has three outcomes: a failure, a success holding nullptr for an absent key, and a success
// holding a pointer into object_, good only while this Args lives. Text that was not JSON left a
// discarded value, which is no object, so it is refused just like an array.
Result<const json*> Args::find(std::string_view key) const {
  if (!object_.is_object()) return rejected(key, kNotObject);
  auto it = object_.find(key);
  return it == object_.end() ? nullptr : &*it;
}

template <class T>
Result<T> Args::keyed(std::string_view key, Result<T> (*read)(const json*)) const {
  auto value = find(key);
  // This error already carries the command and key, so it goes on as it is; only the reader's bare
  // reason is wrapped.
  if (!value) return std::move(value).take_error();
  // The value may be nullptr: each reader decides whether absence is a failure or none.
  auto out = read(*value);
  if (!out) return rejected(key, out.error());
  return out;
}

Result<bool> Args::flag(std::string_view k) const { return keyed(k, read_flag); }
Result<uint64_t> Args::count(std::string_view k) const { return keyed(k, read_count); }
Result<double> Args::number(std::string_view k) const { return keyed(k, read_number); }
Result<std::string> Args::text(std::string_view k) const { return keyed(k, read_text); }
Result<std::optional<std::string>> Args::optional_text(std::string_view k) const {
  return keyed(k, read_optional_text);
}
Result<std::vector<std::string>> Args::texts(std::string_view k) const { return keyed(k, read_texts); }
Result<std::vector<int64_t>> Args::integers(std::string_view k) const { return keyed(k, read_integers); }

// ---- The JSON reader's own refusals ----

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_type_reason(const json& given, std::string_view expected) {
  return "invalid type: " + json_kind(given) + ", expected " + std::string(expected);
}

Result<std::string> typed_text(const json& v) {
  if (!v.is_string()) return fail(invalid_type_reason(v, "a string"));
  return v.get<std::string>();
}

Result<uint64_t> typed_count(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    if (v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    // The kind fits but the sign does not, so -3 gets this text, while 1.0 or a string gets the
    // invalid type one.
    return fail("invalid value: integer, expected u64");
  }
  return fail(invalid_type_reason(v, "u64"));
}

// Turns an absent key into a failure, so a success never holds nullptr and value() may dereference
// it unchecked. An explicit null counts as present and is left for the reader to judge.
Result<const json*> TypedArgs::present(std::string_view key) const {
  auto value = args_.find(key);
  if (!value) return std::move(value).take_error();
  if (!*value) return args_.rejected(key, missing_key_reason(args_.command(), key));
  return *value;
}

Result<std::string> TypedArgs::text(std::string_view key) const { return value(key, typed_text); }

Result<std::optional<std::string>> TypedArgs::optional_text(std::string_view key) const {
  // Looks the key up directly, since present() would refuse an absent one.
  auto found = args_.find(key);
  if (!found) return std::move(found).take_error();
  const json* v = *found;
  if (!v || v->is_null()) return std::optional<std::string>();
  auto text = typed_text(*v);
  if (!text) return args_.rejected(key, text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<bool> TypedArgs::flag(std::string_view key) const {
  return value(key, [](const json& v) -> Result<bool> {
    if (!v.is_boolean()) return fail(invalid_type_reason(v, "a boolean"));
    return v.get<bool>();
  });
}

Result<uint64_t> TypedArgs::count(std::string_view key) const { return value(key, typed_count); }

}  // namespace vesk::shell
