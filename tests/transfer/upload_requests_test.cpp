// The HTTP client, the retrying send, chunk PUTs, the checks of a transfer's outside values and
// file stretches, all against the fake account server (or, where a peer must never answer, a
// bare listener).
#include "transfer/upload_requests.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "tests/peers/account_server.h"
#include "tests/peers/read_bound.h"
#include "tests/transfer/system_words.h"
#include "transfer/records.h"
#include "transfer/target.h"
#include "transfer/transfers.h"

namespace vesk::transfer {
namespace {

using namespace std::chrono_literals;
using peers::FakeAccountServer;
using Route = FakeAccountServer::Route;
using Fault = FakeAccountServer::Fault;
using When = FakeAccountServer::When;

// The waits a send asked for; the sleeper returns at once.
struct Waits {
  // The sleeper runs on the run time's threads while the test thread reads, so both sides take
  // this lock, and get() hands out a copy instead of a reference into the list.
  std::mutex mutex;
  std::vector<std::chrono::seconds> seen;
  std::vector<std::chrono::seconds> get() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

// Takes the place of the real sleep between attempts: it notes the asked wait and ends, so a send
// that backs off 4s and then 8s costs a test no time.
Task<void> record_wait(Waits* waits, std::chrono::seconds wait) {
  {
    // The inner block lets go of the lock before the coroutine ends.
    std::lock_guard lock(waits->mutex);
    waits->seen.push_back(wait);
  }
  co_return;
}

// The run time hands a task's answer back through a default-made value, which Result has not.
template <class T>
Task<std::optional<T>> kept(Task<T>& task) {
  // The task is taken by reference, so whoever calls this must keep it alive until the answer is
  // there.
  co_return co_await std::move(task);
}

template <class T>
std::future<std::optional<T>> start(Runtime& runtime, Task<T>& task) {
  // An exception in the task ends up in the future and is thrown again by get(). The reference to
  // the task lives on in the spawned coroutine, so the caller's task must outlast the future's
  // answer.
  return asio::co_spawn(runtime.io(), kept(task), asio::use_future);
}

// Everything one test needs to send a request: the fake server, a run time to carry the
// coroutines, the transfer settings and the list of waits. Tests that change a setting do so
// before they call client(), because the client is built from the settings.
struct Rig {
  FakeAccountServer server;
  Runtime runtime{2, 2};
  Transfers transfers;
  Waits waits;

  // Without these lines the limits would be 15s to connect and 180s for a whole request, as the
  // BuildUploadClient test checks.
  Rig() {
    transfers.settings.connect = 2s;
    // Only a hang ends a request: a loaded machine, or Wine's sockets, may take seconds over one.
    transfers.settings.whole = 60s;
    transfers.sleep = [this](std::chrono::seconds d) { return record_wait(&waits, d); };
  }
  // This body runs before any member is destroyed. The sleeper points into waits, which is
  // declared last and so goes first, so the requests and the run time have to be ended here.
  ~Rig() {
    transfers.stop();
    runtime.shutdown();
  }

  // Builds another client at each call; a test about connection reuse has to keep one and pass it
  // on.
  HttpClient client() { return build_upload_client(transfers).value(); }
  std::string recording(const std::string& id) { return server.origin() + "/v1/recordings/" + id; }

  // Blocks the test thread until the task ends. The task is a parameter and so lives in this
  // frame, which meets what start() asks of its caller. After 60s the failure is noted, but get()
  // still waits, because returning would destroy a task that is still running.
  template <class T>
  T run(Task<T> task) {
    auto answer = start(runtime, task);
    if (answer.wait_for(60s) != std::future_status::ready) ADD_FAILURE() << "the task did not end";
    return *answer.get();
  }

