/*
 * Gathers the commands of several areas into one table and runs them by name. The table is made on
 * first use, starting with the few rows defined here, and an index by name is then built over it
 * once. A dispatch looks the name up and either runs the row directly, answering before it
 * returns, or hands it to spawn_command with the responder. Neither static changes once built, so
 * later lookups share them without a lock.
 */
#include "src/app/commands.h"

#include <cassert>
#include <string_view>
#include <unordered_map>

#include "src/app/early.h"
#include "src/app/import_commands.h"
#include "src/app/quit_commands.h"
#include "src/app/shell_commands.h"
#include "src/app/signin_commands.h"
#include "src/app/transfer_commands.h"
#include "src/dictate/commands.h"
#include "src/dictate/mic_commands.h"
#include "src/dictation/commands.h"
#include "src/dictation/deliver.h"
#include "src/dictation/listing_commands.h"
#include "src/dictation/screen_commands.h"
#include "src/dictation/save_commands.h"
#include "src/windows/call_card.h"
#include "src/windows/notify.h"
#include "src/windows/permission_helper.h"
#include "src/windows/pill.h"
#include "src/windows/pill_actions.h"

namespace vesk::app {
namespace {

// The commands that have no body elsewhere.
std::vector<Command> own_commands() {
  std::vector<Command> rows;
  rows.push_back(at_once(
      "early_take", [](const Call& c) { return c.args.text("event"); },
      [](Call& c, std::string event) -> Reply {
        // Starting from an array makes an event with nothing held answer [] rather than null.
        ordered_json held = ordered_json::array();
        for (std::string& payload : early_take(c.app, event)) held.push_back(std::move(payload));
        return held;
      }));
  // These two change nothing and answer null, whatever they are sent.
  rows.push_back(at_once("update_blocked", no_args, [](Call&, NoArgs) -> Reply { return ordered_json(nullptr); }));
  rows.push_back(at_once("bundle_replaced", no_args, [](Call&, NoArgs) -> Reply { return ordered_json(nullptr); }));
  rows.push_back(dictate::wake_set_command());
  return rows;
}

using Index = std::unordered_map<std::string_view, const Command*>;

// Keys and pointers refer to the table's own rows, so that vector must not change after it is
// built. Its construction finishes inside this one, which also means it is destroyed later than
// the index.
const Index& index() {
  static const Index by_name = [] {
    Index out;
    for (const Command& c : command_table()) {
      // The first row keeps a repeated name: with asserts off, emplace leaves it in place and the
      // later row is never dispatched.
      [[maybe_unused]] bool fresh = out.emplace(c.name, &c).second;
      assert(fresh && "a command name is registered twice");
    }
    return out;
  }();
  return by_name;
}

}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = [] {
    std::vector<Command> rows = own_commands();
    for (Command& c : shell_commands()) rows.push_back(std::move(c));
    for (Command& c : quit_commands()) rows.push_back(std::move(c));
    for (Command& c : dictate::mic_commands()) rows.push_back(std::move(c));
    for (Command& c : dictate::dictate_commands()) rows.push_back(std::move(c));
    for (Command& c : dictation::history_commands()) rows.push_back(std::move(c));
    for (Command& c : dictation::listing_commands()) rows.push_back(std::move(c));
    for (Command& c : dictation::screen_commands()) rows.push_back(std::move(c));
    for (Command& c : signin_commands()) rows.push_back(std::move(c));
    for (Command& c : transfer_commands()) rows.push_back(std::move(c));
    for (Command& c : import_commands()) rows.push_back(std::move(c));
    for (Command& c : windows::pill_commands()) rows.push_back(std::move(c));
    for (Command& c : dictation::delivery_commands()) rows.push_back(std::move(c));
    for (Command& c : windows::pill_action_commands()) rows.push_back(std::move(c));
    for (Command& c : windows::card_commands()) rows.push_back(std::move(c));
    for (Command& c : windows::helper_commands()) rows.push_back(std::move(c));
    for (Command& c : windows::notice_commands()) rows.push_back(std::move(c));
    for (Command& c : dictation::save_commands()) rows.push_back(std::move(c));
    return rows;
  }();
  return table;
}

bool dispatch_command(shell::App& app, const std::string& name, const std::string& args_json,
                      const std::string& window, shell::Responder respond) {
  // Exact bytes only: no case folding, no trimming, no prefixes.
  auto found = index().find(name);
  // An unknown name returns false with the responder uncalled; true means only that the name was
  // found, not that the command succeeded.
  if (found == index().end()) return false;
  const Command& command = *found->second;
  if (command.mode == RunMode::at_once) {
    Call call{app, window, Args(name, args_json)};
    respond(command.run(call));
    return true;
  }
  // The row lives in a static table, so the reference stays good even if the work outlasts this
  // call; the responder is moved away and must not be used here again.
  shell::spawn_command(command, app, window, args_json, std::move(respond));
  return true;
}

}  // namespace vesk::app
