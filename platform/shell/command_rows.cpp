#include "platform/shell/command_rows.h"

#include <optional>

#include "common/diag.h"

namespace vesk::shell {
namespace {

// The task owns the call: nothing is read before it runs, and nobody waits for it.
Task<void> run_task(const Command& command, shell::App& app, std::string window, std::string args_json,
                    shell::Responder respond) {
  Call call{app, std::move(window), Args(command.name, args_json)};
  // A detached task's exception reaches nobody: the page would wait forever for its answer.
  std::optional<shell::Answer> answer;
  try {
    answer = co_await command.spawn(call);
  } catch (const std::exception&) {
    diag("command " + command.name + " failed inside the back end");
  }
  respond(answer ? std::move(*answer) : shell::Answer::error("the command failed inside the back end"));
}

}  // namespace

shell::Answer to_answer(const Reply& reply) {
  if (!reply) return shell::Answer::error(reply.error());
  // Texts from outside (held payloads, file names) may not be valid UTF-8; they must not end
  // the answer.
  return shell::Answer::json(reply->dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void spawn_command(const Command& command, shell::App& app, const std::string& window, const std::string& args_json,
                   shell::Responder respond) {
  if (!app.has_state<Runtime>()) {
    respond(shell::Answer::error("the async run time is not running"));
    return;
  }
  app.state<Runtime>().spawn(run_task(command, app, window, args_json, std::move(respond)));
}

}  // namespace vesk::shell
