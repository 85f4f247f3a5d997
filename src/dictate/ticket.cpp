/*
 * Turns a JSON object or array into a Ticket, or into a refusal that says where the bad value
 * stood. read_ticket picks the reader by the value's shape, and both readers pass their values
 * through take, so the two forms share one set of type rules. An index into kFields ties the
 * names, the array positions and the cases of take together.
 */
#include "src/dictate/ticket.h"

#include <array>
#include <string_view>

#include "platform/shell/args.h"

namespace vesk::dictate {
namespace {

// In declared order, which is the array form's order.
constexpr std::array<std::string_view, 5> kFields = {"engine", "key", "model", "url", "terms"};
// Counts from the front of kFields, so the required names, engine and key, have to stay first
// there.
constexpr size_t kRequired = 2;

std::string field(size_t index) { return "field `" + std::string(kFields[index]) + "`"; }

Result<std::string> text_at(const json& value, const std::string& where) {
  auto text = shell::typed_text(value);
  if (!text) return fail(text.error() + " (" + where + ")");
  return text;
}

// Takes field `index` from `value`; `where` says where the value stood.
Status take(Ticket& t, size_t index, const json& value, const std::string& where) {
  // The case numbers are positions in kFields; a change of order there needs the same change here,
  // or values land in the wrong member.
  switch (index) {
    case 0:
    case 1: {
      auto text = text_at(value, where);
      if (!text) return std::move(text).take_error();
      (index == 0 ? t.engine : t.key) = std::move(*text);
      return {};
    }
    case 2:
    case 3: {
      std::optional<std::string>& slot = index == 2 ? t.model : t.url;
      // A null model or url ends up the same as one left out: no value.
      if (value.is_null()) {
        slot.reset();
        return {};
      }
      auto text = text_at(value, where);
      if (!text) return std::move(text).take_error();
      slot = std::move(*text);
      return {};
    }
    default: {
      if (!value.is_array()) return fail(shell::invalid_type_reason(value, "a sequence") + " (" + where + ")");
      // Filled aside and moved in at the end, so a refused element leaves t.terms as it was.
      std::vector<std::string> terms;
      terms.reserve(value.size());
      for (size_t i = 0; i < value.size(); ++i) {
        auto text = text_at(value[i], "element " + std::to_string(i) + " of " + where);
        if (!text) return std::move(text).take_error();
        terms.push_back(std::move(*text));
      }
      t.terms = std::move(terms);
      return {};
    }
  }
}

Result<Ticket> read_object(const json& object) {
  Ticket t;
  // Tells a field given as an empty string from one not given, which the Ticket's plain strings
  // could not.
  bool given[kFields.size()] = {};
  // The map keeps its keys in byte order, so the first refusal is the one of the lowest name.
  for (const auto& [name, value] : object.items()) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (name != kFields[i]) continue;
      VESK_TRY(take(t, i, value, field(i)));
      given[i] = true;
    }
  }
  // Runs after the entries, so a bad value is refused ahead of a missing one: with terms set to 5
  // and no engine, the refusal is about terms.
  for (size_t i = 0; i < kRequired; ++i)
    if (!given[i]) return fail("missing " + field(i));
  return t;
}

Result<Ticket> read_array(const json& array) {
  if (array.size() < kRequired)
    return fail("invalid length " + std::to_string(array.size()) + ", expected struct Ticket with " +
                std::to_string(kFields.size()) + " elements");
  Ticket t;
  for (size_t i = 0; i < array.size() && i < kFields.size(); ++i)
    VESK_TRY(take(t, i, array[i], "element " + std::to_string(i) + ", " + field(i)));
  // Comes after the first five elements were taken, so a bad one among them is reported rather
  // than the length.
  if (array.size() > kFields.size())
    return fail("invalid length " + std::to_string(array.size()) + ", expected fewer elements in array");
  return t;
}

}  // namespace

Result<Ticket> read_ticket(const json& value) {
  if (value.is_object()) return read_object(value);
  if (value.is_array()) return read_array(value);
  return fail(shell::invalid_type_reason(value, "struct Ticket"));
}

Result<Ticket> ticket_argument(const shell::Args& args) { return shell::TypedArgs(args).value("ticket", read_ticket); }

}  // namespace vesk::dictate
