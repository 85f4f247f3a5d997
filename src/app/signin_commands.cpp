#include "src/app/signin_commands.h"

#include <memory>
#include <utility>

#include "platform/shell/plugins.h"
#include "src/app/main_window.h"

namespace vesk::app {
namespace {

Result<signin::SignInArgs> sign_in_args(const Call& c) {
  signin::SignInArgs a;
  auto base = c.args.text("apiBase");
  if (!base) return std::move(base).take_error();
  auto device = c.args.text("deviceName");
  if (!device) return std::move(device).take_error();
  auto provider = c.args.text("provider");
  if (!provider) return std::move(provider).take_error();
  return signin::SignInArgs{std::move(*base), std::move(*device), std::move(*provider)};
}

// A `link` key a page sends is not read.
Result<signin::LinkArgs> link_args(const Call& c) {
  auto base = c.args.text("apiBase");
  if (!base) return std::move(base).take_error();
  auto token = c.args.text("token");
  if (!token) return std::move(token).take_error();
  auto provider = c.args.text("provider");
  if (!provider) return std::move(provider).take_error();
  return signin::LinkArgs{std::move(*base), std::move(*token), std::move(*provider)};
}

Result<signin::CalendarArgs> calendar_args(const Call& c) {
  auto base = c.args.text("apiBase");
  if (!base) return std::move(base).take_error();
  auto token = c.args.text("token");
  if (!token) return std::move(token).take_error();
  auto provider = c.args.text("provider");
  if (!provider) return std::move(provider).take_error();
  auto hint = c.args.optional_text("hint");
  if (!hint) return std::move(hint).take_error();
  auto purpose = c.args.optional_text("purpose");
  if (!purpose) return std::move(purpose).take_error();
  auto want = c.args.optional_text("want");
  if (!want) return std::move(want).take_error();
  return signin::CalendarArgs{std::move(*base),    std::move(*token),   std::move(*provider),
                              std::move(*hint), std::move(*purpose), std::move(*want)};
}

ordered_json door_answer(std::string query) {
  ordered_json out = ordered_json::object();
  out["query"] = std::move(query);
  return out;
}

Task<Reply> run_sign_in(Call& call, signin::SignInArgs args) {
  const signin::HandOffPorts ports = hand_off_ports(call.app);
  auto signed_in = co_await signin::sign_in(ports, args);
  if (!signed_in) co_return fail(signed_in.error());
  co_return signin::signed_in_json(*signed_in);
}

Task<Reply> run_link(Call& call, signin::LinkArgs args) {
  const signin::HandOffPorts ports = hand_off_ports(call.app);
  auto query = co_await signin::link_authorize(ports, args);
  if (!query) co_return fail(query.error());
  co_return door_answer(std::move(*query));
}

Task<Reply> run_calendar(Call& call, signin::CalendarArgs args) {
  const signin::HandOffPorts ports = hand_off_ports(call.app);
  auto query = co_await signin::calendar_authorize(ports, args);
  if (!query) co_return fail(query.error());
  co_return door_answer(std::move(*query));
}

}  // namespace

signin::HandOffPorts hand_off_ports(shell::App& app) {
  signin::HandOffPorts ports;
  ports.runtime = &app.state<Runtime>();
  std::shared_ptr<platform::Opener> opener;
  if (auto* slot = app.extension<shell::OpenerSlot>()) opener = slot->opener;
  if (opener)
    ports.open_url = [opener](const std::string& url) { return opener->open(url); };
  ports.show_main_window = [&app] { show_main_window(app); };
  if (app.has_state<signin::CallbackSettings>()) ports.callback = app.state<signin::CallbackSettings>();
  if (app.has_state<signin::AccountHttpSettings>()) ports.http = app.state<signin::AccountHttpSettings>();
  return ports;
}

std::vector<Command> signin_commands() {
  std::vector<Command> rows;
  rows.push_back(task("sign_in", sign_in_args, run_sign_in));
  rows.push_back(task("link_authorize", link_args, run_link));
  rows.push_back(task("calendar_authorize", calendar_args, run_calendar));
  return rows;
}

}  // namespace vesk::app
