// The desktop command dispatcher: every application command of the pages arrives here. One
// table maps each name to how it runs (answered at once, or as a task on the async run time),
// its argument reader and its body; a name is in the table once its body exists.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/shell/shell.h"
#include "src/app/args.h"

namespace vesk::app {

// Answers whether `name` is a registered command; when it is, `respond` gets its answer
// (before this returns for a command answered at once, later for one run as a task).
bool dispatch_command(shell::App& app, const std::string& name, const std::string& args_json,
                      const std::string& window, shell::Responder respond);

// A body's result: a JSON value (null for none) or a failure text.
using Reply = Result<ordered_json>;

// One call as a command sees it. The application and the calling window come from the shell;
// everything else is read from `args`.
struct Call {
  shell::App& app;
  std::string window;
  Args args;
};

enum class RunMode { at_once, task };

struct Command {
  std::string name;
  RunMode mode;
  // Reads the arguments and runs the body; for a task, inside the task.
  std::function<shell::Answer(Call&)> run;          // at_once
  std::function<Task<shell::Answer>(Call&)> spawn;  // task
};

shell::Answer to_answer(const Reply& reply);

// The argument reader of a command that reads none.
struct NoArgs {};
inline Result<NoArgs> no_args(const Call&) { return NoArgs{}; }

// A command answered on the thread that delivers the call. `read`: (const Call&) -> Result<A>;
// `body`: (Call&, A) -> Reply.
template <class Read, class Body>
Command at_once(std::string name, Read read, Body body) {
  return {std::move(name), RunMode::at_once,
          [read = std::move(read), body = std::move(body)](Call& call) -> shell::Answer {
            auto args = read(call);
            if (!args) return shell::Answer::error(args.error());
            return to_answer(body(call, std::move(*args)));
          },
          {}};
}

// A command run as a detached task; its arguments are read inside the task. `body`:
// (Call&, A) -> Task<Reply>.
template <class Read, class Body>
Command task(std::string name, Read read, Body body) {
  return {std::move(name), RunMode::task, {},
          [read = std::move(read), body = std::move(body)](Call& call) -> Task<shell::Answer> {
            auto args = read(call);
            if (!args) co_return shell::Answer::error(args.error());
            Reply reply = co_await body(call, std::move(*args));
            co_return to_answer(reply);
          }};
}

// The whole table, in no particular order.
const std::vector<Command>& command_table();

}  // namespace vesk::app