  // Passing build by reference holds here because run() does not return before the send has ended.
  Result<HttpAnswer> send(const HttpClient& client, unsigned attempts, const std::function<HttpRequest()>& build) {
    return run(send_with_retries(client, attempts, build));
  }
};

// The content type is added after the common headers, and header order is part of what the wire
// tests compare.
HttpRequest audio_put(const std::string& recording, std::string body = "OggS-bytes") {
  HttpRequest r{"PUT", recording + "/audio?client=desktop", common_headers("Bearer t0k", std::nullopt), std::move(body)};
  r.headers.emplace_back("content-type", "audio/ogg");
  return r;
}

// A port on 127.0.0.1 that nothing listens on.
uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::socket held(io);
  held.open(asio::ip::tcp::v4());
  // Port 0 lets the system pick a free number. The socket is bound but never listens, and it
  // closes on return, so a connect to that number is refused.
  held.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return held.local_endpoint().port();
}

// Folds status, body and failure into one string, so a table row can state the whole outcome, such
// as "HTTP 404 no such recording". An HTTP refusal that was not retried is a value here, not an
// error.
std::string said(const Result<HttpAnswer>& r) {
  return r ? "HTTP " + std::to_string(r->status) + " " + r->body : "error " + r.error();
}

// ---- the retrying send ----

TEST(SendWithRetries, RetriesTransportFailuresAndServerErrorsOnly) {
  // One byte over the 300 that a failure message quotes: 301 bytes come out as 300 and an
  // ellipsis, while the row with exactly 300 shows no ellipsis.
  const std::string cut_body(301, 'x');
  // A wait falls between two attempts and not after the last, so three failing attempts give two
  // waits, 4s and 8s. Attempts past the end of the faults get the server's normal answer, as in
  // the row where a 502 is followed by a 200.
  struct Case {
    const char* name;
    std::vector<Fault> faults;  // the first attempts' answers, in order
    unsigned attempts;
    std::vector<std::chrono::seconds> waits;
    std::string said;
    size_t requests;
  };
  // The rows draw the line between the two kinds of refusal: 500, 502, 503 and even the nameless
  // 599 count as failures worth another attempt, while 404 and 413 come back at once as answers
  // with their status and body.
  const std::vector<Case> cases = {
      {"503 three times",
       {Fault::refuse(503, "busy"), Fault::refuse(503, "busy"), Fault::refuse(503, "busy")},
       3,
       {4s, 8s},
       "error upload failed: HTTP 503 Service Unavailable: busy (after 3 attempts)",
       3},
      {"404 at once", {Fault::refuse(404, "no such recording")}, 3, {}, "HTTP 404 no such recording", 1},
      {"one attempt", {Fault::refuse(503, "busy")}, 1, {}, "error upload failed: HTTP 503 Service Unavailable: busy (after 1 attempts)", 1},
      {"599 retried",
       {Fault::refuse(599, "odd"), Fault::refuse(599, "odd"), Fault::refuse(599, "odd")},
       3,
       {4s, 8s},
       "error upload failed: HTTP 599 <unknown status code>: odd (after 3 attempts)",
       3},
      {"502 then 200", {Fault::refuse(502, "")}, 3, {4s}, R"(HTTP 200 {"status":"uploaded"})", 2},
      {"a 301-byte body is cut",
       {Fault::refuse(502, cut_body), Fault::refuse(502, cut_body)},
       2,
       {4s},
       "error upload failed: HTTP 502 Bad Gateway: " + std::string(300, 'x') + "… (after 2 attempts)",
       2},
      {"a 300-byte body is whole",
       {Fault::refuse(500, std::string(300, 'y'))},
       1,
       {},
       "error upload failed: HTTP 500 Internal Server Error: " + std::string(300, 'y') + " (after 1 attempts)",
       1},
      {"413 is an answer", {Fault::refuse(413, "big")}, 3, {}, "HTTP 413 big", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh rig for each row, so that the waits and the request count start from nothing.
    Rig rig;
    // The last field picks the request the fault applies to, counted from 1, so the faults are met
    // in the order of the row. Elsewhere 0 is passed where a fault must hold for more than one
    // request.
    for (unsigned i = 0; i < c.faults.size(); ++i) rig.server.script(When{Route::audio, {}, {}, {}, i + 1}, c.faults[i]);
    const std::string target = rig.recording("r1");
    const std::function<HttpRequest()> build = [&] { return audio_put(target); };
    EXPECT_EQ(said(rig.send(rig.client(), c.attempts, build)), c.said);
    EXPECT_EQ(rig.waits.get(), c.waits);
    EXPECT_EQ(rig.server.requests().size(), c.requests);
  }
}

// The request is built anew for each attempt, which lets the first go to a closed port and the
// second to the server. One failed connection therefore means two builds and a single wait of 4s.
TEST(SendWithRetries, ARefusedConnectionThenAnAnswerWaitsOnce) {
  Rig rig;
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/recordings/r1";
  const std::string open = rig.recording("r1");
  int built = 0;
  const std::function<HttpRequest()> build = [&] { return audio_put(++built == 1 ? closed : open); };
  EXPECT_EQ(said(rig.send(rig.client(), 3, build)), R"(HTTP 200 {"status":"uploaded"})");
  EXPECT_EQ(rig.waits.get(), (std::vector<std::chrono::seconds>{4s}));
  EXPECT_EQ(built, 2);
}

TEST(SendWithRetries, TransportFailuresAreWorded) {
  Rig rig;
  // Short enough that the server which never answers runs into the time limit quickly. It must be
  // set before rig.client() is called below.
  rig.transfers.settings.whole = 200ms;
  rig.server.script(When{Route::audio, {}, {}, {}, 0}, Fault::never_answer());
  struct Case {
    const char* name;
    std::string url;
    std::string starts;
  };
  // The last two rows fail before anything is sent: 99999999 is far above 65535, the highest port
  // there is, and an empty string names no host.
  const std::vector<Case> cases = {
      {"closed port", "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/recordings/r",
       "upload failed: could not connect: "},
      {"never answers", rig.recording("r"), "upload failed: timed out: "},
      {"malformed address", "http://127.0.0.1:99999999/v1/recordings/r", "upload failed: could not be built: "},
      {"no address at all", "", "upload failed: could not be built: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::function<HttpRequest()> build = [&] { return audio_put(c.url); };
    auto sent = rig.send(rig.client(), 1, build);
    ASSERT_FALSE(sent);
    // Only the start and the end of the message are held fast; the words between them are left
    // free. The attempt count is there even when the request could not be built.
    EXPECT_EQ(sent.error().rfind(c.starts, 0), 0u) << sent.error();
    EXPECT_TRUE(sent.error().ends_with(" (after 1 attempts)")) << sent.error();
  }
}

TEST(SendWithRetries, ABodyCutOffIsSentWholeOnTheNextAttempt) {
  Rig rig;
  std::string body(512 * 1024, '\0');
  // Since i * 7 alone would repeat every 256 bytes, i / 251 shifts the pattern as it goes: byte 0
  // is 0, but byte 256 is 1792 + 1, which is 1 as a char. A stretch that is lost, doubled or sent
  // from the wrong place then differs from the original.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  // With no request number given the fault strikes once: the first PUT is cut off and the second
  // goes through. The retry must start from the first byte again, not from where the connection
  // broke.
  rig.server.script(When{Route::audio}, Fault::drop_mid_body(1000));
  const std::string target = rig.recording("cut");
  const std::function<HttpRequest()> build = [&] { return audio_put(target, body); };
  auto sent = rig.send(rig.client(), 3, build);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(rig.waits.get(), (std::vector<std::chrono::seconds>{4s}));
  auto requests = rig.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].whole_body);
  ASSERT_TRUE(rig.server.recording("cut").whole);
  EXPECT_TRUE(rig.server.recording("cut").whole->same_as(body));
}

TEST(SendWithRetries, OneClientKeepsItsConnectionAcrossRequests) {
  Rig rig;
  // Kept in a variable on purpose: the connection belongs to the client, and a new one for each
  // send would open three.
  HttpClient client = rig.client();
  const std::string target = rig.recording("r");
  const std::function<HttpRequest()> build = [&] { return audio_put(target); };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(rig.send(client, 1, build));
  EXPECT_EQ(rig.server.connections(), 1u);
}

// ---- what goes on the wire ----

TEST(HttpClientWire, HeadersGoInTheGivenOrderWithTheEmptyLanguage) {
  Rig rig;
  // Both with and without a language the header is expected on the wire, so the list of names
  // below is the same for the two rounds.
  for (const std::optional<std::string>& lang : {std::optional<std::string>(), std::optional<std::string>("de")}) {
    SCOPED_TRACE(lang.value_or("none"));
    HttpRequest r{"POST", rig.recording("r") + "/audio/pieces?client=d", common_headers("Bearer abc", lang), R"({"count":2})"};
    r.headers.emplace_back("x-vesk-knows", "401,404,410,413,422");
    r.headers.emplace_back("content-type", "application/json");
    const std::function<HttpRequest()> build = [&] { return r; };
    ASSERT_TRUE(rig.send(rig.client(), 1, build));
    const auto got = rig.server.requests().back();
    std::vector<std::string> names;
    // Drops the three headers that the HTTP library writes itself. Anything else it added on its
    // own would stay in the list and fail the comparison.
    for (const auto& [name, value] : got.headers)
      if (name != "Host" && name != "Accept" && name != "Content-Length") names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"authorization", "x-vesk-lang", "x-vesk-knows", "content-type"}));
    EXPECT_EQ(got.header("authorization"), "Bearer abc");
    // An absent language arrives as an empty value, not as a missing header. That takes care with
    // libcurl, which leaves out a header given as a name with nothing after the colon.
    EXPECT_EQ(got.header("x-vesk-lang"), lang.value_or(""));
    EXPECT_EQ(got.body.bytes, R"({"count":2})");
  }
  EXPECT_TRUE(rig.server.violations().empty());
}

