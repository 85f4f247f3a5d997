// The browser sign-in against the fake account server: the PKCE values, the authorize
// address, every way it can fail, the window brought forward and the supersession.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/diag.h"
#include "src/signin/hand_offs.h"
#include "src/signin/pkce.h"
#include "tests/src/signin/hand_off_flow.h"

namespace vesk::signin {
namespace {

using namespace testing;
using Fault = FakeAccountServer::Fault;
using Route = FakeAccountServer::Route;
using Return = FakeAccountServer::AuthorizeReturn;

// The 64 characters of unpadded base64url: 26 capitals, 26 small letters, 10 digits, then "-" and
// "_". They need no percent-encoding in a query.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Without a "?" the search gives npos, which wraps to 0 when one is added, so the whole text comes
// back.
std::string query_of(const std::string& url) { return url.substr(url.find('?') + 1); }

// Gives the value still percent-encoded. A missing key and an empty value both come back as empty
// text, so callers that need the value check its length or that it is not empty.
std::string value_in(const std::string& query, const std::string& key) {
  // Walks the pieces between "&" signs. For "a=1&state=s" the first piece is "a=1", the walk
  // resumes at 4, and "state=s" yields "s". Comparing from the start of a piece and including the
  // "=" keeps a key from matching inside a longer one.
  for (size_t at = 0; at <= query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    std::string piece = query.substr(at, end - at);
    if (piece.starts_with(key + "=")) return piece.substr(key.size() + 1);
    at = end + 1;
  }
  return {};
}

// The expected challenge is a published pair, so it checks the hashing and the encoding against
// something other than this program.
TEST(Pkce, TheChallengeOfTheRfcVector) {
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The bits of FB FF split into 62, 63 and a zero-filled 60, which are "-", "_" and "8". These
  // are the two characters where the URL alphabet differs from plain base64, and no "=" padding
  // follows.
  EXPECT_EQ(base64url(std::string("\xfb\xff", 2)), "-_8");
}

TEST(Pkce, FreshValuesOfTheirLengthsInTheUrlAlphabet) {
  std::set<std::string> verifiers, states;
  for (int i = 0; i < 300; ++i) {
    const Pkce p = make_pkce();
    // The challenge is 43 characters because a SHA-256 digest has 32 bytes: 256 bits at six per
    // character need 43 without padding.
    ASSERT_EQ(p.verifier.size(), 64u);
    ASSERT_EQ(p.state.size(), 22u);
    ASSERT_EQ(p.challenge.size(), 43u);
    for (const std::string* s : {&p.verifier, &p.state, &p.challenge})
      ASSERT_EQ(s->find_first_not_of(kAlphabet), std::string::npos) << *s;
    EXPECT_EQ(p.challenge, code_challenge(p.verifier));
    verifiers.insert(p.verifier);
    states.insert(p.state);
  }
  // A set drops duplicates, so a size of 300 means that no value was repeated in 300 rounds.
  EXPECT_EQ(verifiers.size(), 300u);
  EXPECT_EQ(states.size(), 300u);
}

// Encoding works byte by byte with capital hex digits: "é" is two bytes in UTF-8 and becomes two
// escapes, and a space becomes %20 rather than "+".
TEST(Pkce, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  EXPECT_EQ(percent_encode("aZ09-._~ /:?&=+%\xc3\xa9"), "aZ09-._~%20%2F%3A%3F%26%3D%2B%25%C3%A9");
}

class SignIn : public HandOffFlow {};

TEST_F(SignIn, TheAuthorizeAddressIsTheSameForEveryTrailingSlash) {
  // The failing opener ends each sign-in right after its address was recorded, so the addresses
  // can be examined without a server or a browser.
  fail_opener("no browser here");
  for (const std::string suffix : {"", "/", "//"}) {
    const SignInArgs args{"https://accounts.example" + suffix, "laptop", "apple id"};
    auto out = sign_in_with(args);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "could not open a browser to sign in: no browser here");
  }
  const std::vector<std::string> urls = opened();
  ASSERT_EQ(urls.size(), 3u);
  for (const std::string& url : urls) {
    const std::string q = query_of(url);
    const std::string port = value_in(q, "redirect_uri").substr(std::string("http%3A%2F%2F127.0.0.1%3A").size());
    // The values that change on each run are copied from the address itself, so the comparison
    // settles the order and the fixed parts; the lengths of the copied values are checked
    // separately below.
    const std::string expected = "https://accounts.example/oauth/authorize?client_id=vesk-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                                 port + "&response_type=code&code_challenge=" + value_in(q, "code_challenge") +
                                 "&code_challenge_method=S256&state=" + value_in(q, "state") + "&provider=apple%20id";
    EXPECT_EQ(url, expected);
    EXPECT_TRUE(port.ends_with("%2Fcallback")) << port;
    EXPECT_EQ(value_in(q, "code_challenge").size(), 43u);
    EXPECT_EQ(value_in(q, "state").size(), 22u);
  }
  // A state used twice could not tell one sign-in's return from another's.
  EXPECT_NE(value_in(query_of(urls[0]), "state"), value_in(query_of(urls[1]), "state"));
  // No browser came back, so the window must stay where it is.
  EXPECT_EQ(shown_, 0);
}

TEST_F(SignIn, ABrowserThatComesBackIsSignedIn) {
  const std::vector<std::string> bases = {base(), base() + "/", base() + "//"};
  for (const std::string& b : bases) {
    const SignInArgs args{b, "Ann's laptop", "google"};
    auto out = sign_in_with(args);
    ASSERT_TRUE(out) << out.error();
    EXPECT_TRUE(out->token.starts_with("token-"));
    EXPECT_EQ(out->user, (json{{"id", "user-1"}, {"name", "Ann"}}));
    EXPECT_EQ(out->adopted, 0);
    // Comparing the dumped text, not the parsed object, also fixes the order of the keys.
    EXPECT_EQ(signed_in_json(*out).dump(),
              R"({"token":")" + out->token + R"(","user":{"id":"user-1","name":"Ann"},"adopted":0})");
  }
  // One showing for each of the three bases; the count runs on through the test.
  EXPECT_EQ(shown_, 3);
  for (const std::string& page : browser_.pages())
    EXPECT_NE(page.find("Vesk is finishing signing you in. You can close this tab."), std::string::npos) << page;
  for (const auto& v : server_.violations()) ADD_FAILURE() << v.text;
  // The token form: the six fields in order, the device's name encoded.
  const auto requests = server_.requests();
  // The requests are kept in a local because the iterator found here points into them. It is the
  // first of the three token requests; the others differ only in their own values.
  const auto token = std::find_if(requests.begin(), requests.end(), [](const auto& r) { return r.route == Route::oauth_token; });
  ASSERT_NE(token, requests.end());
  // Only the end of the body is compared, since the code and the verifier before it change on each
  // run. The apostrophe and the space of the name are both escaped.
  EXPECT_TRUE(token->body.bytes->ends_with("&device_name=Ann%27s%20laptop")) << *token->body.bytes;
  EXPECT_EQ(token->header("content-type"), "application/x-www-form-urlencoded");
}

// One row per way the sign-in fails once the browser was sent, each from a scripted server.
struct FailureRow {
  const char* name;
  // Runs before the sign-in starts and may change the server, the ports, or both.
  std::function<void(FakeAccountServer&, HandOffPorts&)> script;
  // Compared as a whole unless prefix is set. Where a code is known it stands before a "|";
  // without a description the code is repeated after it, and a description without a code stands
  // alone.
  std::string failure;
  bool prefix = false;  // the failure begins with the text (curl's own detail follows)
  bool shown = true;    // the browser came back
};

// Each row breaks one step, runs a whole sign-in and compares the error text. The window counts as
// shown even though the sign-in fails, because the browser had already returned by then.
TEST_F(SignIn, EveryFailureHasItsText) {
  auto fault = [](Route route, Fault f) {
    // Every matching request: libcurl sends once more what a reused connection lost.
    return [route, f](FakeAccountServer& s, HandOffPorts&) { s.script({route, {}, {}, {}, 0}, f); };
  };
  // Decides what the fake server puts in the redirect back to the listener: which state, whether a
  // code, and any further query text.
  auto back = [](Return how) { return [how](FakeAccountServer& s, HandOffPorts&) { s.set_authorize_return(how); }; };
  // Builds an answer with a chosen content type, which decides how the body's bytes are read as
  // text. It also serves for a 200 answer that is not JSON.
  auto typed = [](unsigned status, std::string body, std::string type) {
    Fault f = Fault::refuse(status, std::move(body));
    f.content_type = std::move(type);
    return f;
  };
  // 200 characters end inside the tail; the three "é" are two bytes each.
  const std::string head = "<!doctype html><html><body>" + std::string(150, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9";
  const std::string tail = " the rest is cut, and this is past the cut</body></html>";
  const std::string html = head + tail;
  // The head has 27 characters of markup, 150 of "x" and three "é": 180 characters in 183 bytes.
  // Subtracting 3 from its size gives 180, so 20 characters of the ASCII tail remain, " the rest
  // is cut, an". A cut counted in bytes would stop three characters sooner.
  const std::string first_200 = head + tail.substr(0, 200 - (head.size() - 3));
  // The rows follow the sign-in's own course: the return, building the client, the token request,
  // the account read. A failed build also expects the window to have been shown, so it has to come
  // after the return.
  const std::vector<FailureRow> rows = {
      {"the return reports an error alone", back({Return::State::same, true, "error=access_denied"}),
       "access_denied|access_denied"},
      {"the return reports a description alone", back({Return::State::same, true, "error_description=Closed"}), "Closed"},
      {"the return has no state, even with a code", back({Return::State::missing, true, ""}),
       "stale-return|door=sign-in state=missing"},
      {"the return's state is another", back({Return::State::other, true, ""}), "stale-return|door=sign-in state=other"},
      {"the return has no code", back({Return::State::same, false, ""}),
       "no-auth-code|the sign-in returned no authorization code"},
      {"the client cannot be built",
       [](FakeAccountServer&, HandOffPorts& p) { p.http.trusted_pem = "not a certificate"; },
       "cannot build an http client: could not be built: the trusted certificates hold no certificate: "
       "Problem with the SSL CA cert (path? access rights?)"},
      {"the token request gets no answer", fault(Route::oauth_token, Fault::lose_answer()),
       "could not reach the server: no answer: Empty reply from server: Server returned nothing (no headers, no data)"},
      {"the token request times out",
       [](FakeAccountServer& s, HandOffPorts& p) {
         // The server never answers, so this short limit is what ends the request.
         p.http.limit = std::chrono::milliseconds(300);
         s.script({Route::oauth_token}, Fault::never_answer());
       },
       "could not reach the server: timed out: ", true},
      {"an OAuth error with its description", fault(Route::oauth_token, Fault::refuse(400, R"({"error":"invalid_grant","error_description":"the code expired"})")),
       "invalid_grant|the code expired"},
      {"an OAuth error alone", fault(Route::oauth_token, Fault::refuse(400, R"({"error":"invalid_grant"})")),
       "invalid_grant|invalid_grant"},
      {"an OAuth description alone", fault(Route::oauth_token, Fault::refuse(400, R"({"error_description":"go away"})")),
       "go away"},
      {"an OAuth error that is not a text", fault(Route::oauth_token, Fault::refuse(400, R"({"error":7})")), R"({"error":7})"},
      {"a refusal in HTML: its first 200 characters", fault(Route::oauth_token, typed(502, html, "text/html")),
       first_200},
      {"a refusal with an empty body", fault(Route::oauth_token, Fault::refuse(400, "")), ""},
      {"a refusal in latin-1", fault(Route::oauth_token, typed(403, "caf\xe9 ferm\xe9", "text/plain; charset=ISO-8859-1")),
       "caf\xc3\xa9 ferm\xc3\xa9"},
      {"a refusal that is not its charset", fault(Route::oauth_token, typed(403, "caf\xe9", "text/plain")), ""},
      {"a numeric access token", fault(Route::oauth_token, Fault::refuse(200, R"({"access_token":5})")),
       "no-access-token|the server returned no access token"},
      {"an empty token answer", fault(Route::oauth_token, Fault::refuse(200, "")),
       "no-access-token|the server returned no access token"},
      {"the account read gets no answer", fault(Route::me, Fault::lose_answer()),
       "signed in, but could not read the account: no answer: Empty reply from server: Server returned nothing (no headers, no data)"},
      {"the account read is refused", fault(Route::me, Fault::refuse(401, R"({"error":"who"})")),
       "no-identity|signed in, but the server would not say who: 401 Unauthorized"},
      {"the account read is refused with an unknown status", fault(Route::me, Fault::refuse(470, "")),
       "no-identity|signed in, but the server would not say who: <unknown status code>"},
      {"the account read is refused with a non-standard status", fault(Route::me, Fault::refuse(599, "")),
       "no-identity|signed in, but the server would not say who: <unknown status code>"},
      {"the account answer is not JSON", fault(Route::me, typed(200, "<html>me</html>", "text/html")),
       "signed in, but could not read the account: no answer: the account answer is not JSON"},
      {"the account answer has no user",
       [](FakeAccountServer& s, HandOffPorts&) { s.set_me_user(std::nullopt); }, "the server described no user"},
  };
  // Some rows change the client's settings. The ports are put back before each script, or one
  // row's bad certificate or short limit would carry over into the rows after it.
  const HandOffPorts usual = ports_;
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    FakeAccountServer fresh;  // every row on a server of its own
    ports_ = usual;
    row.script(fresh, ports_);
    // The count is never reset between rows, so each row compares the difference it made.
    const int shown_before = shown_;
    const SignInArgs args{fresh.origin(), "laptop", "google"};
    auto out = sign_in_with(args);
    ASSERT_FALSE(out);
    if (row.prefix)
      EXPECT_TRUE(out.error().starts_with(row.failure)) << out.error();
    else
      EXPECT_EQ(out.error(), row.failure);
    EXPECT_EQ(shown_ - shown_before, row.shown ? 1 : 0);
  }
}

TEST_F(SignIn, TheFailedPageShowsWhenTheReturnReportsAProblem) {
  // The return carries the right state and an error but no code. The browser is then told that it
  // failed, while the caller gets the error's text.
  server_.set_authorize_return({Return::State::same, false, "error=access_denied"});
  auto out = sign_in_now();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "access_denied|access_denied");
  const auto pages = browser_.pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Signing in did not work. Vesk says why — you can close this tab."), std::string::npos);
}

