// The fake account server driven by bare libcurl and by the curl program, never by our own
// client: every road once, kept-alive connections, HTTPS, each fault as curl sees it, a
// multipart upload resumed across two runs, and each protocol violation it must notice.
#include "tests/peers/account_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace vesk::peers {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using Route = FakeAccountServer::Route;
using Fault = FakeAccountServer::Fault;
using When = FakeAccountServer::When;
using Kind = FakeAccountServer::Violation::Kind;
using json = nlohmann::json;

// The headers a correct transfer request starts with; "x-vesk-lang;" is curl's way to send an
// empty value.
const std::vector<std::string> kCommon = {"authorization: Bearer tok", "x-vesk-lang;"};

// Tests build this positionally, as in {"PUT", path, body, headers}, so the order of the fields is
// part of its use. Left alone, the headers are the two a correct transfer request starts with,
// which is why {"POST", c} is already a complete, well-formed call.
struct Call {
  std::string method;
  std::string path;  // from "/v1/…"
  // None and "" differ on the wire: with none libcurl sends neither a body nor a Content-Length,
  // while "" goes out as a body of length 0. The empty part of a 0-byte file needs the second.
  std::optional<std::string> body;
  std::vector<std::string> headers = kCommon;  // in the order sent
  // Bounds the whole transfer, connecting included. It is a long because libcurl reads its numeric
  // options as long through a variadic call.
  long timeout_ms = 5000;
};

// When no answer arrives, `code` tells why and `status` stays 0, so a test of a lost answer looks
// at `code` and a test of a refusal looks at `status`.
struct Got {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// libcurl may hand over one body in several calls, so the data is appended. Returning any other
// number than the bytes offered would make libcurl abort the transfer with a write error.
size_t collect(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// One easy handle: calls made through it reuse its connection, as a client's do.
class Client {
 public:
  // Without `trusted_pem` curl falls back to its default trust store, which does not hold the test
  // certificate, so an HTTPS call then fails at the handshake. One test relies on that.
  explicit Client(std::string origin, std::string trusted_pem = {})
      : origin_(std::move(origin)), trusted_(std::move(trusted_pem)), handle_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(handle_); }

  // Performs one call on the shared handle and blocks until it ends. Everything libcurl is only
  // lent here (the body, the header list, the target string) has to live until curl_easy_perform
  // returns, so the set-up and the call stay together in this method.
  Got send(const Call& call) {
    Got got;
    // Clears the options of the previous call, so that its body or headers cannot leak into this
    // one, but keeps the open connection. That is what lets tests count a single connection over
    // many calls.
    curl_easy_reset(handle_);
    std::string url = origin_ + call.path;
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    // Replaces only the method word. How curl sends the request is still decided by the other
    // options, so a PUT with a body travels through curl's POST path under another name.
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    if (call.body) {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, call.body->data());
      // The size has to be given because these bodies may hold zero bytes; without it libcurl
      // would measure the body with strlen and cut it short. POSTFIELDS itself is not copied, and
      // `call` outlives the transfer.
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
    }
    curl_slist* list = nullptr;
    // Appending keeps the order of the vector, which matters because the server checks the
    // position of the first two headers. An entry ending in ";" is sent as a header with an empty
    // value.
    for (const std::string& h : call.headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, call.timeout_ms);
    curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    // Keeps libcurl from using signals for its timeouts, which is needed once a call runs outside
    // the main thread, as in the destructor test.
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &got.body);
    curl_blob trusted{trusted_.data(), trusted_.size(), CURL_BLOB_COPY};
    if (!trusted_.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO_BLOB, &trusted);
    got.code = curl_easy_perform(handle_);
    // Asked for after failures too: if no status line came in, curl reports 0 here.
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &got.status);
    // Must come after the transfer, since libcurl keeps a pointer to the list and does not copy
    // it.
    curl_slist_free_all(list);
    return got;
  }

 private:
  std::string origin_, trusted_;
  CURL* handle_;
};

// The temporary Client gives the call a connection of its own, closed when the statement ends.
// Faults that cut the connection are mostly tested through this, because on a reused connection
// curl could repeat the request and hide the fault.
Got send_once(const FakeAccountServer& server, const Call& call) { return Client(server.origin()).send(call); }

// Repeatable filler: the same size and seed give the same bytes, and different seeds give
// different data, so bodies that got swapped are noticed. The arithmetic wraps modulo 2^32 on
// purpose, and the top byte is taken because the low bits of such a generator repeat quickly.
std::string bytes_of(size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// For a total of 25 this gives {"mime":"audio/ogg","totalBytes":25}. The server works out the
// number of parts from that total and its part size.
std::string begin_body(uint64_t total) { return json{{"mime", "audio/ogg"}, {"totalBytes", total}}.dump(); }

// Keeps order and repeats, so comparing with an expected list also checks how many violations
// there were and which came first.
std::vector<Kind> kinds(const std::vector<FakeAccountServer::Violation>& all) {
  std::vector<Kind> out;
  for (const auto& v : all) out.push_back(v.kind);
  return out;
}

// Gives a failing expectation something readable to print, one violation to a line.
std::string violation_texts(const FakeAccountServer& server) {
  std::string out;
  for (const auto& v : server.violations()) out += v.text + "\n";
  return out;
}

// The content type stands third on purpose: the server notes a violation on the transfer routes
// unless the token and the language are the first two named headers.
const std::vector<std::string> kOctets = {"authorization: Bearer tok", "x-vesk-lang;",
                                          "content-type: application/octet-stream"};
const std::vector<std::string> kJson = {"authorization: Bearer tok", "x-vesk-lang;",
                                        "content-type: application/json"};

Call put_bytes(std::string path, std::string body) { return {"PUT", std::move(path), std::move(body), kOctets}; }
Call post_json(std::string path, std::string body) { return {"POST", std::move(path), std::move(body), kJson}; }

class TempDir {
 public:
  // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string and not a
  // temporary path.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-peers-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::filesystem::path write(const std::string& name, const std::string& bytes) const {
    // Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
    // closed at the end of this statement, before the path is handed to a curl process that reads
    // it.
    std::ofstream(path_ / name, std::ios::binary) << bytes;
    return path_ / name;
  }

 private:
  std::filesystem::path path_;
};