TEST(HttpClientWire, ABodylessPostCarriesNoTypeAndNoPutAnExpect) {
  Rig rig;
  // The two requests cover what libcurl does unasked: it gives a POST with a body option a form
  // content type, and it may announce a large HTTP/1.1 body with an Expect header. The PUT of 3
  // MiB is large enough for the second.
  HttpRequest complete{"POST", rig.recording("r") + "/audio/multipart/complete?uploadId=u1", common_headers("Bearer a", std::nullopt), ""};
  complete.headers.emplace_back("content-length", "0");
  HttpRequest part = audio_put(rig.recording("r"), std::string(3 << 20, 'p'));
  for (const HttpRequest& r : {complete, part}) {
    SCOPED_TRACE(r.method);
    const std::function<HttpRequest()> build = [&] { return r; };
    ASSERT_TRUE(rig.send(rig.client(), 1, build));
    const auto got = rig.server.requests().back();
    EXPECT_EQ(got.method, r.method);
    EXPECT_EQ(got.header("expect"), std::nullopt);
    EXPECT_EQ(got.header("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(got.header("content-type"), r.body.empty() ? std::nullopt : std::optional<std::string>("audio/ogg"));
    EXPECT_EQ(got.body.size, r.body.size());
  }
}

// Following the redirect would carry the request, with its token, to an address the caller never
// named. The single request seen by the server shows that a 302 is neither followed nor retried,
// although three attempts are allowed.
TEST(HttpClientWire, ARedirectComesBackUnfollowed) {
  Rig rig;
  rig.server.script(When{Route::audio}, Fault::redirect(302, rig.recording("elsewhere") + "/audio?client=x"));
  const std::string target = rig.recording("r");
  const std::function<HttpRequest()> build = [&] { return audio_put(target); };
  auto sent = rig.send(rig.client(), 3, build);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->status, 302);
  EXPECT_EQ(rig.server.requests().size(), 1u);
}

// ---- the chunk PUT ----

TEST(PutChunk, SendsToStreamAndIndexAndWordsARefusal) {
  Rig rig;
  HttpClient client = rig.client();
  const std::string chunks = rig.recording("live") + "/audio/chunks";
  const std::optional<std::string> lang = "en";
  const std::string first = "first chunk", second = "second";
  // The three numbers around the bytes are the stream, the index within it and the attempts
  // allowed: stream 2 with index 17 becomes the path ending in /chunks/2/17. The indexes of a
  // stream are sent from 1 upward.
  EXPECT_TRUE(rig.run(put_chunk(client, chunks, "Bearer k", lang, 2, 1, first, 1)));
  EXPECT_TRUE(rig.run(put_chunk(client, chunks, "Bearer k", lang, 2, 2, second, 1)));
  // The fake refuses a chunk that skips ahead with 422.
  Status skipped = rig.run(put_chunk(client, chunks, "Bearer k", lang, 2, 17, second, 1));
  ASSERT_FALSE(skipped);
  // The plain send hands a 422 back as an answer; put_chunk turns it into a failure that says
  // "rejected". A 503 keeps the wording of the retrying send, with its attempt count, as checked
  // below.
  EXPECT_EQ(skipped.error().rfind("upload rejected: HTTP 422 Unprocessable Entity: ", 0), 0u) << skipped.error();
  rig.server.script(When{Route::chunk}, Fault::refuse(503, "later"));
  Status busy = rig.run(put_chunk(client, chunks, "Bearer k", lang, 2, 3, second, 1));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "upload failed: HTTP 503 Service Unavailable: later (after 1 attempts)");

  const auto requests = rig.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].target, "/v1/recordings/live/audio/chunks/2/17");
  EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(requests[0].header("x-vesk-lang"), "en");
  EXPECT_EQ(requests[1].body.bytes, second);
  // With one attempt allowed there is nothing to wait for, not even after the 503.
  EXPECT_EQ(rig.waits.get().size(), 0u);
}

