/*
 * Builds the table that lets pages drive the quit policy. Each row joins a command name to an
 * argument reader and a body that hands over to the policy's own functions, so no decision is
 * taken here.
 */
#include "src/app/quit_commands.h"

#include "src/app/quit.h"

namespace vesk::app {
namespace {

// The returned reader keeps only the pointer, so the key must outlive the table; string literals
// do.
auto flag_arg(const char* key) {
  return [key](const Call& c) -> Result<bool> { return c.args.flag(key); };
}

}  // namespace

std::vector<Command> quit_commands() {
  std::vector<Command> rows;
  // The policy's true or false is dropped: the page gets null even when the quit was refused.
  rows.push_back(at_once("request_quit", no_args, [](Call& c, NoArgs) -> Reply {
    perform_app_action(c.app, AppAction::Quit);
    return ordered_json(nullptr);
  }));
  rows.push_back(at_once("request_restart", no_args, [](Call& c, NoArgs) -> Reply {
    VESK_TRY(request_restart(c.app));
    return ordered_json(nullptr);
  }));
  // Here the page does learn the outcome: false means no install was announced.
  rows.push_back(at_once("request_update_install", no_args, [](Call& c, NoArgs) -> Reply {
    return ordered_json(perform_app_action(c.app, AppAction::InstallNow));
  }));
  rows.push_back(task("request_idle_install", [](const Call& c) { return c.args.text("version"); },
                      [](Call& c, std::string version) -> Task<Reply> {
                        co_return ordered_json(perform_app_action(c.app, AppAction::InstallWhenIdle, version));
                      }));
  rows.push_back(at_once("set_update_armed", flag_arg("armed"), [](Call& c, bool armed) -> Reply {
    set_update_armed(c.app, armed);
    return ordered_json(nullptr);
  }));
  rows.push_back(at_once("update_install_running", flag_arg("running"), [](Call& c, bool running) -> Reply {
    update_install_running(c.app, running);
    return ordered_json(nullptr);
  }));
  rows.push_back(at_once("set_handover", flag_arg("open"), [](Call& c, bool open) -> Reply {
    set_handover_time(c.app, open);
    return ordered_json(nullptr);
  }));
  return rows;
}

}  // namespace vesk::app
