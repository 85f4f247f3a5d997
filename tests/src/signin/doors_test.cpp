// The account doors against the fake account server: which door a purpose picks, the bodies
// sent, every failure text, the returns handed back as sent, and the shared slot.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/signin/hand_offs.h"
#include "tests/src/signin/hand_off_flow.h"

namespace vesk::signin {
namespace {

using namespace testing;
using Fault = FakeAccountServer::Fault;
using Route = FakeAccountServer::Route;
using Return = FakeAccountServer::AuthorizeReturn;

// Runs the calendar, mailbox and link hand-offs from end to end. A door request goes to the fake
// server, the address it answers with goes to `open_url`, and the played browser follows the
// redirects back to the listener, whose query becomes the result. Calendar and mailbox hand that
// query back unjudged, while a link first checks its state. Tests steer a run through the
// fixture's opener text, browser switch and callback settings; these stay as set, so a test that
// goes on must put them back.
constexpr const char* kToken = "page-token";

class Doors : public HandOffFlow {
 protected:
  // The server has to know the token before the first door request, which carries it as a bearer
  // token.
  Doors() { server_.add_token(kToken); }
  CalendarArgs calendar(std::optional<std::string> purpose = std::nullopt) {
    // The order is address, token, provider, hint, purpose, want; hint and want stay empty here.
    return CalendarArgs{base(), kToken, "google", std::nullopt, std::move(purpose), std::nullopt};
  }
  LinkArgs link() { return LinkArgs{base(), kToken, "apple"}; }
  // The body of the last door request.
  json last_body() {
    // Goes through the whole log, so the last door request wins and the browser's own requests are
    // passed over. Parsing does not throw: a body that is not JSON becomes a discarded value. With
    // no door request in the log, the earlier `body_` is returned.
    for (const auto& r : server_.requests())
      if (r.route == Route::identities || r.route == Route::calendars_connect || r.route == Route::mailbox_connect)
        body_ = json::parse(r.body.bytes.value_or(""), nullptr, false);
    return body_;
  }
  json body_;
};

TEST_F(Doors, ThePurposePicksTheDoor) {
  struct Row {
    const char* name;
    std::optional<std::string> purpose;
    std::string path, label, timeout;
  };
  // Only the exact word `mailbox` picks the mailbox door; `Mailbox` with a capital goes to the
  // calendar door, as a missing purpose does.
  const std::vector<Row> rows = {
      {"mailbox", "mailbox", "/v1/mailbox/connect", "let Vesk send from your mailbox",
       "connecting your mailbox timed out — try again"},
      {"Mailbox", "Mailbox", "/v1/calendars/connect", "connect a calendar", "connecting the calendar timed out — try again"},
      {"null or absent", std::nullopt, "/v1/calendars/connect", "connect a calendar",
       "connecting the calendar timed out — try again"},
  };
  // Each row runs twice, because the label shows only when the browser cannot be opened and the
  // time-out text only when nobody returns.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fail_opener("no handler");
    const CalendarArgs args = calendar(row.purpose);
    auto out = calendar_now(args);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "could not open a browser to " + row.label + ": no handler");
    // The opener failed, so no browser added requests and the last one logged is the door request.
    EXPECT_EQ(server_.requests().back().path, row.path);
    // The purpose chooses the path and is not sent along.
    EXPECT_FALSE(last_body().contains("purpose"));

    // An empty text makes the opener succeed again. The browser then stays away, so the short
    // deadline is what ends the call.
    fail_opener("");
    browser_stays_away();
    ports_.callback.deadline = std::chrono::milliseconds(150);
    out = calendar_now(args);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), row.timeout);
    // Puts back the usual deadline; without it the next row would keep 150 milliseconds.
    ports_.callback = any_port();
    browser_comes_back();
  }
  // The window is shown for a return, and none came in any row.
  EXPECT_EQ(shown_, 0);
}