// Runs the curl program with `args`; its standard output and error come back as text. Every
// call carries --max-time, so the run is bounded.
std::pair<int, std::string> run_curl(std::vector<std::string> args) {
  // The program name goes first because it becomes argv[0]. This insertion must precede the
  // building of `argv`, whose pointers go into these strings and would dangle if `args` grew
  // afterwards.
  args.insert(args.begin(), {"curl", "--silent", "--show-error", "--max-time", "20"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return {-1, "no pipe"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output and errors share one pipe, so an error message turns up in the returned text and a test
  // can print it when the exit code is wrong.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its own copy of the write end. As long as any copy is open, the read
  // loop below never sees the end of the output and would hang after curl has exited.
  close(out[1]);
  std::string text;
  char buffer[4096];
  // Reads to the end before waiting for the child: a child with more output than the pipe holds
  // would block on writing, and waiting first would then deadlock.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  // Can be checked this late because a failed spawn leaves no writer on the pipe, so the loop
  // above ends at once. There is then no child to wait for.
  if (spawned != 0) return {-1, "curl did not start"};
  int status = 0;
  waitpid(pid, &status, 0);
  // A curl that was ended by a signal has no exit code and is reported as -1, which a test
  // expecting 0 still sees as a failure.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// --- Every road once ------------------------------------------------------------------------

TEST(AccountServer, WholeFileAndPiecesAreKeptAndClosedByCount) {
  FakeAccountServer server;
  Client client(server.origin());
  const std::string whole = bytes_of(3000), one = bytes_of(700, 2), two = bytes_of(900, 3);
  const std::string base = "/v1/recordings/rec%201";  // the id is "rec 1"

  Got got = client.send(put_bytes(base + "/audio?interruptions=0&client=desk", whole));
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"status":"uploaded"})");
  EXPECT_EQ(client.send(put_bytes(base + "/audio?piece=1", one)).status, 200);

  // Says the recording consists of two pieces. It is sent twice: first with piece 1 alone, which
  // must be refused with 409, and again once piece 2 is there.
  Call close3 = post_json(base + "/audio/pieces?interruptions=0", R"({"count":2})");
  // Inserted at index 2, behind the token and the language. Any earlier place would add a
  // header-order violation and break the check at the end.
  close3.headers.insert(close3.headers.begin() + 2, "x-vesk-knows: 401,404,410,413,422");
  got = client.send(close3);
  EXPECT_EQ(got.status, 409) << "piece 2 is not there yet";
  // A 409 has two meanings for a client, and its text tells them apart: not ready yet, or owned by
  // someone else. The fake must not use the second wording for a missing piece.
  EXPECT_THAT(got.body, Not(HasSubstr("belongs to another account")));

  EXPECT_EQ(client.send(put_bytes(base + "/audio?piece=2", two)).status, 200);
  // Changes the answer of final requests from here on, so the second close shows that the set body
  // goes out word for word.
  server.set_answer(R"({"status":"uploaded","duplicateOf":"rec 0"})");
  got = client.send(close3);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"status":"uploaded","duplicateOf":"rec 0"})");

  FakeAccountServer::Recording made = server.recording("rec 1");
  ASSERT_TRUE(made.whole);
  EXPECT_EQ(made.whole->bytes, whole);
  EXPECT_TRUE(made.whole->same_as(whole));
  ASSERT_EQ(made.pieces.size(), 2u);
  EXPECT_EQ(made.pieces[1].bytes, one);
  EXPECT_EQ(made.pieces[2].bytes, two);
  EXPECT_TRUE(server.violations().empty()) << violation_texts(server);
  // The 409 in the middle counts as well: a refusal must leave the connection usable, otherwise
  // the next call would have opened a second one.
  EXPECT_EQ(server.connections(), 1u);
}

// Follows one upload from plan to file: 10,000 bytes in parts of 4000 give three parts of 4000,
// 4000 and 2000. The last substr asks for 4000 bytes and gets the 2000 that are left.
TEST(AccountServer, MultipartRoadPlansPartsAndJoinsThem) {
  FakeAccountServer server;
  server.set_part_size(4000);
  Client client(server.origin());
  const std::string file = bytes_of(10'000);
  const std::string m = "/v1/recordings/r2/audio/multipart";

  Got got = client.send(post_json(m, begin_body(file.size())));
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"uploadId":"upload-1","partSize":4000,"totalParts":3,"have":[]})");
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(client.send(put_bytes(m + "/" + std::to_string(n) + "?uploadId=upload-1",
                                    file.substr((n - 1) * 4000, 4000)))
                  .status,
              200);
  // Has no body, so curl would send no length by itself and the header states it. The language has
  // a value here, which shows that the order check accepts a filled header as well as an empty
  // one.
  Call complete{"POST", m + "/complete?uploadId=upload-1&interruptions=2&client=desk", std::nullopt,
                {"authorization: Bearer tok", "x-vesk-lang: de", "content-length: 0"}};
  got = client.send(complete);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"status":"uploaded"})");
  ASSERT_TRUE(server.recording("r2").multipart);
  EXPECT_EQ(server.recording("r2").multipart->bytes, file);

  // A numbered piece by multipart lands among the pieces; a file of 0 bytes has one part.
  server.set_next_upload_id("odd id/1");
  // The id holds a space and a slash, so it comes back raw in the JSON but has to be
  // percent-encoded in the query of the following calls.
  got = client.send(post_json(m + "?piece=3", begin_body(0)));
  EXPECT_EQ(got.body, R"({"uploadId":"odd id/1","partSize":4000,"totalParts":1,"have":[]})");
  EXPECT_EQ(client.send(put_bytes(m + "/1?uploadId=odd%20id%2F1", "")).status, 200);
  complete.path = m + "/complete?uploadId=odd%20id%2F1";
  EXPECT_EQ(client.send(complete).status, 200);
  EXPECT_EQ(server.recording("r2").pieces.at(3).bytes, "");
  // The same request answered 200 a moment ago. Completing removes the upload, so its id is no
  // longer known and cannot be completed twice.
  EXPECT_EQ(client.send(complete).status, 404) << "a completed upload is gone";
  EXPECT_TRUE(server.violations().empty()) << violation_texts(server);
}

