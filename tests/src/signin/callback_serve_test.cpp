// The listener as the browser meets it, over raw TCP: the pages byte for byte, requests that
// are not the return, and connections that say nothing.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "common/diag.h"
#include "common/runtime.h"
#include "src/signin/callback_listener.h"
#include "src/signin/hand_off.h"
#include "tests/src/signin/callback_fixture.h"

namespace vesk::signin {
namespace {

using namespace testing;

// Plays a browser against a listener on a free port and compares its answers byte for byte. A test
// starts a wait on the run time, sends requests from its own thread with `round_trip`, and then
// takes the result from the wait's future. A target that starts with the callback path gets a page
// and ends the wait; other requests get a 404 or a bare close, and the wait goes on. The page
// constants are built from one another, so `kPageStart` has to be initialized first.
const std::string kPageStart =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
    "<!doctype html><html lang=en><meta charset=utf-8><title>Vesk</title>"
    "<body style=\"background:#0e0f13;color:#e8e6e1;font:16px/1.6 -apple-system,system-ui,sans-serif;"
    "display:grid;place-items:center;height:100vh;margin:0\"><p>";
const std::string kDonePage = kPageStart + "Vesk is finishing signing you in. You can close this tab.</p>";
const std::string kFailedPage =
    kPageStart + "Signing in did not work. Vesk says why \xE2\x80\x94 you can close this tab.</p>";
// Neither this answer nor the pages carry a length, so the close of the connection marks their
// end; `round_trip` relies on that by reading until the close.
const std::string kNotFoundBytes = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";

class CallbackServe : public ::testing::Test {
 protected:
  // A wait of its own slot, so nothing else supersedes it.
  Waiting wait(CallbackSettings settings = any_port()) {
    // Each call takes a new ticket from the same slot, and a newer ticket ends an older wait. A
    // test that calls this in a loop therefore has to see one wait end before it starts the next.
    return start_waiting(rt_, start_hand_off(slot_), std::move(settings));
  }