TEST_F(Doors, TheCalendarBodyHasNullsAndNoState) {
  const CalendarArgs args = calendar();
  auto out = calendar_now(args);
  ASSERT_TRUE(out) << out.error();
  const json body = last_body();
  EXPECT_EQ(body["provider"], "google");
  // `contains` comes first because reading a missing key from a const JSON object is not allowed.
  // Together the two checks tell a null that was sent from a key that was left out.
  EXPECT_TRUE(body.contains("hint") && body["hint"].is_null());
  EXPECT_TRUE(body.contains("want") && body["want"].is_null());
  EXPECT_FALSE(body.contains("state"));
  EXPECT_EQ(body["client_id"], "vesk-desktop");
  EXPECT_TRUE(body["redirect_uri"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_TRUE(body["redirect_uri"].get<std::string>().ends_with("/callback"));
  // The calendar sent no state, so the server has none to give back and the query is the code
  // alone.
  EXPECT_EQ(*out, "code=door-code-1");
  // The first request logged is the door's; the browser's come after it.
  EXPECT_EQ(server_.requests().front().header("authorization"), std::string("Bearer ") + kToken);

  const CalendarArgs given{base(), kToken, "microsoft", "ann@example.com", "mailbox", "send"};
  ASSERT_TRUE(calendar_now(given));
  EXPECT_EQ(last_body()["hint"], "ann@example.com");
  EXPECT_EQ(last_body()["want"], "send");
  EXPECT_EQ(shown_, 2);
}

TEST_F(Doors, ACalendarReturnIsHandedBackWhateverItHolds) {
  // No code and one extra piece, so the browser brings back exactly `error=access_denied`. For a
  // calendar this still counts as an answer, not a failure.
  server_.set_authorize_return({Return::State::same, false, "error=access_denied"});
  const CalendarArgs args = calendar();
  auto out = calendar_now(args);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "error=access_denied");
  // The mailbox shows the calendar's failed page too.
  const CalendarArgs mailbox = calendar("mailbox");
  out = calendar_now(mailbox);
  ASSERT_TRUE(out) << out.error();
  // `pages()` joins the browser's threads first, so both loads are complete before they are
  // counted.
  const auto pages = browser_.pages();
  ASSERT_EQ(pages.size(), 2u);
  for (const std::string& page : pages)
    EXPECT_NE(page.find("The calendar was not connected. Vesk says why — you can close this tab."), std::string::npos)
        << page;
  // Back to the default return, which carries a code, so the next page is the one for success.
  server_.set_authorize_return({});
  ASSERT_TRUE(calendar_now(mailbox));
  EXPECT_NE(browser_.pages().back().find("Vesk is connecting your calendar. You can close this tab."), std::string::npos);
  EXPECT_EQ(shown_, 3);
}

TEST_F(Doors, ALinkReturnMustCarryItsState) {
  struct Row {
    const char* name;
    Return how;
    std::string failure;  // "" for an answer
  };
  // The state alone decides: with the right one even `error=taken` is handed back as an answer,
  // and without it a good code is refused.
  const std::vector<Row> rows = {
      {"no state", {Return::State::missing, true, ""}, "stale-return|door=link state=missing"},
      {"another state", {Return::State::other, true, ""}, "stale-return|door=link state=other"},
      {"the state and an error", {Return::State::same, false, "error=taken&link_error=taken"}, ""},
      {"the state and a code", {}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.set_authorize_return(row.how);
    const LinkArgs args = link();
    auto out = link_now(args);
    // Read after each call, because every link sends a state of its own that the expected query
    // must repeat.
    const std::string state = last_body()["state"];
    EXPECT_EQ(state.size(), 22u);
    if (!row.failure.empty()) {
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error(), row.failure);
      continue;
    }
    ASSERT_TRUE(out) << out.error();
    // A link makes two requests, the door's and the browser's, so half the log is the number of
    // links so far. In the fourth row that is 8 / 2 = 4, which gives `code=door-code-4&` before
    // the state.
    const std::string code = row.how.code ? "code=door-code-" + std::to_string(server_.requests().size() / 2) + "&" : "";
    EXPECT_EQ(*out, code + "state=" + state + (row.how.extra.empty() ? "" : "&" + row.how.extra));
  }
  // The two refused returns count too: the window is shown although the call fails.
  EXPECT_EQ(shown_, 4);
  for (const std::string& page : browser_.pages())
    EXPECT_TRUE(page.find("That way to sign in was not added. You can close this tab.") != std::string::npos ||
                page.find("Vesk is adding this way to sign in. You can close this tab.") != std::string::npos)
        << page;
}

struct FailureRow {
  const char* name;
  // Spoils one thing before the call, either in the row's server or in the ports.
  std::function<void(FakeAccountServer&, HandOffPorts&)> script;
  std::string failure;
  bool opened = false;  // the browser was sent somewhere
};

TEST_F(Doors, EveryFailureHasItsText) {
  auto fault = [](Fault f) {
    // `f` is captured by value, since the returned function runs long after `fault` has ended.
    return [f](FakeAccountServer& s, HandOffPorts&) { s.script({Route::any, {}, {}, {}, 0}, f); };
  };
  Fault html = Fault::refuse(500, "<html><body>oops</body></html>");
  html.content_type = "text/html";
  // The rows follow the order of a hand-off: building the client, the server's answer, the address
  // in it, opening the browser, waiting for the return. The server's own error text is passed on
  // only when it is a string; otherwise the status is named.
  const std::vector<FailureRow> rows = {
      {"the client cannot be built", [](FakeAccountServer&, HandOffPorts& p) { p.http.trusted_pem = "nothing"; },
       "cannot build an http client: could not be built: the trusted certificates hold no certificate: "
       "Problem with the SSL CA cert (path? access rights?)"},
      {"no answer", fault(Fault::lose_answer()),
       "could not reach the server: no answer: Empty reply from server: Server returned nothing (no headers, no data)"},
      {"a JSON error, unchanged", fault(Fault::refuse(401, R"({"error":"token expired"})")), "token expired"},
      {"a refusal in HTML", fault(html), "the server answered 500 Internal Server Error"},
      {"a refusal whose error is no text", fault(Fault::refuse(403, R"({"error":{"why":1}})")),
       "the server answered 403 Forbidden"},
      {"a refusal with an unknown status", fault(Fault::refuse(470, "")), "the server answered <unknown status code>"},
      {"no url", fault(Fault::refuse(200, R"({"where":"x"})")), "the server did not say where to go"},
      {"a url that is no text", fault(Fault::refuse(200, R"({"url":7})")), "the server did not say where to go"},
      {"an answer that is not JSON", fault(Fault::refuse(200, "url")), "the server did not say where to go"},
      {"the browser cannot be opened",
       [this](FakeAccountServer&, HandOffPorts&) { fail_opener("xdg-open ended with 3"); },
       "could not open a browser to add a way to sign in: xdg-open ended with 3", true},
      {"no return in time",
       [this](FakeAccountServer&, HandOffPorts& p) {
         browser_stays_away();
         p.callback.deadline = std::chrono::milliseconds(150);
       },
       "adding a way to sign in timed out — try again", true},
  };
  // Scripts change the ports, so each row starts again from this copy.
  const HandOffPorts usual = ports_;
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A server for each row, so a scripted fault cannot reach the next one.
    FakeAccountServer fresh;
    fresh.add_token(kToken);
    ports_ = usual;
    fail_opener("");
    browser_comes_back();
    // The log of opened addresses grows over the whole test, so the row's share is a difference.
    // The opener logs an address before it fails, which is why the failed opening counts as one.
    const size_t opened_before = opened().size();
    row.script(fresh, ports_);
    const LinkArgs args{fresh.origin(), kToken, "apple"};
    auto out = link_now(args);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), row.failure);
    EXPECT_EQ(opened().size() - opened_before, row.opened ? 1u : 0u);
  }
  EXPECT_EQ(shown_, 0);

  asio::io_context io;
  tcp::acceptor held(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  ports_ = usual;
  // The only port on the list is held by the test, so binding cannot succeed.
  ports_.callback.ports = {held.local_endpoint().port()};
  const CalendarArgs args = calendar();
  auto out = calendar_now(args);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Vesk could not open a port to finish (tried " + std::to_string(held.local_endpoint().port()) +
                             "). Another copy of Vesk may already be waiting.");
}

