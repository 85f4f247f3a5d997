/*
 * Connects the pill's page to the main window and the clipboard. Two commands show the main
 * window, and one of them also sends it a record event. Two event listeners parse their payload
 * with the same strict reader, read_pill_copy, and file the outcome with the dictation. A copy
 * files one outcome on each path through its listener, whether or not the text reached the
 * clipboard.
 */
#include "src/windows/pill_actions.h"

#include "common/json.h"
#include "common/strict_json.h"
#include "src/app/main_window.h"
#include "src/app/services.h"
#include "src/dictation/deliver.h"
#include "src/dictation/paste.h"

namespace vesk::windows {
namespace {

using app::Call;
using app::Reply;

Task<Reply> pill_open_command(Call& call, app::NoArgs) {
  app::show_main_window(call.app);
  co_return ordered_json(nullptr);
}

// The same event and payload as the tray's record item.
Task<Reply> pill_record_command(Call& call, app::NoArgs) {
  app::show_main_window(call.app);
  (void)call.app.emit("vesk://tray", json("record").dump(), shell::EventTarget::labelled("main"));
  co_return ordered_json(nullptr);
}

}  // namespace

Result<PillCopy> read_pill_copy(std::string_view payload) {
  auto parsed = parse_strict_json(payload);
  if (!parsed) return std::move(parsed).take_error();
  if (parsed->kind != JsonValue::Kind::object) return fail("expected an object" + at_position(parsed->at));
  PillCopy out;
  for (size_t i = 0; i < parsed->members.size(); ++i) {
    const JsonMember& m = parsed->members[i];
    // Runs before the value is looked at, and for keys that are not read as well:
    // {"id":null,"id":"a"} fails as a duplicate although the first id was null. The message names
    // a repeated key only when it is one of the two known ones, so an unknown key is not quoted.
    for (size_t j = 0; j < i; ++j)
      if (parsed->members[j].key == m.key) {
        const bool ours = m.key == "id" || m.key == "text";
        return fail((ours ? "duplicate field `" + m.key + "`" : std::string("a key given twice")) + at_position(m.at));
      }
    std::optional<std::string>* slot = m.key == "id" ? &out.id : m.key == "text" ? &out.text : nullptr;
    if (!slot) continue;  // other keys are not read
    if (m.value.kind == JsonValue::Kind::null) continue;
    if (m.value.kind != JsonValue::Kind::text)
      return fail("invalid type for `" + m.key + "`: expected a text or null" + at_position(m.value.at));
    *slot = m.value.text;
  }
  return out;
}

void on_pill_copy(shell::App& app, const std::string& payload) {
  auto copy = read_pill_copy(payload);
  if (!copy) {
    dictation::record_pill_outcome(app, "copy-failed", std::nullopt, "pill-copy payload: " + copy.error());
    return;
  }
  // Only a missing or null text stops here; an empty one still goes to the clipboard.
  if (!copy->text) {
    dictation::record_pill_outcome(app, "copy-failed", copy->id, "pill-copy carried no text");
    return;
  }
  auto& devices = app.state<dictation::PasteDevices>();
  // An ordinary clipboard entry, unlike a paste's: the user asked for this copy.
  const bool copied =
      dictation::put_on_clipboard(*devices.clipboard, *app.state<app::AppServices>().clock, *copy->text, false)
          .has_value();
  if (copied)
    dictation::record_pill_outcome(app, "copied", copy->id, std::nullopt);
  else
    dictation::record_pill_outcome(app, "copy-failed", copy->id, "the clipboard refused the copy");
}

void on_pill_card_closed(shell::App& app, const std::string& payload) {
  auto closed = read_pill_copy(payload);
  // Only the id is used, and a text is ignored. An unreadable payload still counts as a close,
  // filed without an id.
  dictation::record_pill_outcome(app, "closed", closed ? closed->id : std::nullopt, std::nullopt);
}

std::vector<app::Command> pill_action_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::task("pill_open", app::no_args, pill_open_command));
  rows.push_back(app::task("pill_record", app::no_args, pill_record_command));
  return rows;
}

}  // namespace vesk::windows