  Runtime rt_{2, 1};
  HandOffSlot slot_;
};

TEST_F(CallbackServe, ReturnsGetTheirPageByteForByte) {
  // 24 bytes of status line, 19 of the Connection header and 2 of the empty line, line ends
  // included.
  EXPECT_EQ(kNotFoundBytes.size(), 45u);
  EXPECT_EQ(sign_in_pages().path, "/callback");
  EXPECT_EQ(sign_in_pages().done, kDonePage);
  EXPECT_EQ(sign_in_pages().failed, kFailedPage);

  struct Case {
    const char* name;
    std::string request;
    // A reference, so a row has to name one of the constants above and not a temporary.
    const std::string& page;
    std::string query;
  };
  // The third-last row shows that a target is enough: `GET /callback` is answered although no line
  // end or header ever follows. Matching by prefix makes `/callbackx?code=x` a return as well,
  // with `code=x` as its query.
  for (const Case& c : {
           Case{"a code", request_for("/callback?code=c0de&state=st4te"), kDonePage, "code=c0de&state=st4te"},
           Case{"an error", request_for("/callback?error=denied"), kFailedPage, "error=denied"},
           Case{"no query", request_for("/callback"), kDonePage, ""},
           Case{"the path and nothing after it", "GET /callback", kDonePage, ""},
           Case{"the path is matched by its start", request_for("/callbackx?code=x"), kDonePage, "code=x"},
           // The method is not looked at, and a no-break space splits words as a space does.
           Case{"any method, any white space", "POST\xC2\xA0/callback?error=x\xC2\xA0HTTP/1.1\r\n\r\n", kFailedPage,
                "error=x"},
       }) {
    SCOPED_TRACE(c.name);
    // Created before the wait starts, so it catches what the listener says from binding to
    // closing.
    DiagCapture said;
    Waiting w = wait();
    ASSERT_NE(w.port, 0);
    EXPECT_EQ(round_trip(w.port, c.request), c.page);
    // Checked before `get()`, which has no time limit and would hang the test if the wait never
    // ended.
    ASSERT_TRUE(w.ended());
    auto outcome = w.outcome.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->query, c.query);
    EXPECT_TRUE(can_bind(w.port));  // the listener closed after the page
    EXPECT_TRUE(said.lines().empty());  // what the browser brought is nobody's diagnostic
  }
}

TEST_F(CallbackServe, OtherRequestsAreAnsweredOrDroppedAndTheWaitGoesOn) {
  struct Case {
    const char* name;
    std::string first;  // what the connection before the return sends
    std::string answered;
  };
  // With two words there is a target to refuse, so the answer is a 404. With fewer there is none,
  // and the connection closes without a byte.
  for (const Case& c : {
           Case{"a first segment that stops inside the path", "GET /callb", kNotFoundBytes},
           Case{"the site icon", request_for("/favicon.ico"), kNotFoundBytes},
           Case{"the root", request_for("/?code=x"), kNotFoundBytes},
           Case{"one word", "GET", ""},
           Case{"white space only", " \r\n\t ", ""},
           Case{"bytes that are not text", "\xFF\xFE", ""},
       }) {
    SCOPED_TRACE(c.name);
    Waiting w = wait();
    ASSERT_NE(w.port, 0);
    EXPECT_EQ(round_trip(w.port, c.first), c.answered);
    // A wait of zero only asks for the state. The first connection has already been closed by now,
    // so a return wrongly taken from it would tend to show here.
    EXPECT_EQ(w.outcome.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(round_trip(w.port, request_for("/callback?code=real")), kDonePage);
    ASSERT_TRUE(w.ended());
    auto outcome = w.outcome.get();
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->code, "real");
  }
}

TEST_F(CallbackServe, AnIdleConnectionDoesNotHoldUpTheReturn) {
  CallbackSettings settings = any_port();
  // Short, so the silent connection is given up soon and the last check does not have to wait out
  // a longer default.
  settings.read_timeout = std::chrono::milliseconds(200);
  settings.deadline = std::chrono::seconds(600);  // far beyond the test's own limit
  Waiting w = wait(settings);
  asio::io_context io;
  tcp::socket idle = connect_to(io, w.port);  // a browser's speculative connection: nothing sent
  EXPECT_EQ(round_trip(w.port, request_for("/callback?code=after")), kDonePage);
  ASSERT_TRUE(w.ended());
  auto outcome = w.outcome.get();
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_EQ(outcome->code, "after");
  // An empty string means closed with nothing sent; nullopt would mean that the connection was
  // still open at the limit.
  EXPECT_EQ(read_to_close(idle), "");  // closed without an answer
}

TEST_F(CallbackServe, ServeCallbackAloneAnswersAndClosesTheListener) {
  const CallbackSettings settings = any_port();
  auto listener = bind_callback_listener(rt_.io().get_executor(), settings);
  ASSERT_TRUE(listener.ok()) << listener.error();
  const uint16_t port = listener->port();
  std::promise<CallbackReturn> served;
  // The coroutine uses the listener, the settings and the promise by reference, so they must
  // outlive it. Waiting for the future below sees to that when the test passes.
  rt_.spawn([&]() -> Task<> { served.set_value(co_await serve_callback(*listener, sign_in_pages(), settings)); });
  EXPECT_EQ(round_trip(port, request_for("/favicon.ico")), kNotFoundBytes);
  EXPECT_EQ(round_trip(port, request_for("/callback?state=s&code=c")), kDonePage);
  // The future may be taken after the value was set, since the promise keeps the value until then.
  auto done = served.get_future();
  ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
  const CallbackReturn ret = done.get();
  EXPECT_EQ(ret.query, "state=s&code=c");
  EXPECT_EQ(ret.state, "s");
  EXPECT_TRUE(can_bind(port));
}

}  // namespace
}  // namespace vesk::signin