// Takes two streams through the whole life of live chunks. Stream 0 is cut into 1000, 1000 and 500
// bytes and stream 3 is a single chunk, so the join has to keep the streams apart and the chunks
// in order.
TEST(AccountServer, LiveChunksAreHeldJoinedAndDropped) {
  FakeAccountServer server;
  Client client(server.origin());
  const std::string c = "/v1/recordings/live/audio/chunks";
  const std::string s0 = bytes_of(2500), s3 = bytes_of(1200, 7);

  Got got = client.send({"POST", c});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"held":[]})");
  EXPECT_EQ(client.send(put_bytes(c + "/0/1", s0.substr(0, 1000))).status, 200);
  EXPECT_EQ(client.send(put_bytes(c + "/0/2", s0.substr(1000, 1000))).status, 200);
  EXPECT_EQ(client.send(put_bytes(c + "/3/1", s3)).status, 200);
  // The head of an MP4 goes again on purpose: the same chunk, replaced.
  EXPECT_EQ(client.send(put_bytes(c + "/0/1", s0.substr(0, 1000))).status, 200);

  // Only changes what the server reports. Stream 3 already holds a chunk of 1200 bytes, and it
  // stays listed although it is longer than this.
  server.set_max_chunk(1000);
  server.set_held_answer(nlohmann::ordered_json{{"kind", "kept"}, {"at", "2026-01-01T00:00:00Z"}});
  got = client.send({"POST", c});
  // `reach` is the sum of the held chunks: 1000 + 1000 = 2000 for stream 0. It is not 3000,
  // because the repeated chunk 1 took the place of the first one. The text can be compared exactly
  // since the answer keeps its key order.
  EXPECT_EQ(got.body, R"({"held":[{"stream":0,"chunks":[1000,1000],"reach":2000},)"
                      R"({"stream":3,"chunks":[1200],"reach":1200}],"max":1000,)"
                      R"("answer":{"kind":"kept","at":"2026-01-01T00:00:00Z"}})");
  EXPECT_EQ(client.send(put_bytes(c + "/0/3", s0.substr(2000))).status, 200);

  got = client.send(post_json(c + "/join?interruptions=0",
                              R"({"mime":"audio/ogg","streams":[{"stream":0,"bytes":2500},{"stream":3,"bytes":1200}]})"));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"status":"uploaded"})");
  FakeAccountServer::Recording made = server.recording("live");
  EXPECT_EQ(made.joined.at(0).bytes, s0);
  EXPECT_EQ(made.joined.at(3).bytes, s3);
  // Two joined streams close a recording in pieces of two.
  EXPECT_EQ(client.send(post_json("/v1/recordings/live/audio/pieces?interruptions=0", R"({"count":2})")).status,
            200);

  EXPECT_EQ(client.send({"DELETE", c}).status, 200);
  EXPECT_EQ(client.send({"DELETE", c}).status, 404) << "nothing is held any more";
  // The chunks are gone, but `max` and `answer` are settings of the server and not of what it
  // holds, so they outlive the drop.
  EXPECT_EQ(client.send({"POST", c}).body, R"({"held":[],"max":1000,"answer":{"kind":"kept","at":"2026-01-01T00:00:00Z"}})");
  EXPECT_TRUE(server.violations().empty()) << violation_texts(server);
}

// The attachment id is sent as a%2F1 and must be filed as "a/1": the path is split before it is
// decoded, so an encoded slash does not start a new segment. Header values, by contrast, stay
// exactly as sent.
TEST(AccountServer, AttachmentKeepsBodyAndHeadersAndAnswersTheSetStatus) {
  FakeAccountServer server;
  server.set_attachment_status(201);
  const std::string pdf = bytes_of(5000);
  Call call{"PUT", "/v1/recordings/r1/attachments/a%2F1", pdf,
            {"authorization: Bearer tok", "content-type: application/pdf", "x-vesk-name: Notes%20(final).pdf",
             "x-vesk-origin: mail", "x-vesk-at-sec: 0"}};
  Got got = send_once(server, call);
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 201);
  FakeAccountServer::Recording made = server.recording("r1");
  ASSERT_EQ(made.attachments.count("a/1"), 1u);
  const FakeAccountServer::Attachment& a = made.attachments["a/1"];
  EXPECT_EQ(a.body.bytes, pdf);
  EXPECT_EQ(header_value(a.headers, "X-Vesk-Name"), "Notes%20(final).pdf");
  EXPECT_EQ(header_value(a.headers, "x-vesk-lang"), std::nullopt);
  EXPECT_TRUE(server.violations().empty()) << "the attachment PUT carries no x-vesk-lang";
}

// Pins what a recorded request looks like: `target`, `path` and `query` stay percent-encoded as
// sent, while `recording` is decoded, so r%2Fx appears as "r/x" in that field alone.
TEST(AccountServer, RecordsEachRequestAsSent) {
  FakeAccountServer server;
  Call call = put_bytes("/v1/recordings/r%2Fx/audio?interruptions=1&client=a%20b", "abc");
  send_once(server, call);
  std::vector<FakeAccountServer::Request> seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  const FakeAccountServer::Request& r = seen[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.target, "/v1/recordings/r%2Fx/audio?interruptions=1&client=a%20b");
  EXPECT_EQ(r.path, "/v1/recordings/r%2Fx/audio");
  EXPECT_EQ(r.query, "interruptions=1&client=a%20b");
  EXPECT_EQ(r.route, Route::audio);
  EXPECT_EQ(r.recording, "r/x");
  EXPECT_EQ(r.body.bytes, "abc");
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) names.push_back(name);
  // curl's own Host and Accept come first; the given ones keep their order.
  EXPECT_THAT(names, ::testing::ElementsAre("Host", "Accept", "authorization", "x-vesk-lang", "content-type",
                                            "Content-Length"));
  EXPECT_EQ(r.header("x-vesk-lang"), "") << "an empty value is still a header";
  EXPECT_EQ(r.header("x-vesk-knows"), std::nullopt);
  EXPECT_EQ(server.recording("r/x").whole->bytes, "abc");
}

// One Client makes both calls, so both requests must carry connection number 1; the numbers start
// at 1, not 0.
TEST(AccountServer, TwoRequestsShareOneKeptAliveConnection) {
  FakeAccountServer server;
  Client client(server.origin());
  EXPECT_EQ(client.send(put_bytes("/v1/recordings/r/audio?piece=1", "a")).status, 200);
  EXPECT_EQ(client.send(put_bytes("/v1/recordings/r/audio?piece=2", "b")).status, 200);
  EXPECT_EQ(server.connections(), 1u);
  std::vector<FakeAccountServer::Request> seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].connection, 1u);
  EXPECT_EQ(seen[1].connection, 1u);
}

TEST(AccountServer, HttpsWithTheTestCertificate) {
  const TestCertificate certificate = make_test_certificate();
  // The options hold a bare pointer to the certificate, so it has to outlive the server. Declaring
  // it first makes sure of that, as locals are destroyed in reverse order.
  FakeAccountServer server({.certificate = &certificate});
  EXPECT_EQ(server.origin().substr(0, 8), "https://");
  Client client(server.origin(), certificate.certificate_pem);
  const std::string big = bytes_of(3 << 20);  // past one TLS record and curl's Expect threshold
  Got got = client.send(put_bytes("/v1/recordings/r/audio?piece=1", big));
  EXPECT_EQ(got.code, CURLE_OK);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(client.send(put_bytes("/v1/recordings/r/audio?piece=2", "b")).status, 200);
  EXPECT_EQ(server.connections(), 1u);
  // At 3 MiB the body is past the default keep bound of 1 MiB, so the server has only its length
  // and digest and `bytes` is empty. same_as compares those two.
  EXPECT_TRUE(server.recording("r").pieces.at(1).same_as(big));

  // A lost answer over TLS ends cleanly: curl reads nothing, not a broken stream. (On a
  // reused connection curl would quietly send the request again on a new one.)
  server.script({Route::audio}, Fault::lose_answer());
  EXPECT_EQ(Client(server.origin(), certificate.certificate_pem).send(put_bytes("/v1/recordings/r/audio", "w")).code,
            CURLE_GOT_NOTHING);
  EXPECT_TRUE(server.recording("r").whole);

  // A client that does not trust the certificate gets no further than the handshake.
  EXPECT_EQ(Client(server.origin()).send(put_bytes("/v1/recordings/r/audio", "x")).code, CURLE_PEER_FAILED_VERIFICATION);
}