TEST_F(SignIn, AJoinOfferFollowsOnlyWithTheRightState) {
  const std::string offer = "error=join_offered&join=team-7&join_to=ann%40example.com&join_door=sign-in";
  server_.set_authorize_return({Return::State::same, false, offer});
  auto out = sign_in_now();
  ASSERT_FALSE(out);
  const std::string state = value_in(query_of(opened().back()), "state");
  // Behind the separator stands the return's query as it was sent, still percent-encoded and
  // beginning with the state. That state differs on each run, so it is read from the address just
  // opened.
  EXPECT_EQ(out.error(), "join_offered|join_offered\x1f" "state=" + state + "&" + offer);

  // With another state the error is still reported, but the offer's details are left out.
  // Reporting the error takes precedence here over the stale-return failure that a wrong state
  // gives when there is no error.
  server_.set_authorize_return({Return::State::other, false, offer});
  out = sign_in_now();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "join_offered|join_offered");

  // A "join" that only begins another key is no offer.
  server_.set_authorize_return({Return::State::same, false, "error=x&joinery=1"});
  out = sign_in_now();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "x|x");
}

TEST_F(SignIn, APortThatCannotBeBoundEndsAtOnce) {
  asio::io_context io;
  // Port 0 lets the system choose a free port, and this acceptor holds it for the rest of the
  // test. As the only port in the list it leaves the sign-in nothing else to try.
  tcp::acceptor held(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t port = held.local_endpoint().port();
  ports_.callback.ports = {port};
  auto out = sign_in_now();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Vesk could not open a port to finish (tried " + std::to_string(port) +
                             "). Another copy of Vesk may already be waiting.");
  // The port is bound before the browser is sent, so a failed bind must leave no address opened.
  EXPECT_TRUE(opened().empty());
}

TEST_F(SignIn, NoReturnInTimeShowsNoWindow) {
  browser_stays_away();
  ports_.callback.deadline = std::chrono::milliseconds(200);
  auto out = sign_in_now();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "signing in timed out — try again");
  EXPECT_EQ(shown_, 0);
}

