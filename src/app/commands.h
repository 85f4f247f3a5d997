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
#include "platform/shell/command_rows.h"
#include "platform/shell/shell.h"

namespace vesk::app {

// Answers whether `name` is a registered command; when it is, `respond` gets its answer
// (before this returns for a command answered at once, later for one run as a task).
bool dispatch_command(shell::App& app, const std::string& name, const std::string& args_json,
                      const std::string& window, shell::Responder respond);

// The rows and readers are the shell's; the application's commands name them as their own.
using shell::at_once;
using shell::Call;
using shell::Command;
using shell::no_args;
using shell::NoArgs;
using shell::Reply;
using shell::RunMode;
using shell::task;
using shell::to_answer;
using shell::Args;
using shell::Fields;
using shell::TypedArgs;
using shell::invalid_type_reason;
using shell::missing_key_reason;
using shell::read_count;
using shell::read_flag;
using shell::read_integers;
using shell::read_number;
using shell::read_optional_text;
using shell::read_text;
using shell::read_texts;
using shell::typed_count;
using shell::typed_text;

// The whole table, in no particular order.
const std::vector<Command>& command_table();

}  // namespace vesk::app
