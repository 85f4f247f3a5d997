/*
 * Reads the delivery measurement a page sends and appends the marks that follow a dictation.
 * Arguments are checked before anything is written. A settlement is two separate appends, the
 * owner first, so if the second fails the owner mark stays in the file.
 */
#include "src/dictation/marks.h"

#include <array>

#include "common/unicode.h"
#include "platform/shell/args.h"
#include "src/app/data_folder.h"
#include "src/app/services.h"

namespace vesk::dictation {
namespace {

// The order matters: a position here is both the `index` that `read_member` goes by and the place
// in a measurement sent as an array.
constexpr std::array<const char*, 4> kMeasuredMembers = {"waitMs", "cleanup", "tripped", "outcome"};

std::string at_now(shell::App& app) { return format_at(unix_millis(*app.state<app::AppServices>().clock)); }

// One member of `Measured`; null is none. `where` names it in a refusal.
Status read_member(Measured& m, size_t index, const json& v, const std::string& where) {
  if (v.is_null()) return {};
  if (index == 0) {
    auto ms = shell::typed_count(v);
    if (!ms) return fail(ms.error() + " (" + where + ")");
    m.wait_ms = *ms;
    return {};
  }
  auto text = shell::typed_text(v);
  if (!text) return fail(text.error() + " (" + where + ")");
  (index == 1 ? m.cleanup : index == 2 ? m.tripped : m.outcome) = std::move(*text);
  return {};
}

}  // namespace

// {"waitMs":12,"outcome":"x"} and [12,null,null,"x"] give the same result. Unknown keys of an
// object are ignored, and one member of the wrong type refuses the whole value.
Result<Measured> read_measured(const json& value) {
  Measured m;
  if (value.is_object()) {
    for (size_t i = 0; i < kMeasuredMembers.size(); ++i) {
      auto it = value.find(kMeasuredMembers[i]);
      if (it == value.end()) continue;
      VESK_TRY(read_member(m, i, *it, std::string("field `") + kMeasuredMembers[i] + "`"));
    }
    return m;
  }
  if (value.is_array()) {
    // A shorter array is accepted, so [12] sets only the wait; five elements are refused even if
    // the last is null.
    if (value.size() > kMeasuredMembers.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    for (size_t i = 0; i < value.size(); ++i) VESK_TRY(read_member(m, i, value[i], "element " + std::to_string(i)));
    return m;
  }
  return fail(shell::invalid_type_reason(value, "struct Measured"));
}

Status dictation_settled(shell::App& app, const std::string& id, const std::string& user, const Measured& measured) {
  if (is_blank(user)) return fail("no account to own the dictation");
  auto data = app::local_data_dir(app);
  if (!data) return std::move(data).take_error();
  // One moment for both marks: they belong to one settlement.
  const std::string at = at_now(app);
  History& history = app.state<History>();
  // For an id forgotten in this run the owner mark is still written, while the measurement below
  // writes nothing and succeeds.
  VESK_TRY(append_owner(history, *data, OwnerMark{id, at, user}));
  return append_measured(history, *data, MeasuredMark{id, at, measured});
}

Status dictation_mark(shell::App& app, const std::string& id, const std::string& kind) {
  // `kind` goes into the record as given, so the list is closed: "owner", "measured" and "deleted"
  // have record types of their own and are refused here.
  if (kind != "uploaded" && kind != "refused" && kind != "gone" && kind != "unsent")
    return fail("not a mark: " + kind);
  const std::string at = at_now(app);
  auto data = app::local_data_dir(app);
  if (!data) return std::move(data).take_error();
  return append_mark(app.state<History>(), *data, Mark{id, at, kind});
}

}  // namespace vesk::dictation