TEST_F(SignIn, ASecondSignInSupersedesOneThatWaits) {
  browser_stays_away();
  std::promise<Result<SignedIn>> first_done;
  auto first = first_done.get_future();
  const SignInArgs args{base(), "laptop", "google"};
  // The captures of a coroutine lambda live in the lambda object, not in the coroutine, and here
  // they are references. So job, args and the promise must all stay in scope until the first
  // sign-in has finished.
  auto job = [&]() -> Task<> { first_done.set_value(co_await sign_in(ports_, args)); };
  rt_.spawn(job());
  // Waiting for the first address makes sure that the first sign-in is under way before the
  // browser begins to answer. Switched on sooner, the browser could complete the first one instead
  // of leaving it to be overtaken.
  ASSERT_TRUE(wait_opened(1));
  browser_comes_back();
  auto second = sign_in_now();
  ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
  auto one = first.get();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "canceled|why=superseded");
  ASSERT_TRUE(second) << second.error();
  const auto urls = opened();
  // The two have different callback addresses, so a late return to the first cannot land on the
  // second.
  EXPECT_NE(value_in(query_of(urls[0]), "redirect_uri"), value_in(query_of(urls[1]), "redirect_uri"));
  // Only the second sign-in saw its browser return.
  EXPECT_EQ(shown_, 1);
}

