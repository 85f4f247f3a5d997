/*
 * Runs the browser hand-offs from start to result: signing in, adding a sign-in identity, and
 * connecting a calendar or mailbox. A hand-off first takes a ticket on its slot, then binds a
 * local listener, opens the browser and waits for the return; the port must be known before the
 * browser's address or the server's request can be made. Signing in trades the returned code for a
 * token and then reads the account, while the other hand-offs ask the server for the address to
 * open and give back the raw query. Requests and the browser opener run on the blocking pool, and
 * the coroutines wait for them. Failures travel as text, some with a machine-readable part before
 * a "|".
 */
#include "src/signin/hand_offs.h"

#include <memory>
#include <vector>

#include "common/outside_request.h"
#include "src/signin/pkce.h"

namespace vesk::signin {
namespace {

// Stands between the failure text and the raw query when sign_in returns both in one string.
constexpr char kUnitSeparator = '\x1f';

// What one request on the blocking pool came to. Built to be awaited: every field has a default.
struct Sent {
  // `answered` covers error statuses too, so callers still check the status. `failure` has meaning
  // only for the other two kinds, `answer` only for this one.
  enum class Kind { answered, not_built, not_sent } kind = Kind::answered;
  HttpFailure failure;
  HttpAnswer answer;
};

// One client per hand-off, used only on the blocking pool, one request at a time.
struct Client {
  // Empty until the first send builds it; a later send in the same hand-off uses it again.
  std::optional<AccountClient> curl;
};

// Runs on a pool thread. A failed build leaves the client empty, so another call with it would try
// to build again.
Sent send(Client& client, const AccountHttpSettings& settings, const std::string& method, const std::string& url,
          const std::vector<std::string>& headers, const std::string& body) {
  Sent out;
  if (!client.curl) {
    auto built = AccountClient::build(settings);
    if (!built) {
      out.kind = Sent::Kind::not_built;
      out.failure = built.failure();
      return out;
    }
    client.curl.emplace(std::move(built).value());
  }
  auto answer = client.curl->perform(method, url, headers, body);
  if (!answer) {
    out.kind = Sent::Kind::not_sent;
    out.failure = answer.failure();
    return out;
  }
  out.answer = std::move(answer).value();
  return out;
}

// A request as the blocking pool sends it.
struct Outgoing {
  std::string method;
  std::string url;
  std::vector<std::string> headers;
  std::string body;
};

Task<Sent> send_blocking(const HandOffPorts& ports, const std::shared_ptr<Client>& client, const Outgoing& out) {
  // The job holds its own copies and a share of the client, because it runs on another thread and
  // must not depend on references into the coroutine's frame.
  auto job = [client, settings = ports.http, method = out.method, url = out.url, headers = out.headers,
              body = out.body] {
    return send(*client, settings, method, url, headers, body);
  };
  co_return co_await ports.runtime->blocking(std::move(job));
}

// "" when the browser was handed the address, else the opener's words.
Task<std::string> open_blocking(const HandOffPorts& ports, const std::string& url) {
  auto job = [open = ports.open_url, url]() -> std::string {
    if (!open) return "no browser opener is installed";
    Status opened = open(url);
    // An empty string means success to the callers, so an error without words gets some here;
    // otherwise a failed opener would pass for an opened browser.
    return opened ? std::string() : (opened.error().empty() ? std::string("the opener failed") : opened.error());
  };
  co_return co_await ports.runtime->blocking(std::move(job));
}

// "access_denied" and "not allowed" give "access_denied|not allowed". A missing or empty code
// leaves the message alone, with no leading "|".
std::string joined(const std::optional<std::string>& code, const std::string& message) {
  if (code && !code->empty()) return *code + "|" + message;
  return message;
}

// `missing` means the return had no state at all; otherwise it had one that differs from the state
// sent out. For "link" and false the text is "stale-return|door=link state=other".
std::string stale_return(std::string_view door, bool missing) {
  return "stale-return|door=" + std::string(door) + " state=" + (missing ? "missing" : "other");
}

// Walks the pieces between "&" signs so that only a key at the start of a piece counts:
// "a=1&join=x" matches, "rejoin=x" does not. An empty query or a trailing "&" yields an empty
// piece and ends in false.
bool offers_join(std::string_view query) {
  size_t at = 0;
  for (;;) {
    size_t end = query.find('&', at);
    std::string_view piece = query.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (piece.starts_with("join=")) return true;
    if (end == std::string_view::npos) return false;
    at = end + 1;
  }
}

// A key that holds null, a number or anything else but a string counts as absent, so callers never
// meet a type error from it.
std::optional<std::string> text_key(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Exceptions are off: malformed text gives a discarded value, which is not an object, so the
// callers' is_object() checks cover bad JSON as well.
json parsed(const std::string& text) { return json::parse(text, nullptr, false); }

// The token answer's refusal in the OAuth error form, or the body's first 200 characters.
std::string token_refusal(const std::string& body) {
  json j = parsed(body);
  if (j.is_object()) {
    std::optional<std::string> error = text_key(j, "error");
    std::optional<std::string> description = text_key(j, "error_description");
    // With only "error" present it fills both halves, as in "invalid_grant|invalid_grant"; with
    // only a description, that stands alone.
    if (error || description) return joined(error, description ? *description : *error);
  }
  return first_characters(body, 200);
}

HttpFailure not_https() {
  HttpFailure f;
  f.building = true;
  f.code = CURLE_OK;  // nothing of curl's failed: the request was refused here
  f.detail = "the account server is not an https address";
  return f;
}

void show(const HandOffPorts& ports) {
  if (ports.show_main_window) ports.show_main_window();
}

}  // namespace

ordered_json signed_in_json(const SignedIn& s) {
  ordered_json out = ordered_json::object();
  out["token"] = s.token;
  out["user"] = ordered_json(s.user);
  out["adopted"] = s.adopted;
  return out;
}

// Built on the first call and kept for the process's life, so the reference stays valid while
// await_callback is suspended.
const CallbackPages& sign_in_pages() {
  static const CallbackPages pages = callback_pages("Vesk is finishing signing you in. You can close this tab.",
                                                    "Signing in did not work. Vesk says why — you can close this tab.");
  return pages;
}

// `ports` and `args` are held by reference across every suspension, so the caller must keep both
// alive until the task ends.
Task<Result<SignedIn>> sign_in(const HandOffPorts& ports, const SignInArgs& args) {
  const std::string base = trimmed_base(args.api_base);
  // The browser is sent to this server and the token comes back from it: refused before the
  // browser is opened, in the words the token request would have failed with.
  if (!is_sendable_address(base)) co_return fail("could not reach the server: " + describe_http_error(not_https()));
  HandOffSlot& slot = sign_in_slot();
  // Taken before binding, so an older sign-in is told to give up first. It resumes later on its
  // own executor and may still hold its port when the bind below runs; the next port in the list
  // then serves.
  const HandOffTicket ticket = start_hand_off(slot);
  auto bound = bind_callback_listener(co_await asio::this_coro::executor, ports.callback);
  if (!bound) co_return fail(bound.error());
  CallbackListener listener = std::move(bound).value();
  // Kept for two uses: the authorize address and the token request must name the same redirect
  // address, or an OAuth server refuses the code.
  const std::string redirect = callback_address(listener.port());
  // Made anew for each attempt. The state ties the browser's return to this attempt, and the
  // verifier shows the token request comes from whoever started it.
  const Pkce pkce = make_pkce();

  const std::string address = authorize_address(base, redirect, pkce, args.provider);
  // The listener is already bound here, so a browser that returns very quickly still finds the
  // port taken by this hand-off.
  std::string refused = co_await open_blocking(ports, address);
  if (!refused.empty()) {
    listener.close();
    co_return fail("could not open a browser to sign in: " + refused);
  }

  // A newer sign-in begun while the opener ran is not missed: with ticket generation 3 and the
  // counter at 4, the wait ends as soon as it starts.
  auto back = co_await await_callback(listener, sign_in_pages(), kSignInTimeout, ticket, ports.callback);
  if (!back) co_return fail(back.error());
  // Reached on any return, refusals included, so the user sees the outcome in the window; a
  // timeout or a superseded wait leaves the window as it was.
  show(ports);
  const CallbackReturn& ret = *back;

  // A refusal is reported before the state is checked, so its words are not hidden behind a
  // stale-return error. The raw query is added only when the state matches and it holds a join
  // offer.
  if (ret.message) {
    std::string text = joined(ret.error, *ret.message);
    if (ret.state && *ret.state == pkce.state && offers_join(ret.query)) text += kUnitSeparator + ret.query;
    co_return fail(std::move(text));
  }
  if (!ret.state) co_return fail(stale_return("sign-in", true));
  // The code is not looked at until the state has matched, so a return that belongs to another
  // attempt cannot have its code exchanged here.
  if (*ret.state != pkce.state) co_return fail(stale_return("sign-in", false));
  if (!ret.code) co_return fail("no-auth-code|the sign-in returned no authorization code");

  auto client = std::make_shared<Client>();
  // Values are encoded one by one: a raw "&" in a device name such as "Desk & Lab" would otherwise
  // start a new form field.
  const std::string form = "grant_type=authorization_code&code=" + percent_encode(*ret.code) +
                           "&code_verifier=" + percent_encode(pkce.verifier) + "&client_id=" +
                           percent_encode(kClientId) + "&redirect_uri=" + percent_encode(redirect) +
                           "&device_name=" + percent_encode(args.device_name);
  Outgoing token_request;
  token_request.method = "POST";
  token_request.url = base + "/oauth/token";
  token_request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  token_request.headers.push_back("Accept: application/json");
  token_request.body = form;
  Sent token_sent = co_await send_blocking(ports, client, token_request);
  if (token_sent.kind == Sent::Kind::not_built)
    co_return fail("cannot build an http client: " + describe_http_error(token_sent.failure));
  if (token_sent.kind == Sent::Kind::not_sent)
    co_return fail("could not reach the server: " + describe_http_error(token_sent.failure));
  const HttpAnswer& token_answer = token_sent.answer;
  if (token_answer.status < 200 || token_answer.status > 299) co_return fail(token_refusal(token_answer.text));
  json token_json = parsed(token_answer.text);
  std::optional<std::string> token;
  // A body that is not JSON, or a token that is not a string, leaves `token` empty and ends in the
  // same failure below.
  if (token_json.is_object()) token = text_key(token_json, "access_token");
  if (!token) co_return fail("no-access-token|the server returned no access token");
  // The token goes out in a header line of every later request: it must be able to.
  if (!is_header_value(*token))
    co_return fail("no-access-token|the server returned an access token that cannot be sent");

  Outgoing me_request;
  me_request.method = "GET";
  me_request.url = base + "/v1/me";
  me_request.headers.push_back("Authorization: Bearer " + *token);
  me_request.headers.push_back("Accept: application/json");
  Sent me_sent = co_await send_blocking(ports, client, me_request);
  // The token request has already built the client, so what arrives here in practice is a request
  // that could not be sent.
  if (me_sent.kind != Sent::Kind::answered)
    co_return fail("signed in, but could not read the account: " + describe_http_error(me_sent.failure));
  const HttpAnswer& me = me_sent.answer;
  if (me.status < 200 || me.status > 299)
    co_return fail("no-identity|signed in, but the server would not say who: " + status_words(me.status));
  // Unreadable text is turned into the same discarded value that bad JSON gives, so one branch
  // handles both and only the detail differs.
  json account = me.readable ? parsed(me.text) : json(json::value_t::discarded);
  if (account.is_discarded()) {
    // Nothing failed on the wire; the answer itself could not be read.
    HttpFailure unreadable;
    unreadable.code = CURLE_OK;
    unreadable.detail = me.readable ? "the account answer is not JSON" : "the account answer is not readable text";
    co_return fail("signed in, but could not read the account: " + describe_http_error(unreadable));
  }
  if (!account.is_object() || !account.contains("user")) co_return fail("the server described no user");
  // The ticket is no longer watched once await_callback returns, and two requests have run since.
  // A sign-in started meanwhile has moved the counter on, and this older result is dropped.
  if (!is_current(slot, ticket.generation)) co_return fail(std::string(kSuperseded));
  SignedIn done;
  done.token = std::move(*token);
  done.user = account["user"];
  co_return done;
}

// ---- The doors ----

const Door& link_door() {
  // The path is appended to the server's base and the label completes "could not open a browser to
  // ...". Callers must pass this very object around, because door_pages tells doors apart by
  // address.
  static const Door door{"link", "/v1/identities", "add a way to sign in",
                         "adding a way to sign in timed out — try again", &link_slot};
  return door;
}
const Door& calendar_door() {
  static const Door door{"calendar", "/v1/calendars/connect", "connect a calendar",
                         "connecting the calendar timed out — try again", &calendar_and_mailbox_slot};
  return door;
}
const Door& mailbox_door() {
  // Shares the calendar's slot, so starting either one ends a waiting hand-off of the other, while
  // a waiting link hand-off goes on.
  static const Door door{"mailbox", "/v1/mailbox/connect", "let Vesk send from your mailbox",
                         "connecting your mailbox timed out — try again", &calendar_and_mailbox_slot};
  return door;
}

const CallbackPages& door_pages(const Door& door) {
  static const CallbackPages link = callback_pages("Vesk is adding this way to sign in. You can close this tab.",
                                                   "That way to sign in was not added. You can close this tab.");
  static const CallbackPages calendar =
      callback_pages("Vesk is connecting your calendar. You can close this tab.",
                     "The calendar was not connected. Vesk says why — you can close this tab.");
  // The mailbox door gets the calendar's pages too, as would a copy of the link door, since
  // identity is compared and not content.
  return &door == &link_door() ? link : calendar;
}

const Door& calendar_or_mailbox(const std::optional<std::string>& purpose) {
  // Only the exact word "mailbox" picks the mailbox; an absent purpose or any other word means the
  // calendar.
  return purpose && *purpose == "mailbox" ? mailbox_door() : calendar_door();
}

// Adds the client id and redirect address to the caller's `body`, which stays changed afterwards.
// The browser's return is handed back as it came, a refusal included, so reading it is left to the
// caller.
Task<Result<CallbackReturn>> authorize_door(const HandOffPorts& ports, const std::string& api_base,
                                            const std::string& token, ordered_json& body, const Door& door) {
  const std::string base = trimmed_base(api_base);
  HandOffSlot& slot = door.slot();
  const HandOffTicket ticket = start_hand_off(slot);
  auto bound = bind_callback_listener(co_await asio::this_coro::executor, ports.callback);
  if (!bound) co_return fail(bound.error());
  CallbackListener listener = std::move(bound).value();
  body["client_id"] = kClientId;
  // Can be filled in only now: if 53170 is taken and 53171 is free, the address must carry 53171.
  body["redirect_uri"] = callback_address(listener.port());

  auto client = std::make_shared<Client>();
  Outgoing door_request;
  door_request.method = "POST";
  door_request.url = base + std::string(door.path);
  door_request.headers.push_back("Authorization: Bearer " + token);
  door_request.headers.push_back("Content-Type: application/json");
  door_request.headers.push_back("Accept: application/json");
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw
  // out of the coroutine instead.
  door_request.body = body.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  Sent sent = co_await send_blocking(ports, client, door_request);
  // Every early end below closes the listener with it; the port is free at once.
  if (sent.kind == Sent::Kind::not_built)
    co_return fail("cannot build an http client: " + describe_http_error(sent.failure));
  if (sent.kind == Sent::Kind::not_sent)
    co_return fail("could not reach the server: " + describe_http_error(sent.failure));
  const HttpAnswer& answer = sent.answer;
  json reply = parsed(answer.text);
  if (answer.status < 200 || answer.status > 299) {
    // The server's own error text is passed on unchanged; a body without one, or one that is not
    // JSON, falls back to the status.
    if (reply.is_object())
      if (std::optional<std::string> error = text_key(reply, "error")) co_return fail(std::move(*error));
    co_return fail("the server answered " + status_words(answer.status));
  }
  std::optional<std::string> url;
  if (reply.is_object()) url = text_key(reply, "url");
  if (!url) co_return fail("the server did not say where to go");
  // Checked before the browser opens, so a hand-off overtaken during the request does not put up a
  // tab for a listener about to close.
  if (!is_current(slot, ticket.generation)) co_return fail(std::string(kSuperseded));

  // Only a web page is handed to the opener: no file, no script, nothing it could read as an option.
  if (!is_web_address(*url))
    co_return fail("could not open a browser to " + std::string(door.label) + ": the server's address is not a web page");
  std::string refused = co_await open_blocking(ports, *url);
  if (!refused.empty()) co_return fail("could not open a browser to " + std::string(door.label) + ": " + refused);
  auto back = co_await await_callback(listener, door_pages(door), door.timeout_text, ticket, ports.callback);
  if (!back) co_return fail(back.error());
  show(ports);
  co_return std::move(back).value();
}

Task<Result<std::string>> link_authorize(const HandOffPorts& ports, const LinkArgs& args) {
  // Sent with the request and compared with the one the browser brings back, so a return from
  // another attempt is turned away.
  const std::string state = random_base64url(16);
  ordered_json body = ordered_json::object();
  body["provider"] = args.provider;
  body["state"] = state;
  auto back = co_await authorize_door(ports, args.api_base, args.token, body, link_door());
  if (!back) co_return fail(back.error());
  if (!back->state) co_return fail(stale_return(link_door().name, true));
  if (*back->state != state) co_return fail(stale_return(link_door().name, false));
  // The query goes out undecoded, so a message or error the server put there is still for the
  // caller to find.
  co_return std::move(back->query);
}

Task<Result<std::string>> calendar_authorize(const HandOffPorts& ports, const CalendarArgs& args) {
  ordered_json body = ordered_json::object();
  body["provider"] = args.provider;
  // An absent hint or want is sent as an explicit null, so both keys are present in the request
  // whatever the caller gave.
  body["hint"] = args.hint ? ordered_json(*args.hint) : ordered_json(nullptr);
  body["want"] = args.want ? ordered_json(*args.want) : ordered_json(nullptr);
  // The purpose is not part of the body; it only picks the door, and with it the path, the label
  // and the timeout text.
  auto back = co_await authorize_door(ports, args.api_base, args.token, body, calendar_or_mailbox(args.purpose));
  if (!back) co_return fail(back.error());
  co_return std::move(back->query);
}

}  // namespace vesk::signin