// ---- the outside values of a transfer ----

TEST(TransferTarget, OnlyHttpsOrLoopbackCarriesTheToken) {
  const std::string refused = "upload failed: could not be built: the account server is not an https address";
  struct Case {
    std::string base;
    std::string result;  // the base kept, or the failure
  };
  const std::vector<Case> cases = {
      {"https://api.vesk.test/", "https://api.vesk.test"},
      {"HTTPS://api.vesk.test//", "HTTPS://api.vesk.test"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.200.0.9", "http://127.200.0.9"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"http://example.test", refused},
      {"http://128.0.0.1", refused},
      {"http://127.0.0.1.example.test", refused},
      {"http://localhost.example.test", refused},
      {"http://127.0.0.1@example.test/", refused},
      {"ftp://127.0.0.1", refused},
      {"api.vesk.test", refused},
      {"", refused},
  };
  for (const Case& c : cases) {
    auto base = checked_api_base(c.base, kUploadFailed);
    EXPECT_EQ(base ? *base : base.error(), c.result) << c.base;
  }
  // The second argument supplies the opening words, so the same check reads as an attachment
  // failure here.
  auto attachment = checked_api_base("http://example.test", kAttachmentFailed);
  EXPECT_EQ(attachment.error(), "attachment upload failed: could not be built: the account server is not an https address");
}

// The address is judged when the target is formed, before there is a request to send, so the
// server's count is 1 from the loopback send alone.
TEST(TransferTarget, ARefusedAddressSendsNothingAndLoopbackIsReached) {
  Rig rig;
  auto distant = form_target(kUploadFailed, "http://example.test", "r", "tok", std::nullopt);
  ASSERT_FALSE(distant);
  auto loopback = form_target(kUploadFailed, rig.server.origin() + "/", "r", "tok", std::nullopt);
  ASSERT_TRUE(loopback) << loopback.error();
  const std::function<HttpRequest()> build = [&] { return audio_put(loopback->recording); };
  EXPECT_TRUE(rig.send(rig.client(), 1, build));
  EXPECT_EQ(rig.server.requests().size(), 1u);
}

TEST(TransferTarget, TheRecordingIdIsOnePathSegment) {
  Rig rig;
  struct Case {
    std::string id;
    std::string segment;
  };
  // Letters, digits and - . _ ~ stay as they are; the rest is percent-encoded. An id that is just
  // "." or ".." has its dots encoded too, since it would otherwise be resolved as a step in the
  // path. In "../x" the encoded slash already keeps the dots from standing alone.
  const std::vector<Case> cases = {
      {"a/b?c", "a%2Fb%3Fc"}, {"../x", "..%2Fx"}, {"..", "%2E%2E"}, {".", "%2E"},
      {"Rec-1._~z", "Rec-1._~z"}, {"a#b c", "a%23b%20c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto target = form_target(kUploadFailed, rig.server.origin(), c.id, "tok", std::nullopt);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->recording, rig.server.origin() + "/v1/recordings/" + c.segment);
    const std::function<HttpRequest()> build = [&] { return audio_put(target->recording); };
    ASSERT_TRUE(rig.send(rig.client(), 1, build));
    const auto got = rig.server.requests().back();
    // Checked on the server's side, because an HTTP client may tidy a path before sending it. The
    // decoded id must also equal the original, so two different ids cannot end up at one
    // recording.
    EXPECT_EQ(got.target, "/v1/recordings/" + c.segment + "/audio?client=desktop");
    EXPECT_EQ(got.recording, c.id);
    EXPECT_EQ(got.route, Route::audio);
  }
}

TEST(TransferTarget, ControlCharactersInHeaderValuesAreRefusedByName) {
  struct Case {
    std::string token;
    std::optional<std::string> lang;
    std::string mime;
    std::string result;
  };
  const std::string built = "upload failed: could not be built: the `";
  // A CR LF inside a value would start a new header line, so control characters are refused, with
  // DEL (0x7F) and NUL among them. A tab is allowed. The length 10 in the NUL row keeps the final
  // zero byte, which a plain literal would lose.
  const std::vector<Case> cases = {
      {"t\r\nx-evil: 1", std::nullopt, "audio/ogg", built + "authorization` header holds a control character"},
      {"tok", "en\r\nx-evil: 1", "audio/ogg", built + "x-vesk-lang` header holds a control character"},
      {"tok", "en", "audio/ogg\n", built + "content-type` header holds a control character"},
      {"tok", "en", std::string("audio/ogg\0", 10), built + "content-type` header holds a control character"},
      {"tok\x7F", "en", "audio/ogg", built + "authorization` header holds a control character"},
      {"tok", "en", "audio/ogg;\tcodecs=opus", "ok"},
      {"tok", "", "audio/ogg", "ok"},
  };
  for (const Case& c : cases) {
    // Headers passed in addition to the common ones go through the same check, which is how the
    // content type comes to be named in a failure.
    auto target = form_target(kUploadFailed, "https://api.vesk.test", "r", c.token, c.lang, {{"content-type", c.mime}});
    EXPECT_EQ(target ? "ok" : target.error(), c.result) << c.result;
  }
}

// This request is put together without form_target, so its header has not been checked before. The
// client has to refuse it on its own while building, and nothing may reach the server.
TEST(HttpClientWire, ALineBreakInAHeaderIsNeverSent) {
  Rig rig;
  HttpRequest r = audio_put(rig.recording("r"));
  r.headers.emplace_back("x-other", "a\r\nx-evil: 1");
  const std::function<HttpRequest()> build = [&] { return r; };
  auto sent = rig.send(rig.client(), 1, build);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind("upload failed: could not be built", 0), 0u) << sent.error();
  EXPECT_TRUE(rig.server.requests().empty());
}

// ---- building a client ----

TEST(BuildUploadClient, AFailingBuilderIsWordedForEachRoad) {
  // No rig is needed, as nothing is sent. Setting failing_build makes both builders below fail
  // with this failure, and each puts its own opening words before the same text.
  Transfers transfers;
  HttpFailure failure;
  failure.building = true;
  failure.code = CURLE_FAILED_INIT;
  failure.detail = "no TLS back end";
  transfers.failing_build = failure;
  EXPECT_EQ(build_upload_client(transfers).error(), "upload failed: could not be built: no TLS back end: Failed initialization");
  EXPECT_EQ(build_transfer_client(transfers).error(),
            "cannot build an http client: could not be built: no TLS back end: Failed initialization");
  // Once the failure is cleared the same object builds a client again, here with the default
  // limits because no rig has shortened or changed them.
  transfers.failing_build.reset();
  auto client = build_upload_client(transfers);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->settings.connect, 15s);
  EXPECT_EQ(client->settings.whole, 180s);
}