TEST_F(Doors, ACalendarCallEndsAWaitingMailboxCall) {
  browser_stays_away();
  std::promise<Result<std::string>> first_done;
  auto first = first_done.get_future();
  const CalendarArgs mailbox = calendar("mailbox");
  // The closure has a name because the coroutine reads its captures through it; a temporary would
  // be gone while the coroutine still runs.
  auto job = [&]() -> Task<> { first_done.set_value(co_await calendar_authorize(ports_, mailbox)); };
  rt_.spawn(job());
  // Makes sure the mailbox call has already sent its browser off. Only then may the browser come
  // back, or it could finish this call instead of the next.
  ASSERT_TRUE(wait_opened(1));
  browser_comes_back();
  const CalendarArgs cal = calendar();
  auto second = calendar_now(cal);
  ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
  auto one = first.get();
  ASSERT_FALSE(one);
  // Calendar and mailbox share a slot, so the newer call ends the older although their doors
  // differ.
  EXPECT_EQ(one.error(), "canceled|why=superseded");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(shown_, 1);
}

TEST_F(Doors, ANewerLinkBeforeTheBrowserOpensEndsTheOlder) {
  // Holds the answer back for half a second, which leaves time to start the second link before the
  // first has an address to open.
  server_.script({Route::identities, {}, {}, {}, 1}, Fault::delay(std::chrono::milliseconds(500)));
  std::promise<Result<std::string>> first_done;
  auto first = first_done.get_future();
  const LinkArgs args = link();
  auto job = [&]() -> Task<> { first_done.set_value(co_await link_authorize(ports_, args)); };
  rt_.spawn(job());
  // Without this wait the second link could start first and become the older one.
  ASSERT_TRUE(server_.wait_for_requests(1, kLimit));  // the first's door request is held back
  auto second = link_now(args);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
  auto one = first.get();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "canceled|why=superseded");
  // When its answer arrives, the first link finds itself superseded and does not open its address.
  EXPECT_EQ(opened().size(), 1u);  // only the newer one's browser
}

TEST_F(Doors, DoorsAndSignInsGoOnSideBySide) {
  browser_stays_away();
  std::promise<Result<std::string>> link_done;
  auto waiting_link = link_done.get_future();
  const LinkArgs args = link();
  auto job = [&]() -> Task<> { link_done.set_value(co_await link_authorize(ports_, args)); };
  rt_.spawn(job());
  ASSERT_TRUE(wait_opened(1));
  browser_comes_back();
  auto signed_in = sign_in_now();
  ASSERT_TRUE(signed_in) << signed_in.error();
  const CalendarArgs cal = calendar();
  ASSERT_TRUE(calendar_now(cal));
  // Neither the sign-in nor the calendar call has ended the link, so its slot is separate from
  // theirs.
  EXPECT_EQ(waiting_link.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The link still waits; the browser comes back to it now.
  browser_.visit(opened().front());
  // The first address opened belongs to the link, since `wait_opened` returned before the others
  // began.
  ASSERT_EQ(waiting_link.wait_for(kLimit), std::future_status::ready);
  EXPECT_TRUE(waiting_link.get());
}

}  // namespace
}  // namespace vesk::signin
