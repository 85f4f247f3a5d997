// The strict readers of command arguments. A page sends one JSON object; each argument is read
// from it by key and by kind, and the first one that cannot be read rejects the call with the
// shell's bad-argument text. That text names the command and the key but never the value: a
// mistyped token or one-use key must not come back to the page or reach a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vesk::shell {

// The kinds, read from one JSON value (nullptr when the key is absent). Failures are the
// reason alone, for the caller to place in its own text.
Result<bool> read_flag(const json* value);
Result<uint64_t> read_count(const json* value);  // 0 … 2^64 − 1, written without point or exponent
Result<double> read_number(const json* value);
Result<std::string> read_text(const json* value);
Result<std::optional<std::string>> read_optional_text(const json* value);  // null or absent: none
Result<std::vector<std::string>> read_texts(const json* value);
Result<std::vector<int64_t>> read_integers(const json* value);  // each within the signed 64-bit range

// The fields of a record argument, by name; unknown fields are ignored.
class Fields {
 public:
  explicit Fields(const json& object) : object_(object) {}
  const json* find(std::string_view name) const;
  Result<std::string> text(std::string_view name) const;
  Result<std::optional<std::string>> optional_text(std::string_view name) const;
  Result<std::vector<std::string>> texts(std::string_view name) const;
  Result<bool> flag(std::string_view name) const;
  Result<uint64_t> count(std::string_view name) const;
  Result<double> number(std::string_view name) const;

 private:
  template <class T>
  Result<T> named(std::string_view name, Result<T> read) const;
  const json& object_;
};

// One call's argument object.
class Args {
 public:
  Args(std::string command, const std::string& args_json);

  Result<bool> flag(std::string_view key) const;
  Result<uint64_t> count(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<std::vector<int64_t>> integers(std::string_view key) const;
  // A record: `read` takes its fields; its failure names the field.
  template <class Read>
  auto record(std::string_view key, Read read) const -> decltype(read(std::declval<const Fields&>()));

  // A record that a reader of its own reads from the value under `key` (the transfer
  // requests): `read`: (const json&) -> Result<R>, its failure the reader's message. That
  // message may quote the value it found; it goes back only to the page that sent it.
  template <class Read>
  auto request(std::string_view key, Read read) const -> decltype(read(std::declval<const json&>()));

  // The value under `key` as sent, nullptr when absent, for a reader of its own; fails when
  // the arguments are not an object.
  Result<const json*> find(std::string_view key) const;
  // The refusal of the value under `key` for `reason`.
  Error rejected(std::string_view key, const std::string& reason) const;

  const std::string& command() const { return command_; }
  // The arguments as the page wrote them, for a reader that needs every member in the order
  // it stands, a key written twice included; the readers above see each key once, its last
  // copy.
  const std::string& text() const { return text_; }

 private:
  template <class T>
  Result<T> keyed(std::string_view key, Result<T> (*read)(const json*)) const;

  std::string command_;
  std::string text_;
  json object_;  // discarded when the text was not JSON
};

template <class Read>
auto Args::record(std::string_view key, Read read) const -> decltype(read(std::declval<const Fields&>())) {
  auto value = find(key);
  if (!value) return std::move(value).take_error();
  if (!*value) return rejected(key, "missing");
  if (!(*value)->is_object()) return rejected(key, "expected an object");
  Fields fields(**value);
  auto out = read(fields);
  if (!out) return rejected(key, out.error());
  return out;
}

template <class Read>
auto Args::request(std::string_view key, Read read) const -> decltype(read(std::declval<const json&>())) {
  auto value = find(key);
  if (!value) return std::move(value).take_error();
  if (!*value) return rejected(key, "command " + command_ + " missing required key " + std::string(key));
  auto out = read(**value);
  if (!out) return rejected(key, out.error());
  return out;
}

// ---- The JSON reader's own refusals ----
// The dictation and companion-window commands refuse an argument in the JSON reader's words:
// "command <name> missing required key <key>", or "invalid type: <what was given>, expected
// <kind>". What was given is named by its kind alone ("integer", "string", "map" …), never by
// its value.

std::string missing_key_reason(std::string_view command, std::string_view key);
std::string invalid_type_reason(const json& given, std::string_view expected);
// One value, failing with the reason alone.
Result<std::string> typed_text(const json& value);
Result<uint64_t> typed_count(const json& value);  // 0 … 2^64 − 1, written without point or exponent

// One call's arguments read with these refusals.
class TypedArgs {
 public:
  explicit TypedArgs(const Args& args) : args_(args) {}

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;  // null or absent: none
  Result<bool> flag(std::string_view key) const;
  Result<uint64_t> count(std::string_view key) const;
  // A value of a reader's own (a record): `read` takes the value and fails with the reason.
  template <class Read>
  auto value(std::string_view key, Read read) const -> decltype(read(std::declval<const json&>()));

 private:
  Result<const json*> present(std::string_view key) const;
  const Args& args_;
};

template <class Read>
auto TypedArgs::value(std::string_view key, Read read) const -> decltype(read(std::declval<const json&>())) {
  auto value = present(key);
  if (!value) return std::move(value).take_error();
  auto out = read(**value);
  if (!out) return args_.rejected(key, out.error());
  return out;
}

}  // namespace vesk::shell