TEST_F(SignIn, OneOvertakenAfterItsWaitEndsAtTheLastCheck) {
  // The delay keeps the first sign-in in its account read, after its wait has ended, long enough
  // for the second to start. Its cancellation can then come only from a check made after that
  // read.
  server_.script({Route::me, {}, {}, {}, 1}, Fault::delay(std::chrono::milliseconds(600)));
  std::promise<Result<SignedIn>> first_done;
  auto first = first_done.get_future();
  const SignInArgs args{base(), "laptop", "google"};
  auto job = [&]() -> Task<> { first_done.set_value(co_await sign_in(ports_, args)); };
  rt_.spawn(job());
  // The first is past its wait (its account read is held back) when the second starts.
  ASSERT_TRUE(server_.wait_for_requests(3, kLimit));  // authorize, token, account
  auto second = sign_in_now();
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(first.wait_for(kLimit), std::future_status::ready);
  auto one = first.get();
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "canceled|why=superseded");
  // Both browsers returned, so the window came forward for the overtaken sign-in as well.
  EXPECT_EQ(shown_, 2);
}

TEST_F(SignIn, NoSecretReachesADiagnosticLine) {
  // The sink may be called from the runtime's threads while this one waits, so the lines are
  // gathered under a lock.
  std::mutex m;
  std::vector<std::string> lines;
  DiagSink before = set_diag_sink([&](std::string_view line) {
    std::lock_guard<std::mutex> l(m);
    lines.emplace_back(line);
  });
  auto out = sign_in_now();
  server_.add_token("page-token");
  const LinkArgs link{base(), "page-token", "apple"};
  auto door = link_now(link);
  // The earlier sink goes back before the first assertion: a failing ASSERT leaves the test at
  // once, and the sink refers to locals that would then be gone.
  set_diag_sink(before);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(door) << door.error();
  std::vector<std::string> secrets = {out->token, "page-token", *door};
  // The states, the code and the verifier are made inside the flows and not returned, so they are
  // read from what the server received.
  for (const auto& r : server_.requests()) {
    if (r.route == Route::oauth_authorize) secrets.push_back(value_in(r.query, "state"));
    if (r.route == Route::oauth_token)
      for (const char* key : {"code", "code_verifier"}) secrets.push_back(value_in(*r.body.bytes, key));
    if (r.route == Route::identities) secrets.push_back(json::parse(*r.body.bytes)["state"].get<std::string>());
  }
  for (const std::string& line : lines)
    for (const std::string& secret : secrets) {
      // An empty text is found in every line, and value_in gives one for a missing key. Stopping
      // here shows that a secret was not collected, instead of blaming a line for it.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace vesk::signin