// ---- file stretches ----

struct StretchFile {
  // Process id and test name keep tests that run side by side apart. The test name exists only
  // while a test runs, so this object must be made inside a test body. The file path is derived
  // from the folder, which therefore has to be declared first.
  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("vesk-stretch-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::path file = folder / "rec.ogg";
  StretchFile() {
    std::filesystem::create_directories(folder);
    // The stream is a temporary, so it is closed and its ten bytes are written out by the end of
    // this statement, before a test reads them.
    std::ofstream(file, std::ios::binary) << "0123456789";
  }
  ~StretchFile() { std::filesystem::remove_all(folder); }
};

TEST(ReadFileStretch, ReadsExactlyTheStretchOrSaysWhy) {
  Rig rig;
  StretchFile f;
  const std::string p = f.file.string();
  const std::filesystem::path missing = f.folder / "gone.ogg";
  struct Case {
    std::filesystem::path path;
    uint64_t offset, length;
    std::string result;
  };
  // A stretch may end exactly at byte 10, and an empty one may start there, but 11 is past the end
  // even for length 0. The two rows with UINT64_MAX guard the sum: UINT64_MAX + 2 and 2 +
  // UINT64_MAX both wrap to 1, which would look as if it lay inside the file.
  const std::vector<Case> cases = {
      {f.file, 0, 10, "0123456789"},
      {f.file, 3, 4, "3456"},
      {f.file, 10, 0, ""},
      {f.file, 4, 0, ""},
      {f.file, 8, 5, "error cannot read " + p + ": early eof"},
      {f.file, 11, 0, "error cannot read " + p + ": early eof"},
      {f.file, UINT64_MAX, 2, "error cannot read " + p + ": early eof"},
      {f.file, 2, UINT64_MAX, "error cannot read " + p + ": early eof"},
      {missing, 0, 1, "error no audio at " + missing.string() + ": " + testing::missing_words()},
  };
  for (const Case& c : cases) {
    auto read = rig.run(read_file_stretch(rig.runtime, c.path, c.offset, c.length));
    EXPECT_EQ(read ? *read : "error " + read.error(), c.result) << c.offset << "+" << c.length;
  }
  auto folder = rig.run(read_file_stretch(rig.runtime, f.folder, 0, 1));
  ASSERT_FALSE(folder);
  // Only the start is compared, since the system's words for reading a folder differ between
  // platforms.
  EXPECT_EQ(folder.error().rfind("cannot read " + f.folder.string() + ": ", 0), 0u) << folder.error();
}

TEST(ReadFileStretch, AHugeLengthFromTheServerAllocatesNothing) {
  Rig rig;
  StretchFile f;
  // 2^63 is one more than a signed 64-bit number can hold, so it also shows that the value
  // survives the reading of the answer as an unsigned number.
  rig.server.set_max_chunk(uint64_t{1} << 63);
  const std::string url = rig.recording("live") + "/audio/chunks";
  const std::function<HttpRequest()> build = [&] {
    HttpRequest r{"POST", url, common_headers("Bearer k", std::nullopt), "{}"};
    r.headers.emplace_back("content-type", "application/json");
    return r;
  };
  auto answer = rig.send(rig.client(), 1, build);
  ASSERT_TRUE(answer) << answer.error();
  auto held = read_held(answer->body);
  ASSERT_TRUE(held) << held.error();
  ASSERT_EQ(held->max, uint64_t{1} << 63);
  // The length comes from the server's answer and the file has ten bytes. The read must end as an
  // early end of file, not in an attempt to reserve that much memory first.
  auto read = rig.run(read_file_stretch(rig.runtime, f.file, 0, held->max));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "cannot read " + f.file.string() + ": early eof");
}

