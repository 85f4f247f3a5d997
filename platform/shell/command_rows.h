// The rows of a command table: how a command runs (answered at once, or as a task on the
// async run time), its argument reader and its body. The application's table and the capture
// plugin's are made of these, so both read their arguments with the same strict readers and
// answer the same way.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "platform/shell/args.h"
#include "platform/shell/shell.h"

namespace vesk::shell {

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

// Runs a task row as a detached task on the application's run time; `respond` gets its one
// answer when it ends. Without a run time the answer says so at once.
void spawn_command(const Command& command, shell::App& app, const std::string& window, const std::string& args_json,
                   shell::Responder respond);

}  // namespace vesk::shell
