// The browser hand-offs: the sign-in (an authorization code with a PKCE proof, exchanged for
// an access token and the account it belongs to) and the three doors (another way to sign in,
// a calendar, a mailbox), each of which sends the browser where the account server says and
// hands back the query the browser returned with. Nothing here keeps a token, a code or a state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "common/runtime.h"
#include "src/signin/account_http.h"
#include "src/signin/callback_listener.h"
#include "src/signin/hand_off.h"

namespace vesk::signin {

// What a hand-off needs of the application.
struct HandOffPorts {
  Runtime* runtime = nullptr;  // its blocking pool takes the browser opener and every request
  // Opens an address in the default browser; blocks until the browser was handed it.
  std::function<Status(const std::string& url)> open_url;
  // Brings the main window forward once the browser has come back.
  std::function<void()> show_main_window;
  CallbackSettings callback;
  AccountHttpSettings http;
};

struct SignInArgs {
  std::string api_base;
  std::string device_name;
  std::string provider;
};

struct SignedIn {
  std::string token;
  json user;  // as the server sent it, null included
  int32_t adopted = 0;
};

ordered_json signed_in_json(const SignedIn& s);

inline constexpr std::string_view kSignInTimeout = "signing in timed out — try again";

// The coroutines below take their arguments by reference: callers pass named objects that
// outlive the await (GCC 12 destroys a temporary handed to a coroutine twice).
Task<Result<SignedIn>> sign_in(const HandOffPorts& ports, const SignInArgs& args);

struct Door {
  std::string_view name;  // in stale-return texts
  std::string_view path;  // under the account server's base
  std::string_view label;
  std::string_view timeout_text;
  HandOffSlot& (*slot)();
};
const Door& link_door();
const Door& calendar_door();
const Door& mailbox_door();
// The browser pages of a door; the mailbox shows the calendar's.
const CallbackPages& door_pages(const Door& door);
const CallbackPages& sign_in_pages();

// Asks the server where the browser must go, sends it there and waits for its return. `body`
// gains the client id and the redirect address.
Task<Result<CallbackReturn>> authorize_door(const HandOffPorts& ports, const std::string& api_base,
                                            const std::string& token, ordered_json& body, const Door& door);

struct LinkArgs {
  std::string api_base;
  std::string token;
  std::string provider;
};

struct CalendarArgs {
  std::string api_base;
  std::string token;
  std::string provider;
  std::optional<std::string> hint;
  std::optional<std::string> purpose;
  std::optional<std::string> want;
};

// The mailbox door for `purpose` "mailbox" exactly, else the calendar's.
const Door& calendar_or_mailbox(const std::optional<std::string>& purpose);

// Each answers the query the browser brought back, as sent.
Task<Result<std::string>> link_authorize(const HandOffPorts& ports, const LinkArgs& args);
Task<Result<std::string>> calendar_authorize(const HandOffPorts& ports, const CalendarArgs& args);

}  // namespace vesk::signin