// ---- cancelling and many requests at once ----

// A peer that takes one connection, reads the request and never answers; it tells when the
// client closed the connection.
struct SilentPeer {
  asio::io_context io;
  // The listener is open before the thread starts, so a client can connect even if accept has not
  // been reached. It relies on io being declared above it, as port relies on the listener.
  asio::ip::tcp::acceptor listener{io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  uint16_t port = listener.local_endpoint().port();
  // Written by the peer's thread and polled by the test thread, hence atomic.
  std::atomic<bool> got_request{false}, saw_close{false};
  std::thread thread;
  SilentPeer() {
    thread = std::thread([this] {
      asio::ip::tcp::socket c(io);
      boost::system::error_code ec;
      listener.accept(c, ec);
      if (ec) return;
      peers::bound_reads(c);
      char buf[4096];
      for (;;) {
        // A positive count is request data and 0 means the client closed the connection. A
        // negative count ends the loop without setting either flag, so a read that ran out is not
        // mistaken for a close.
        const long n = peers::receive_bounded(c, buf, sizeof buf);
        if (n > 0) got_request = true;
        if (n == 0) saw_close = true;
        if (n <= 0) break;
      }
    });
  }
  ~SilentPeer() {
    // A connection of its own ends an accept still waiting, on every system.
    asio::ip::tcp::socket wake(io);
    boost::system::error_code ec;
    // The error is dropped on purpose: if the peer has already taken its connection, this one
    // serves no purpose and may fail.
    wake.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    wake.close(ec);
    thread.join();
  }
};

// Looks at the condition before the clock, so one that already holds returns true whatever the
// limit. Between looks it only yields, so a change made by another thread is noticed soon.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(HttpEngine, CancellingARequestClosesItsConnectionAtOnce) {
  Rig rig;
  SilentPeer peer;
  HttpClient client = rig.client();
  const std::string target = "http://127.0.0.1:" + std::to_string(peer.port) + "/v1/recordings/r";
  const std::function<HttpRequest()> build = [&] { return audio_put(target); };
  asio::cancellation_signal cancel;
  std::promise<std::string> ended;
  // A named variable because the spawned coroutine holds a reference to it until the answer has
  // come.
  auto task = send_with_retries(client, 3, build);
  asio::co_spawn(rig.runtime.io(), kept(task),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::optional<Result<HttpAnswer>> r) {
                   // An exception or a missing result becomes the word "thrown", which keeps it
                   // apart from a failure the send reported itself.
                   ended.set_value(e || !r ? "thrown" : said(*r));
                 }));
  // Cancelling earlier could hit the request before it was on the wire, and the peer would then
  // have no open connection to see closed.
  ASSERT_TRUE(wait_until([&] { return peer.got_request.load(); }));
  // Posted to the run time that carries the task instead of emitted from the test thread. Terminal
  // is the kind of cancellation that asio coroutines let through by default.
  asio::post(rig.runtime.io(), [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto answer = ended.get_future();
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  // The message has no attempt count, and no wait is recorded below: a cancelled request is final,
  // although two more attempts were allowed.
  EXPECT_EQ(answer.get(), "error upload failed: no answer: the request was cancelled: Operation was aborted by an application callback");
  EXPECT_TRUE(wait_until([&] { return peer.saw_close.load(); }));
  EXPECT_EQ(rig.transfers.engine->open_requests(), 0u);
  EXPECT_TRUE(rig.waits.get().empty());
}

TEST(HttpEngine, StoppingAnswersEveryOpenRequest) {
  Rig rig;
  rig.server.script(When{Route::audio, {}, {}, {}, 0}, Fault::never_answer());
  HttpClient client = rig.client();
  const std::string target = rig.recording("r");
  const std::function<HttpRequest()> build = [&] { return audio_put(target); };
  auto first_task = send_with_retries(client, 1, build);
  auto second_task = send_with_retries(client, 1, build);
  auto first = start(rig.runtime, first_task);
  auto second = start(rig.runtime, second_task);
  // Both requests must have arrived before the stop, or it would not be tested on open ones.
  ASSERT_TRUE(rig.server.wait_for_requests(2, 60s));
  // The rig's destructor stops the transfers once more, so stop() has to bear a second call.
  rig.transfers.stop();
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(60s), std::future_status::ready);
    auto r = *f->get();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("the request was cancelled"), std::string::npos) << r.error();
  }
  // A stopped engine takes nothing more.
  auto late = rig.send(client, 1, build);
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().find("the request was cancelled"), std::string::npos);
}