// The curl program walks every route over one kept-alive HTTPS connection.
TEST(AccountServer, TheCurlProgramWalksEveryRoute) {
  const TestCertificate certificate = make_test_certificate();
  FakeAccountServer server({.certificate = &certificate});
  // The six-byte file then needs two parts, "abc" and "def", which are the bodies of the two part
  // requests below.
  server.set_part_size(3);
  TempDir dir;
  const std::string ca = dir.write("ca.pem", certificate.certificate_pem).string();
  const std::string o = server.origin() + "/v1/recordings/cli";
  const std::string six = dir.write("six", "abcdef").string();
  const std::string three = dir.write("three", "xyz").string();
  const std::string pdf = dir.write("a.pdf", "%PDF").string();

  struct Step {
    std::string method, url;
    std::vector<std::string> headers;
    std::string data;  // "@file" or a literal body; "" for none
  };
  const std::vector<std::string> oct = {"authorization: Bearer tok", "x-vesk-lang;",
                                        "content-type: application/octet-stream"};
  const std::vector<std::string> js = {"authorization: Bearer tok", "x-vesk-lang;", "content-type: application/json"};
  const std::vector<Step> steps = {
      {"PUT", o + "/audio?interruptions=0&client=cli", oct, "@" + six},
      {"PUT", o + "/audio?piece=1", oct, "@" + three},
      {"POST", o + "/audio/multipart?piece=2", js, begin_body(6)},
      {"PUT", o + "/audio/multipart/1?uploadId=upload-1", oct, "abc"},
      {"PUT", o + "/audio/multipart/2?uploadId=upload-1", oct, "def"},
      {"POST", o + "/audio/multipart/complete?uploadId=upload-1", kCommon, ""},
      {"POST", o + "/audio/pieces?interruptions=0", js, R"({"count":2})"},
      {"POST", o + "/audio/chunks", kCommon, ""},
      {"PUT", o + "/audio/chunks/0/1", oct, "@" + three},
      {"POST", o + "/audio/chunks/join?interruptions=0", js, R"({"mime":"audio/ogg","streams":[{"stream":0,"bytes":3}]})"},
      {"DELETE", o + "/audio/chunks", kCommon, ""},
      {"PUT", o + "/attachments/a1", {"authorization: Bearer tok", "content-type: application/pdf"}, "@" + pdf},
  };
  std::vector<std::string> args;
  for (size_t i = 0; i < steps.size(); ++i) {
    // Goes between steps and not before the first. Since it resets the options, each step below
    // repeats its certificate, method, output and format.
    if (i > 0) args.push_back("--next");  // which resets every option but the connection
    const Step& s = steps[i];
    // Bodies go to /dev/null so that the output consists of status lines alone. The doubled
    // backslash passes a literal \n to curl, which turns it into the line break itself.
    for (const std::string& a : {std::string("--cacert"), ca, std::string("--request"), s.method, std::string("--output"), std::string("/dev/null"),
                                 std::string("--write-out"), std::string("status=%{http_code}\\n")})
      args.push_back(a);
    for (const std::string& h : s.headers) args.insert(args.end(), {"--header", h});
    // Unlike --data, --data-binary sends a file with its line breaks untouched. It would also make
    // the request a POST, so --request above names the real method.
    if (!s.data.empty()) args.insert(args.end(), {"--data-binary", s.data});
    args.push_back(s.url);
  }
  auto [exit_code, output] = run_curl(args);
  EXPECT_EQ(exit_code, 0) << output;
  std::string expected;
  for (size_t i = 0; i < steps.size(); ++i) expected += "status=200\n";
  EXPECT_EQ(output, expected);
  // All twelve steps share one connection, which holds only if every answer leaves it in a state
  // curl can reuse.
  EXPECT_EQ(server.connections(), 1u);

  FakeAccountServer::Recording made = server.recording("cli");
  EXPECT_EQ(made.whole->bytes, "abcdef");
  EXPECT_EQ(made.pieces.at(1).bytes, "xyz");
  EXPECT_EQ(made.pieces.at(2).bytes, "abcdef");
  EXPECT_EQ(made.joined.at(0).bytes, "xyz");
  EXPECT_EQ(made.attachments.at("a1").body.bytes, "%PDF");
  EXPECT_TRUE(server.violations().empty()) << violation_texts(server);
}

// --- Faults as curl sees them --------------------------------------------------------------

TEST(AccountServerFaults, AnyStatusWithAnyBodyChangesNothing) {
  struct Row {
    unsigned status;
    std::string body;
  };
  const Row rows[] = {{401, "sign in again"},
                      {404, ""},
                      {409, "not yet"},
                      {409, "this recording belongs to another account"},
                      {410, "gone"},
                      {413, "too large"},
                      {422, R"({"error":"bad"})"},
                      {500, "oops"},
                      {503, ""},
                      {599, "odd"}};
  FakeAccountServer server;
  Client client(server.origin());
  for (const Row& row : rows) {
    // A fault meets one request unless told otherwise, so each pass scripts its own and nothing is
    // left over for the next row. refuse() leaves `take` false, which is why no piece is stored at
    // the end.
    server.script({Route::audio}, Fault::refuse(row.status, row.body));
    Got got = client.send(put_bytes("/v1/recordings/r/audio?piece=1", "abc"));
    EXPECT_EQ(got.code, CURLE_OK) << row.status;
    EXPECT_EQ(got.status, static_cast<long>(row.status));
    EXPECT_EQ(got.body, row.body);
  }
  EXPECT_TRUE(server.recording("r").pieces.empty());
  EXPECT_EQ(server.connections(), 1u) << "a refusal keeps the connection";
}

// Shows that occurrences are counted among matching requests only. The parts are sent as 1, 2, 2,
// 2, 1, and the fault for the second PUT of part 2 strikes the third request, giving 200, 200,
// 503, 200, 200.
TEST(AccountServerFaults, FaultsMeetTheRequestAndOccurrenceScripted) {
  FakeAccountServer server;
  server.set_part_size(2);
  Client client(server.origin());
  const std::string m = "/v1/recordings/r/audio/multipart";
  // The second PUT of part 2 fails, and so does every complete; part 1 is never touched.
  server.script({Route::multipart_part, 2, std::nullopt, std::nullopt, 2}, Fault::refuse(503, "busy"));
  // Occurrence 0 means every match, so both completes below fail, and as the refusal takes nothing
  // the recording has no multipart file.
  server.script({Route::multipart_complete, std::nullopt, std::nullopt, std::nullopt, 0}, Fault::refuse(500));
  // Names a recording this test never touches, so the begin for "r" must pass; a fault that
  // ignored the recording would answer it with 401.
  server.script({Route::multipart_begin, std::nullopt, std::nullopt, "elsewhere"}, Fault::refuse(401));

  ASSERT_EQ(client.send(post_json(m, begin_body(4))).status, 200);
  std::vector<long> statuses;
  for (const char* n : {"1", "2", "2", "2", "1"})
    statuses.push_back(client.send(put_bytes(m + "/" + n + "?uploadId=upload-1", "ab")).status);
  EXPECT_EQ(statuses, (std::vector<long>{200, 200, 503, 200, 200}));
  Call complete{"POST", m + "/complete?uploadId=upload-1"};
  EXPECT_EQ(client.send(complete).status, 500);
  EXPECT_EQ(client.send(complete).status, 500);
  EXPECT_FALSE(server.recording("r").multipart);
}

