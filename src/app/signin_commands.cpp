/*
 * Serves the three account commands in the same steps: a reader turns the page's arguments into a
 * struct, the body collects the application's ports and awaits the sign-in code, and the result or
 * its error becomes the reply. Only a sign-in answers with its own JSON; the other two return a
 * query.
 */
#include "src/app/signin_commands.h"

#include <initializer_list>
#include <memory>
#include <utility>

#include "platform/shell/plugins.h"
#include "src/app/main_window.h"

namespace vesk::app {
namespace {

// Reads each key's text into its place; the first that cannot be read refuses the call.
Status read_texts(const Call& c, std::initializer_list<std::pair<const char*, std::string*>> into) {
  // Keys are read in list order and reading stops at the first error, so earlier targets may
  // already be filled; the callers then drop the whole struct.
  for (const auto& [key, out] : into) {
    auto value = c.args.text(key);
    if (!value) return std::move(value).take_error();
    *out = std::move(*value);
  }
  return {};
}

// Works as above, but a target may end up empty without refusing the call.
Status read_optional_texts(const Call& c,
                           std::initializer_list<std::pair<const char*, std::optional<std::string>*>> into) {
  for (const auto& [key, out] : into) {
    auto value = c.args.optional_text(key);
    if (!value) return std::move(value).take_error();
    *out = std::move(*value);
  }
  return {};
}

Result<signin::SignInArgs> sign_in_args(const Call& c) {
  signin::SignInArgs a;
  VESK_TRY(read_texts(c, {{"apiBase", &a.api_base}, {"deviceName", &a.device_name}, {"provider", &a.provider}}));
  return a;
}

// A `link` key a page sends is not read.
Result<signin::LinkArgs> link_args(const Call& c) {
  signin::LinkArgs a;
  VESK_TRY(read_texts(c, {{"apiBase", &a.api_base}, {"token", &a.token}, {"provider", &a.provider}}));
  return a;
}

Result<signin::CalendarArgs> calendar_args(const Call& c) {
  signin::CalendarArgs a;
  VESK_TRY(read_texts(c, {{"apiBase", &a.api_base}, {"token", &a.token}, {"provider", &a.provider}}));
  // Read after the required texts, so an error in one of those is the one reported.
  VESK_TRY(read_optional_texts(c, {{"hint", &a.hint}, {"purpose", &a.purpose}, {"want", &a.want}}));
  return a;
}

// Wraps the text for the page: "a=1" becomes {"query": "a=1"}.
ordered_json door_answer(std::string query) {
  ordered_json out = ordered_json::object();
  out["query"] = std::move(query);
  return out;
}

Task<Reply> run_sign_in(Call& call, signin::SignInArgs args) {
  // The ports are a local of the coroutine, so they stay alive across the wait below.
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

// Gathers the ports afresh for each call, so settings registered since the last one are picked up.
// The result points into the application and must not outlive it.
signin::HandOffPorts hand_off_ports(shell::App& app) {
  signin::HandOffPorts ports;
  ports.runtime = &app.state<Runtime>();
  std::shared_ptr<platform::Opener> opener;
  if (auto* slot = app.extension<shell::OpenerSlot>()) opener = slot->opener;
  // The function shares ownership of the opener, which keeps it alive while a hand-off waits.
  // Without an opener, open_url stays as the ports' default left it.
  if (opener)
    ports.open_url = [opener](const std::string& url) { return opener->open(url); };
  ports.show_main_window = [&app] { show_main_window(app); };
  // Settings that nobody registered keep the defaults of the ports.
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