TEST(HttpEngine, ManyRequestsAtOnceEachGetTheirOwnAnswer) {
  Rig rig;
  constexpr int kRequests = 24;
  // Every third request, r0 to r21, is held back by 20ms, so answers come in another order than
  // the requests were started. An answer handed to the wrong task would then show.
  for (int i = 0; i < kRequests; i += 3)
    rig.server.script(When{Route::audio, {}, {}, "r" + std::to_string(i)}, Fault::delay(20ms));
  // 5 is not a multiple of 3, so this refusal does not meet one of the delays.
  rig.server.script(When{Route::audio, {}, {}, "r5"}, Fault::refuse(404, "r5"));
  HttpClient client = rig.client();
  std::vector<std::string> targets;
  std::vector<std::function<HttpRequest()>> builds;
  for (int i = 0; i < kRequests; ++i) targets.push_back(rig.recording("r" + std::to_string(i)));
  for (int i = 0; i < kRequests; ++i)
    builds.push_back([&, i] { return audio_put(targets[i], "body of " + std::to_string(i)); });
  std::vector<Task<Result<HttpAnswer>>> tasks;
  std::vector<std::future<std::optional<Result<HttpAnswer>>>> answers;
  // All tasks are made before the first is started. start() keeps a reference to the vector's
  // element, and a push_back that grew the vector afterwards would move the tasks away from under
  // the running coroutines.
  for (int i = 0; i < kRequests; ++i) tasks.push_back(send_with_retries(client, 1, builds[i]));
  for (int i = 0; i < kRequests; ++i) answers.push_back(start(rig.runtime, tasks[i]));
  for (int i = 0; i < kRequests; ++i) {
    ASSERT_EQ(answers[i].wait_for(60s), std::future_status::ready);
    auto r = *answers[i].get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, i == 5 ? 404 : 200) << i;
    if (i != 5) {
      // Each body names its own number, so the stored bytes show that no two uploads were mixed up
      // on the way.
      EXPECT_TRUE(rig.server.recording("r" + std::to_string(i)).whole->same_as("body of " + std::to_string(i)));
    }
  }
  EXPECT_EQ(rig.transfers.engine->open_requests(), 0u);
}

}  // namespace
}  // namespace vesk::transfer