TEST(AccountServerFaults, CloseRightAfterAccept) {
  FakeAccountServer server;
  server.script({Route::connection}, Fault::close_after_accept());
  Got got = send_once(server, put_bytes("/v1/recordings/r/audio", "abc"));
  // Which code curl gives depends on timing: the close may reach it while it is still sending or
  // once it waits for the answer.
  EXPECT_THAT(got.code, ::testing::AnyOf(CURLE_GOT_NOTHING, CURLE_SEND_ERROR, CURLE_RECV_ERROR));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(send_once(server, put_bytes("/v1/recordings/r/audio", "abc")).status, 200) << "only the first";
  // The connection that was closed at once is counted too, although no request was read from it.
  EXPECT_EQ(server.connections(), 2u);
}

TEST(AccountServerFaults, DropMidBodyIsASendOrReceiveErrorAndKeepsNothing) {
  FakeAccountServer server;
  server.script({Route::chunk}, Fault::drop_mid_body(64 * 1024));
  // Larger than what the two ends' socket buffers take in, so curl is still sending.
  Got got = send_once(server, put_bytes("/v1/recordings/r/audio/chunks/0/1", std::string(32 << 20, 'x')));
  EXPECT_THAT(got.code, ::testing::AnyOf(CURLE_SEND_ERROR, CURLE_RECV_ERROR));
  // curl can fail before the server has written down the cut-off request, so the test waits for
  // the record before reading it.
  ASSERT_TRUE(server.wait_for_requests(1, 60s));
  FakeAccountServer::Request seen = server.requests()[0];
  EXPECT_FALSE(seen.whole_body);
  // The fault reads at most 65,536 of the 32 MiB, and the record gives the size actually read and
  // not the length the client announced.
  EXPECT_EQ(seen.body.size, 64u * 1024);
  // A body shorter than the cut is read whole, and still neither kept nor answered.
  server.script({Route::chunk}, Fault::drop_mid_body(1000));
  // Three bytes are below the cut of 1000, so curl has sent everything and sees a close without an
  // answer, not a sending error.
  EXPECT_EQ(send_once(server, put_bytes("/v1/recordings/r/audio/chunks/0/1", "abc")).code, CURLE_GOT_NOTHING);
  EXPECT_EQ(send_once(server, {"POST", "/v1/recordings/r/audio/chunks"}).body, R"({"held":[]})");
}

// The client cannot tell this from a request that never arrived, while the server holds the chunk.
// Asking for the held chunks is how the difference shows: one chunk of 4 bytes, reach 4.
TEST(AccountServerFaults, LostAnswerIsGotNothingButTheStateChanged) {
  FakeAccountServer server;
  server.script({Route::chunk}, Fault::lose_answer());
  EXPECT_EQ(send_once(server, put_bytes("/v1/recordings/r/audio/chunks/0/1", "abcd")).code, CURLE_GOT_NOTHING);
  EXPECT_EQ(send_once(server, {"POST", "/v1/recordings/r/audio/chunks"}).body,
            R"({"held":[{"stream":0,"chunks":[4],"reach":4}]})");
}

