/*
 * Builds the rows through which calls reach the dictation history. Each row joins a command name,
 * a reader that takes typed arguments from the call, and a handler that works on what was read.
 * Handlers reply with JSON null on success, and a failed status becomes the reply's error.
 */
#include "src/dictation/commands.h"

#include "src/dictation/history.h"
#include "src/dictation/marks.h"

namespace vesk::dictation {
namespace {

using app::Call;
using app::Reply;

Reply null_or(const Status& s) {
  if (!s) return fail(s.error());
  return ordered_json(nullptr);
}

struct Settled {
  std::string id, user;
  Measured measured;
};

struct Marked {
  std::string id, kind;
};

// Stops at the first argument that fails, in the order id, user, measured, so a call with several
// bad ones is refused for the earliest.
Result<Settled> read_settled(const Call& c) {
  app::TypedArgs args(c.args);
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto user = args.text("user");
  if (!user) return std::move(user).take_error();
  auto measured = args.value("measured", read_measured);
  if (!measured) return std::move(measured).take_error();
  return Settled{std::move(*id), std::move(*user), std::move(*measured)};
}

// The kind is passed on as read; which words are valid is not checked here.
Result<Marked> read_marked(const Call& c) {
  app::TypedArgs args(c.args);
  auto id = args.text("id");
  if (!id) return std::move(id).take_error();
  auto kind = args.text("kind");
  if (!kind) return std::move(kind).take_error();
  return Marked{std::move(*id), std::move(*kind)};
}

}  // namespace

std::vector<app::Command> history_commands() {
  std::vector<app::Command> rows;
  rows.push_back(app::at_once(
      "dictation_set_owner", [](const Call& c) { return app::TypedArgs(c.args).optional_text("user"); },
      [](Call& c, std::optional<std::string> user) -> Reply {
        // The user may be none, and is handed on as an empty optional rather than refused.
        set_history_owner(c.app.state<History>(), std::move(user));
        return ordered_json(nullptr);
      }));
  rows.push_back(app::at_once("dictation_settled", read_settled, [](Call& c, Settled s) -> Reply {
    return null_or(dictation_settled(c.app, s.id, s.user, s.measured));
  }));
  rows.push_back(app::at_once("dictation_mark", read_marked, [](Call& c, Marked m) -> Reply {
    return null_or(dictation_mark(c.app, m.id, m.kind));
  }));
  return rows;
}

}  // namespace vesk::dictation