TEST(AccountServerFaults, SlowAndMissingAnswersMeetTheClientsTimeOut) {
  FakeAccountServer server;
  Call call = put_bytes("/v1/recordings/r/audio?piece=1", "abc");

  server.script({Route::audio}, Fault::delay(30ms));
  EXPECT_EQ(send_once(server, call).status, 200) << "a short delay is still an answer";

  server.script({Route::audio}, Fault::delay(2s));
  // Far below the 2 s delay, so the client gives up first. It stays in force for the call after
  // this one, which is never answered at all.
  call.timeout_ms = 150;
  EXPECT_EQ(send_once(server, call).code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(server.recording("r").pieces.count(1), 1u) << "the request was taken before the stall";

  server.script({Route::audio}, Fault::never_answer());
  EXPECT_EQ(send_once(server, call).code, CURLE_OPERATION_TIMEDOUT);
}

TEST(AccountServerFaults, SlowBodyIsReadWholeButSlowly) {
  FakeAccountServer server;
  const std::string body = bytes_of(20'000);
  server.script({Route::audio}, Fault::slow_body(1000, 20ms));
  Call call = put_bytes("/v1/recordings/r/audio?piece=1", body);
  call.timeout_ms = 150;  // twenty slices take 400 ms
  EXPECT_EQ(send_once(server, call).code, CURLE_OPERATION_TIMEDOUT);

  // Four slices with 5 ms between them add about 20 ms, far within the 5 s allowed, so this time
  // the body gets through and must have arrived complete.
  server.script({Route::audio}, Fault::slow_body(5000, 5ms));
  call.timeout_ms = 5000;
  EXPECT_EQ(send_once(server, call).status, 200);
  EXPECT_EQ(server.recording("r").pieces.at(1).bytes, body);
}

TEST(AccountServerFaults, DestructorEndsOpenConnections) {
  // Written by the client thread and read only after the join below, so it needs no lock. It and
  // the thread are declared outside the inner scope because both must outlive the server.
  CURLcode stalled = CURLE_OK;
  std::thread client;
  {
    FakeAccountServer server;
    Client idle(server.origin());
    EXPECT_EQ(idle.send(put_bytes("/v1/recordings/r/audio", "a")).status, 200);  // stays open
    server.script({Route::audio}, Fault::never_answer());
    // The origin is captured as a copy, so the thread never touches the server object, which is
    // destroyed while the call is still running.
    client = std::thread([&stalled, origin = server.origin()] {
      Call call = put_bytes("/v1/recordings/r/audio", "b");
      // Shorter than the server's default never_limit of 30 s and much longer than the test needs,
      // so a close that comes sooner can be told from both limits.
      call.timeout_ms = 20'000;
      stalled = Client(origin).send(call).code;
    });
    // The scope may end only when the second request has reached the server; otherwise the
    // destructor could run before there is a stalled call for it to end.
    ASSERT_TRUE(server.wait_for_requests(2, 60s));
  }
  client.join();
  EXPECT_NE(stalled, CURLE_OK);
  EXPECT_NE(stalled, CURLE_OPERATION_TIMEDOUT) << "the server's end closed the connection";
}

// --- Resumption -----------------------------------------------------------------------------

TEST(AccountServer, MultipartResumesAcrossTwoRuns) {
  // Parts are kept only as digests, so the joined file is known by its digest alone.
  FakeAccountServer server({.keep_bound = 100});
  server.set_part_size(1000);
  const std::string file = bytes_of(3500);
  const std::string m = "/v1/recordings/r/audio/multipart";
  // Cuts part n from the file: part 1 starts at byte 0, and part 4 starts at 3000 and has the 500
  // bytes that are left. The id is fixed because both runs must work on the same upload.
  auto part = [&](int n) { return put_bytes(m + "/" + std::to_string(n) + "?uploadId=upload-1", file.substr((n - 1) * 1000, 1000)); };
  {
    // Leaving this scope destroys the Client and closes its connection, so the second run shares
    // nothing with the first but the server's state.
    Client first(server.origin());
    EXPECT_EQ(first.send(post_json(m, begin_body(file.size()))).body,
              R"({"uploadId":"upload-1","partSize":1000,"totalParts":4,"have":[]})");
    EXPECT_EQ(first.send(part(1)).status, 200);
    EXPECT_EQ(first.send(part(2)).status, 200);
  }  // the first run ends here
  Client second(server.origin());
  // The same size asked for again gives the same id and lists parts 1 and 2 as held, so the second
  // run sends just 3 and 4.
  EXPECT_EQ(second.send(post_json(m, begin_body(file.size()))).body,
            R"({"uploadId":"upload-1","partSize":1000,"totalParts":4,"have":[1,2]})");
  EXPECT_EQ(second.send(part(3)).status, 200);
  EXPECT_EQ(second.send(part(4)).status, 200);
  EXPECT_EQ(second.send({"POST", m + "/complete?uploadId=upload-1"}).status, 200);
  std::optional<Blob> made = server.recording("r").multipart;
  ASSERT_TRUE(made);
  // 3500 bytes are past the bound of 100, and so is each part. A SHA-256 of the whole cannot be
  // worked out from the digests of the parts, so the server must have hashed the bytes as they
  // came in.
  EXPECT_FALSE(made->bytes);
  EXPECT_TRUE(made->same_as(file));
  EXPECT_TRUE(server.violations().empty()) << violation_texts(server);
  EXPECT_EQ(server.connections(), 2u);

  // A begin for a file of another size starts afresh.
  EXPECT_EQ(second.send(post_json(m, begin_body(1500))).body,
            R"({"uploadId":"upload-2","partSize":1000,"totalParts":2,"have":[]})");
}

// Chunks of 20 bytes against a bound of 10 mean that no chunk is kept whole. Sending the same head
// again must leave the stream's digest valid, whereas different bytes must not.
TEST(AccountServer, JoinsOfBodiesTooLargeToKeepAreKnownByTheirDigest) {
  FakeAccountServer server({.keep_bound = 10});
  Client client(server.origin());
  const std::string c = "/v1/recordings/r/audio/chunks", join = R"({"mime":"audio/mp4","streams":[{"stream":0,"bytes":60}]})";
  const std::string stream = bytes_of(60);
  for (int i = 0; i < 3; ++i)
    client.send(put_bytes(c + "/0/" + std::to_string(i + 1), stream.substr(i * 20, 20)));
  client.send(put_bytes(c + "/0/1", stream.substr(0, 20)));  // the head again, the same bytes
  client.send(post_json(c + "/join", join));
  Blob joined = server.recording("r").joined.at(0);
  EXPECT_FALSE(joined.bytes);
  EXPECT_TRUE(joined.same_as(stream));

  // Other bytes under a joined chunk's number leave the digest unknown, not wrong.
  client.send(put_bytes(c + "/0/2", bytes_of(20, 9)));
  client.send(post_json(c + "/join", join));
  joined = server.recording("r").joined.at(0);
  EXPECT_EQ(joined.size, 60u);
  EXPECT_EQ(joined.sha256, "");
  EXPECT_TRUE(server.violations().empty()) << violation_texts(server);
}

// --- Violations -----------------------------------------------------------------------------

TEST(AccountServer, EachViolationIsNoticed) {
  const std::string m = "/v1/recordings/r/audio/multipart", c = "/v1/recordings/r/audio/chunks";
  struct Row {
    const char* what;
    std::vector<Call> calls;
    std::vector<Kind> expected;
  };
  // Shared by the rows that need an upload. Each row has a new server, so the id is upload-1 in
  // all of them.
  const Call begin = post_json(m, begin_body(25));  // parts of 10, 10 and 5 bytes
  const std::vector<Row> rows = {
      {"an index that skips", {put_bytes(c + "/0/1", "a"), put_bytes(c + "/0/3", "c")}, {Kind::chunk_skips_ahead}},
      {"index 0", {put_bytes(c + "/0/0", "a")}, {Kind::chunk_skips_ahead}},
      {"a chunk again, longer", {put_bytes(c + "/0/1", "a"), put_bytes(c + "/0/1", "ab")}, {Kind::resent_length_differs}},
      {"a part again, shorter",
       {begin, put_bytes(m + "/3?uploadId=upload-1", "12345"), put_bytes(m + "/3?uploadId=upload-1", "1234")},
       {Kind::part_off_plan, Kind::resent_length_differs}},
      {"a part of the wrong length", {begin, put_bytes(m + "/1?uploadId=upload-1", "123456789")}, {Kind::part_off_plan}},
      {"a part past the plan", {begin, put_bytes(m + "/4?uploadId=upload-1", "1")}, {Kind::part_off_plan}},
      {"a complete with a part missing",
       {begin, put_bytes(m + "/1?uploadId=upload-1", "1234567890"), put_bytes(m + "/3?uploadId=upload-1", "12345"),
        {"POST", m + "/complete?uploadId=upload-1"}},
       {Kind::complete_with_parts_missing}},
      {"a join whose bytes differ",
       {put_bytes(c + "/0/1", "abc"), post_json(c + "/join", R"({"mime":"audio/ogg","streams":[{"stream":0,"bytes":4}]})")},
       {Kind::join_bytes_differ}},
      {"a join of a stream it does not hold",
       {post_json(c + "/join", R"({"mime":"audio/ogg","streams":[{"stream":5,"bytes":1}]})")},
       {Kind::join_bytes_differ}},
      {"content-type first",
       {{"PUT", c + "/0/1", "a", {"content-type: application/octet-stream", "authorization: Bearer tok", "x-vesk-lang;"}}},
       {Kind::headers_out_of_order}},
      {"the language before the token", {{"POST", c, std::nullopt, {"x-vesk-lang: en", "authorization: Bearer tok"}}},
       {Kind::headers_out_of_order}},
      {"no language at all", {{"DELETE", c, std::nullopt, {"authorization: Bearer tok"}}}, {Kind::headers_out_of_order}},
  };
  // A new server for each row keeps held chunks, uploads and violations from carrying over. The
  // statuses are ignored: what counts is the exact list of violations, such as the two that a
  // 4-byte resend of the 5-byte part 3 causes.
  for (const Row& row : rows) {
    FakeAccountServer server;
    server.set_part_size(10);
    Client client(server.origin());
    for (const Call& call : row.calls) client.send(call);
    EXPECT_EQ(kinds(server.violations()), row.expected) << row.what << "\n" << violation_texts(server);
  }
}

// --- Wrong figures -----------------------------------------------------------------------

TEST(AccountServer, WrongFiguresInHeldAndBegun) {
  FakeAccountServer server;
  Client client(server.origin());
  const std::string c = "/v1/recordings/r/audio/chunks", m = "/v1/recordings/r/audio/multipart";
  client.send(put_bytes(c + "/0/1", "abc"));

  // The largest value, 2^63, does not fit a signed 64-bit integer, so it also shows that the
  // figure goes out unsigned.
  for (uint64_t max : {uint64_t{0}, uint64_t{1000}, uint64_t{1} << 63}) {
    server.set_max_chunk(max);
    EXPECT_EQ(json::parse(client.send({"POST", c}).body)["max"].get<uint64_t>(), max);
  }
  // Past the file's end, a stream listed twice: the test rewrites the honest answer.
  server.rewrite(Route::chunks_held, [](const std::string& body) {
    nlohmann::ordered_json held = nlohmann::ordered_json::parse(body);
    // These figures contradict each other on purpose: the chunks add up to 5003 while `reach`
    // claims 1073741824. The copy pushed below then lists stream 0 twice with the same numbers.
    held["held"][0]["chunks"] = {3, 5000};
    held["held"][0]["reach"] = 1u << 30;
    held["held"].push_back(held["held"][0]);
    return held.dump();
  });
  EXPECT_EQ(client.send({"POST", c}).body,
            R"({"held":[{"stream":0,"chunks":[3,5000],"reach":1073741824},)"
            R"({"stream":0,"chunks":[3,5000],"reach":1073741824}],"max":9223372036854775808})");
  server.rewrite(Route::chunks_held, {});

  // One begin for the same 25 bytes. A new part size starts a new upload, so the ids go up to
  // upload-3 and stay there while the size is 10. A part size of 0 gives 0 parts, 2^63 gives 1,
  // and 10 gives 3.
  struct Row {
    uint64_t part_size;
    std::optional<std::vector<uint64_t>> have;
    std::string begun;
  };
  const Row rows[] = {
      {0, std::nullopt, R"({"uploadId":"upload-1","partSize":0,"totalParts":0,"have":[]})"},
      {uint64_t{1} << 63, std::nullopt, R"({"uploadId":"upload-2","partSize":9223372036854775808,"totalParts":1,"have":[]})"},
      {10, std::vector<uint64_t>{2, 2}, R"({"uploadId":"upload-3","partSize":10,"totalParts":3,"have":[2,2]})"},
      {10, std::vector<uint64_t>{0}, R"({"uploadId":"upload-3","partSize":10,"totalParts":3,"have":[0]})"},
      {10, std::vector<uint64_t>{4, 9}, R"({"uploadId":"upload-3","partSize":10,"totalParts":3,"have":[4,9]})"},
  };
  for (const Row& row : rows) {
    server.set_part_size(row.part_size);
    // The begin below names no piece, and 0 is the number the whole file goes by. `have` alone is
    // replaced, even with parts that repeat or lie outside the plan.
    server.set_have("r", 0, row.have);
    EXPECT_EQ(client.send(post_json(m, begin_body(25))).body, row.begun);
  }
  server.rewrite(Route::multipart_begin, [](const std::string& body) {
    nlohmann::ordered_json begun = nlohmann::ordered_json::parse(body);
    begun.erase("totalParts");
    return begun.dump();
  });
  // The list [4,9] is left over from the last row, since set_have stays in force until it is
  // changed; the rewrite removes only `totalParts`.
  EXPECT_EQ(client.send(post_json(m, begin_body(25))).body,
            R"({"uploadId":"upload-3","partSize":10,"have":[4,9]})");
}

// The three bodies are no JSON at all, an object with a key given twice, and an object followed by
// another. The server sends them on unread, and reply() still stores the upload, unlike refuse().
TEST(AccountServer, AnswersThatAreNotOneJsonObjectStillTakeTheRequest) {
  FakeAccountServer server;
  Client client(server.origin());
  const std::string bodies[] = {"not json", R"({"status":"uploaded","status":"again"})", R"({"status":"uploaded"} {})"};
  for (const std::string& body : bodies) {
    server.script({Route::audio}, Fault::reply(200, body));
    EXPECT_EQ(client.send(put_bytes("/v1/recordings/r/audio", "abc")).body, body);
  }
  EXPECT_EQ(server.recording("r").whole->bytes, "abc");
}

// ---- The hand-offs' routes ----

// Where a GET is sent on to, as the server's Location says; "" when it names none.
std::string redirect_of(const FakeAccountServer& server, const std::string& path, long* status) {
  // Following redirects is off by default, so curl stops at the 302 and merely reports where it
  // would go. Nothing has to listen on the callback address.
  CURL* h = curl_easy_init();
  std::string url = server.origin() + path, body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  // Without a write function curl would print the answer's body to the test's standard output.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(h);
  char* location = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, status);
  // The text belongs to the handle and is freed with it, so it is copied before the clean-up. It
  // is null when the answer was no redirect.
  std::string out = location ? location : "";
  curl_easy_cleanup(h);
  return out;
}

// The verifier and the challenge below belong together and must be changed as a pair: under S256
// the challenge is the unpadded base64url form of the verifier's SHA-256, and the token route
// checks one against the other.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
const std::string kRedirect = "http%3A%2F%2F127.0.0.1%3A9%2Fcallback";

std::string authorize_path(const std::string& state = "st") {
  return "/oauth/authorize?client_id=vesk-desktop&redirect_uri=" + kRedirect +
         "&response_type=code&code_challenge=" + kChallenge + "&code_challenge_method=S256&state=" + state +
         "&provider=google";
}

// The defaults make the exchange that succeeds, and a test changes one argument to spoil one
// thing. The redirect address must match the one the code was issued for.
std::string token_form(const std::string& code, const std::string& verifier = kVerifier,
                       const std::string& redirect = kRedirect) {
  return "grant_type=authorization_code&code=" + code + "&code_verifier=" + verifier +
         "&client_id=vesk-desktop&redirect_uri=" + redirect + "&device_name=laptop";
}

const std::vector<std::string> kForm = {"content-type: application/x-www-form-urlencoded"};

TEST(AccountServer, TheOAuthRoutesCheckTheProofAndTheCode) {
  FakeAccountServer server;
  long status = 0;
  EXPECT_EQ(redirect_of(server, authorize_path(), &status), "http://127.0.0.1:9/callback?code=code-1&state=st");
  EXPECT_EQ(status, 302);
  Client client(server.origin());
  struct Row {
    const char* name;
    std::string form;
    long status;
    std::string error;
  };
  // The first two rows belong together: code-1 fails with a wrong verifier, and then fails with
  // the right one too, so a failed attempt uses the code up. The order of these rows therefore
  // matters.
  const std::vector<Row> rows = {
      {"another verifier", token_form("code-1", std::string(43, 'a')), 400, "invalid_grant"},
      {"the code again", token_form("code-1"), 400, "invalid_grant"},
      {"an unknown code", token_form("code-9"), 400, "invalid_grant"},
      {"fields out of order", "code=code-2&grant_type=authorization_code", 400, "invalid_request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Got got = client.send({"POST", "/oauth/token", row.form, kForm});
    EXPECT_EQ(got.status, row.status);
    EXPECT_EQ(json::parse(got.body)["error"], row.error);
  }
  // A fresh code with another redirect address, then one that is right.
  redirect_of(server, authorize_path(), &status);
  Got wrong_redirect = client.send({"POST", "/oauth/token", token_form("code-2", kVerifier, "http%3A%2F%2Fx"), kForm});
  EXPECT_EQ(wrong_redirect.status, 400);
  // A further visit is needed for code-3, as the codes are numbered by visit and code-2 went with
  // the refused redirect address.
  redirect_of(server, authorize_path(), &status);
  Got good = client.send({"POST", "/oauth/token", token_form("code-3"), kForm});
  ASSERT_EQ(good.status, 200);
  const std::string token = json::parse(good.body)["access_token"];
  EXPECT_EQ(client.send({"GET", "/v1/me", std::nullopt, {"authorization: Bearer nope"}}).status, 401);
  Got me = client.send({"GET", "/v1/me", std::nullopt, {"authorization: Bearer " + token}});
  EXPECT_EQ(me.body, R"({"user":{"id":"user-1","name":"Ann"}})");
  // A JSON null keeps the key with the value null, while nullopt below removes it; a client has to
  // cope with both forms.
  server.set_me_user(nullptr);
  EXPECT_EQ(client.send({"GET", "/v1/me", std::nullopt, {"authorization: Bearer " + token}}).body, R"({"user":null})");
  server.set_me_user(std::nullopt);
  EXPECT_EQ(client.send({"GET", "/v1/me", std::nullopt, {"authorization: Bearer " + token}}).body, "{}");
  // The six are the four rows, the wrong redirect address and the unknown bearer. The successful
  // exchange and the three good account reads add none.
  EXPECT_EQ(kinds(server.violations()), std::vector<Kind>(6, Kind::oauth_refused)) << violation_texts(server);
}

TEST(AccountServer, TheAuthorizeReturnCanBeScripted) {
  FakeAccountServer server;
  using Return = FakeAccountServer::AuthorizeReturn;
  long status = 0;
  // Neither code nor state goes back, so the added text is the whole query. The visit still uses
  // up a number, which is why the next one returns code-2.
  server.set_authorize_return({Return::State::missing, false, "error=access_denied"});
  EXPECT_EQ(redirect_of(server, authorize_path(), &status), "http://127.0.0.1:9/callback?error=access_denied");
  server.set_authorize_return({Return::State::other, true, "join=t&join_to=a&join_door=sign-in"});
  EXPECT_EQ(redirect_of(server, authorize_path(), &status),
            "http://127.0.0.1:9/callback?code=code-2&state=not-the-state-sent&join=t&join_to=a&join_door=sign-in");
}

TEST(AccountServer, TheDoorsCheckTheBearerAndLeadBackWithACode) {
  FakeAccountServer server;
  // Makes "t" a valid bearer directly, so the doors can be tested without going through the
  // sign-in first.
  server.add_token("t");
  Client client(server.origin());
  const std::vector<std::string> headers = {"authorization: Bearer t", "content-type: application/json"};
  const std::string redirect = "http://127.0.0.1:9/callback";
  struct Row {
    const char* name;
    std::string path;
    json body;
    long status;
    std::string back;  // where the door's url leads, "" when refused
  };
  // The door codes count accepted requests only: the refused link without a state comes between
  // door-code-1 and door-code-2. The link's state is returned with its code, whereas the mailbox
  // request sends one and gets the code alone.
  const std::vector<Row> rows = {
      {"link", "/v1/identities",
       {{"provider", "apple"}, {"state", std::string(22, 's')}, {"client_id", "vesk-desktop"}, {"redirect_uri", redirect}},
       200, redirect + "?code=door-code-1&state=" + std::string(22, 's')},
      {"link without a state", "/v1/identities",
       {{"provider", "apple"}, {"client_id", "vesk-desktop"}, {"redirect_uri", redirect}}, 400, ""},
      {"calendar, this client's form", "/v1/calendars/connect",
       {{"provider", "google"}, {"hint", nullptr}, {"want", nullptr}, {"client_id", "vesk-desktop"}, {"redirect_uri", redirect}},
       200, redirect + "?code=door-code-2"},
      {"calendar, the catalogue's form", "/v1/calendars/connect",
       {{"provider", "google"}, {"client_id", "vesk-desktop"}, {"redirect_uri", redirect}, {"hint", nullptr}}, 200,
       redirect + "?code=door-code-3"},
      {"mailbox, the catalogue's form", "/v1/mailbox/connect",
       {{"client_id", "vesk-desktop"}, {"redirect_uri", redirect}, {"hint", nullptr}, {"want", "send"}, {"state", "x"}},
       200, redirect + "?code=door-code-4"},
      {"mailbox with another client", "/v1/mailbox/connect", {{"client_id", "x"}, {"redirect_uri", redirect}}, 400, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Got got = client.send({"POST", row.path, row.body.dump(), headers});
    EXPECT_EQ(got.status, row.status);
    // A refused request has no url to follow, so its status is all there is to check.
    if (row.back.empty()) continue;
    const std::string url = json::parse(got.body)["url"];
    ASSERT_TRUE(url.starts_with(server.origin())) << url;
    long status = 0;
    // redirect_of puts the origin in front itself, so it is cut off here. The url must start with
    // that origin, which the assertion above makes sure of.
    EXPECT_EQ(redirect_of(server, url.substr(server.origin().size()), &status), row.back);
  }
  // The body is empty as well, yet the answer is 401 and not 400: the bearer is checked before the
  // fields.
  Got unknown = client.send({"POST", "/v1/identities", "{}", {"authorization: Bearer other"}});
  EXPECT_EQ(unknown.status, 401);
  EXPECT_EQ(json::parse(unknown.body)["error"], "token expired");
}

}  // namespace
}  // namespace vesk::peers
