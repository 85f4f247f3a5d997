// The attachment upload through the headless shell's command bridge against the fake account
// server: the read and its fallback under HOME, the id texts, the headers, one send, any status.
#include "transfer/attachment.h"

#include <gtest/gtest.h>

#include "tests/system_kit.h"
#include <stdlib.h>

#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <optional>

#include "common/data_dir.h"
#include "tests/peers/account_server.h"
#include "tests/src/command_shell.h"
#include "tests/transfer/system_words.h"
#include "transfer/sendable.h"
#include "transfer/transfers.h"

namespace vesk::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::CommandShell;
using app::testing::said;
using peers::FakeAccountServer;
using Route = FakeAccountServer::Route;

// The two letter cases are mixed, and the first test compares the request path with this text
// exactly, so an upload that changed an id's case would fail there.
constexpr const char* kRec = "0f8FAD5B-D9CB-469F-A165-70867728950E";
constexpr const char* kAtt = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// The full answer for a refused id, with the "error " that `said` puts before a failure. Bytes
// outside ASCII are written as escapes, so the comparison does not hang on the encoding of the
// source.
const std::string kNotAnId = "error that is not an id \xd0\xb2\xd0\xb5\xd1\x81\xd0\xba minted";

// Replaces what the file held. The stream is a temporary, so it is flushed and closed before the
// function returns and an upload can read the bytes at once. Binary mode keeps Windows from
// turning "\n" into "\r\n".
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// HOME as the test sets it, put back when the test ends.
struct HomeAs {
  // Empty when HOME was not set at all, which the destructor must tell apart from a HOME set to an
  // empty text.
  std::optional<std::string> was;
  explicit HomeAs(const fs::path& home) {
    // The value is copied before the variable is changed, since the pointer from getenv may no
    // longer hold after that.
    if (const char* h = std::getenv("HOME")) was = h;
    testing::set_env("HOME", home);
  }
  ~HomeAs() {
    if (was)
      testing::set_env("HOME", *was);
    else
      testing::unset_env("HOME");
  }
};

// Members are built in the order they are declared: `data` needs `dir`, and `file` needs `data`.
// The server and the shell exist before the constructor's body sets the data folder variable.
struct Attach : ::testing::Test {
  FakeAccountServer server;
  CommandShell shell;
  // The process id and the test's name keep test programs that run side by side out of each
  // other's folders.
  fs::path dir = fs::temp_directory_path() / ("vesk-attach-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // Uploads read from the data folder's recordings (or files the user chose).
  fs::path data = dir / "data";
  fs::path file = data / "recordings" / "notes.pdf";

  Attach() {
    // Clears what an earlier run with the same process id may have left, so that each test starts
    // from an empty recordings folder.
    fs::remove_all(dir);
    fs::create_directories(data / "recordings");
    testing::set_env(kDataDirVariable, data);
    transfers().settings.connect = 2s;
    // Only a hang ends a request: a loaded machine, or Wine's sockets, may take seconds over one.
    transfers().settings.whole = 60s;
  }
  ~Attach() override {
    testing::unset_env(kDataDirVariable);
    fs::remove_all(dir);
  }

  // The shell's own state, not a copy: a setting changed here holds for the commands sent
  // afterwards.
  Transfers& transfers() { return shell.app->state<Transfers>(); }

  // A complete request that succeeds once `file` is written. Tests take a fresh copy and change or
  // erase single keys, so a different answer comes from that change.
  nlohmann::json req() const {
    return {{"apiBase", server.origin()}, {"token", "tok"},          {"recordingId", kRec},
            {"attachmentId", kAtt},       {"path", file.string()},   {"name", "notes.pdf"},
            {"mime", "application/pdf"},  {"atSec", 12},             {"origin", "upload"}};
  }
  // Waits for the command and gives its outcome as one text: "value " and the JSON result, or
  // "error " and the message. An HTTP error status is still a "value".
  std::string send(const nlohmann::json& r) { return said(shell.call("upload_attachment", nlohmann::json{{"req", r}}.dump())); }
  // Copies of the attachment requests alone, in the order the server lists them, so `back()` is
  // the latest. Tests that must prove nothing was sent look at `server.requests()` instead, which
  // covers the other routes too.
  std::vector<FakeAccountServer::Request> puts() {
    std::vector<FakeAccountServer::Request> out;
    for (auto& r : server.requests())
      if (r.route == Route::attachment) out.push_back(r);
    return out;
  }
};

TEST_F(Attach, SendsTheWholeFileWithItsHeadersInOrder) {
  const std::string bytes = "%PDF-1.7\r\n\0binary\xff tail";
  write(file, bytes);
  // Slashes at the end of the base address must not reach the path: all three spellings have to
  // give the same "/v1/recordings/..." below.
  for (std::string slashes : {"", "/", "//"}) {
    auto r = req();
    r["apiBase"] = server.origin() + slashes;
    EXPECT_EQ(send(r), "value {\"status\":200}") << slashes;
  }
  auto sent = puts();
  ASSERT_EQ(sent.size(), 3u);
  for (auto& p : sent) {
    EXPECT_EQ(p.method, "PUT");
    EXPECT_EQ(p.path, std::string("/v1/recordings/") + kRec + "/attachments/" + kAtt);
    EXPECT_EQ(p.body.bytes, bytes);
    std::vector<std::string> named;
    // Keeps the headers the upload sets itself and passes over those of the HTTP library, such as
    // the host. The list keeps the order of arrival, so the comparison checks order as well as
    // presence.
    for (auto& [name, value] : p.headers)
      if (name.rfind("x-vesk-", 0) == 0 || name == "authorization" || name == "content-type") named.push_back(name);
    EXPECT_EQ(named, (std::vector<std::string>{"authorization", "content-type", "x-vesk-name", "x-vesk-origin",
                                               "x-vesk-at-sec"}));
    EXPECT_EQ(p.header("authorization"), "Bearer tok");
    EXPECT_EQ(p.header("content-type"), "application/pdf");
    EXPECT_EQ(p.header("x-vesk-origin"), "upload");
    EXPECT_EQ(p.header("x-vesk-at-sec"), "12");
    // The request names no language, so the header is absent; nullopt differs from a header sent
    // with an empty value.
    EXPECT_EQ(p.header("x-vesk-lang"), std::nullopt);
    EXPECT_EQ(p.header("content-length"), std::to_string(bytes.size()));
  }
  const auto kept = server.recording(kRec).attachments.at(kAtt);
  EXPECT_TRUE(kept.body.same_as(bytes));
}

TEST_F(Attach, IdTexts) {
  write(file, "x");
  struct Case {
    const char* rec;
    const char* att;
    bool ok;
  };
  const Case cases[] = {
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", "7C9E6679-7425-40DE-944B-E07FC1F90AE7", true},
      {"0f8fad5bd9cb469fa16570867728950e", kAtt, false},         // 32 digits, no hyphens
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", kAtt, false},   // braces
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", kAtt, false},    // 37 characters
      {"0f8fad5b-d9cb-469f-a165-70867728950", kAtt, false},      // 35 characters
      {"0f8fad5b0d9cb-469f-a165-70867728950e", kAtt, false},     // a hyphen moved
      {"0f8fad5g-d9cb-469f-a165-70867728950e", kAtt, false},     // not hexadecimal
      {kRec, "7c9e6679-7425-40de-944b-e07fc1f90ae", false},      // the attachment's id too
      {kRec, "", false},
  };
  size_t expected_puts = 0;
  for (const Case& c : cases) {
    auto r = req();
    r["recordingId"] = c.rec;
    r["attachmentId"] = c.att;
    EXPECT_EQ(send(r), c.ok ? "value {\"status\":200}" : kNotAnId) << c.rec << " " << c.att;
    // Adds one for an accepted row and nothing for a refused one. Only the first row is accepted,
    // so the count stays at 1 from there on, which proves that a refused id sends nothing.
    expected_puts += c.ok;
    EXPECT_EQ(puts().size(), expected_puts) << c.rec;
  }
  EXPECT_TRUE(is_id_text("0F8FAD5B-d9cb-469f-A165-70867728950e"));
  // The last character takes two bytes: 36 characters but 37 bytes, and not a hexadecimal digit.
  EXPECT_FALSE(is_id_text("0f8fad5b-d9cb-469f-a165-70867728950\xc3\xa9"));
}

TEST_F(Attach, AMissingFileIsReportedBeforeABadIdAndWithoutCause) {
  HomeAs home(dir / "home");
  // A file of the same name directly under HOME is no substitute, as the fallback goes by the
  // "/Library/" part of the stored path.
  write(dir / "home" / "notes.pdf", "not this one");
  auto r = req();
  r["recordingId"] = "not-an-id";
  // Both the file and the id are bad here, and the answer names the file. With no fallback path to
  // try, the message ends at the path; the next test has one and gets the system's words appended.
  EXPECT_EQ(send(r), "error cannot read " + file.string());
  r["path"] = (data / "recordings").string();  // a folder is no file to send
  EXPECT_EQ(send(r), "error " + std::string(kNotChosen));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Attach, AFileStoredUnderAnotherHomeIsReadUnderThisOne) {
  HomeAs home(dir / "b");
  // Written with forward slashes, as a home's "/Library/" is found in the stored path.
  const std::string stored = (dir / "a" / "Library" / "x.jpg").generic_string();
  write(dir / "b" / "Library" / "x.jpg", "the moved file");
  // This file lies outside the recordings folder, so it must be on record as chosen by the user
  // before an upload may read it.
  remember_picked(data, dir / "b" / "Library" / "x.jpg");
  auto r = req();
  r["path"] = stored;
  EXPECT_EQ(send(r), "value {\"status\":200}");
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0].body.bytes, "the moved file");

  fs::remove(dir / "b" / "Library" / "x.jpg");
  // Both places are empty now. The message names the path the page gave, not the fallback that was
  // tried after it.
  EXPECT_EQ(send(r), "error cannot read " + stored + ": " + testing::missing_words());
  // The file where the page said it is goes first.
  write(stored, "the stored file");
  write(dir / "b" / "Library" / "x.jpg", "the moved file");
  remember_picked(data, stored);
  EXPECT_EQ(send(r), "value {\"status\":200}");
  EXPECT_EQ(puts().back().body.bytes, "the stored file");
}

// A status from the server is a result, not a failure of the command, and even 500 and 503 bring
// no second try: the count of requests grows by exactly one each time.
TEST_F(Attach, AnyStatusIsTheAnswerAfterOneRequest) {
  write(file, "x");
  for (unsigned status : {201u, 404u, 413u, 500u, 503u}) {
    server.set_attachment_status(status);
    const size_t before = server.requests().size();
    EXPECT_EQ(send(req()), "value {\"status\":" + std::to_string(status) + "}");
    EXPECT_EQ(server.requests().size(), before + 1) << status;
  }
}

TEST_F(Attach, TheSecondGoesOnlyWhenGiven) {
  write(file, "x");
  struct Case {
    nlohmann::json at_sec;
    std::optional<std::string> header;
  };
  // Zero is a real second and is sent as "0", while null sends no header. 4294967295 is the
  // largest value of an unsigned 32-bit number.
  const Case cases[] = {{0, "0"}, {7, "7"}, {4294967295u, "4294967295"}, {nullptr, std::nullopt}};
  for (const Case& c : cases) {
    auto r = req();
    r["atSec"] = c.at_sec;
    EXPECT_EQ(send(r), "value {\"status\":200}");
    EXPECT_EQ(puts().back().header("x-vesk-at-sec"), c.header) << c.at_sec;
  }
  auto r = req();
  r.erase("atSec");
  EXPECT_EQ(send(r), "value {\"status\":200}");
  EXPECT_EQ(puts().back().header("x-vesk-at-sec"), std::nullopt);
  r["atSec"] = -1;
  EXPECT_NE(send(r).find("invalid value: integer `-1`, expected u32"), std::string::npos);
  // The four rows and the request without the key make five; the negative second was refused while
  // the arguments were read, before anything was sent.
  EXPECT_EQ(puts().size(), 5u);
}

// Escaping works byte by byte, so one two-byte character becomes two groups, "%C3%9C". The percent
// sign is escaped too, which keeps a name that already holds "%25" distinct. Unlike
// `escape_query_value`, this one leaves !'()* as they are.
TEST(EscapeHeaderValue, KeepsUnreservedAndMarks) {
  const std::pair<std::string, std::string> cases[] = {
      {"Notes (final).pdf", "Notes%20(final).pdf"},
      {"\xc3\x9c", "%C3%9C"},
      {"report_v1.2~final", "report_v1.2~final"},
      {"!'()*-._~", "!'()*-._~"},
      {"a/b%c", "a%2Fb%25c"},
      {"\r\n\t\"", "%0D%0A%09%22"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_header_value(in), out) << in;
}

TEST_F(Attach, TheNameGoesEscaped) {
  write(file, "x");
  for (const auto& [name, sent] : {std::pair<std::string, std::string>{"Notes (final).pdf", "Notes%20(final).pdf"},
                                   {"\xc3\x9c", "%C3%9C"},
                                   {"", ""}}) {
    auto r = req();
    r["name"] = name;
    EXPECT_EQ(send(r), "value {\"status\":200}");
    EXPECT_EQ(puts().back().header("x-vesk-name"), sent);
  }
}

// Empty values must still arrive as headers. libcurl leaves out a custom header that is only a
// name and a colon, so an empty value needs a spelling of its own.
TEST_F(Attach, AnEmptyFileIsAnEmptyBody) {
  write(file, "");
  auto r = req();
  r["mime"] = "";
  r["origin"] = "";
  EXPECT_EQ(send(r), "value {\"status\":200}");
  ASSERT_EQ(puts().size(), 1u);
  EXPECT_EQ(puts()[0].body.size, 0u);
  EXPECT_TRUE(puts()[0].whole_body);
  EXPECT_EQ(puts()[0].header("content-length"), "0");
  EXPECT_EQ(puts()[0].header("content-type"), "");
  EXPECT_EQ(puts()[0].header("x-vesk-origin"), "");
}

TEST_F(Attach, UnsafeValuesAreRefusedBeforeAnyRequest) {
  write(file, "x");
  const std::string built = "error attachment upload failed: could not be built: ";
  struct Case {
    const char* key;
    std::string value;
    std::string said;
  };
  // A line break inside a value would end the header and start another: the first row would add
  // "x-evil". The messages name the header but never repeat its value, which matters for the
  // token.
  const Case cases[] = {
      {"origin", "upload\r\nx-evil: 1", built + "the `x-vesk-origin` header holds a control character"},
      {"mime", "image/png\n", built + "the `content-type` header holds a control character"},
      {"token", "tok\r\n", built + "the `authorization` header holds a control character"},
      {"apiBase", "http://example.test", built + "the account server is not an https address"},
      {"apiBase", "not an address", built + "the account server is not an https address"},
  };
  for (const Case& c : cases) {
    auto r = req();
    r[c.key] = c.value;
    EXPECT_EQ(send(r), c.said) << c.key;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Attach, NoAnswerAndNoClient) {
  write(file, "x");
  auto r = req();
  r["apiBase"] = "http://127.0.0.1:1";
  EXPECT_EQ(send(r).rfind("error attachment upload failed: could not connect", 0), 0u);

  // The client is built before the ids are read.
  HttpFailure failure;
  failure.building = true;
  failure.code = CURLE_FAILED_INIT;
  failure.detail = "no TLS back end";
  transfers().failing_build = failure;
  r = req();
  r["recordingId"] = "bad";
  // The text is put together from the `building` flag, the `detail` and libcurl's own words for
  // the code. It says nothing of the bad id, which shows the order of the two steps.
  EXPECT_EQ(send(r), "error cannot build an http client: could not be built: no TLS back end: Failed initialization");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Attach, RunsWhileThePushHoldsTheLock) {
  write(file, "x");
  // The lambda has a name because the coroutine reaches its captures through the lambda object,
  // which must live until `get()` below returns.
  auto take = [&]() -> Task<TransferLock::Guard> { co_return co_await transfers().transfer_lock.acquire(); };
  auto guard = asio::co_spawn(shell.runtime().io(), take(), asio::use_future).get();
  transfers().claim_live(kRec);
  // The guard is still held here, so an upload that waited for the transfer lock could not finish.
  EXPECT_EQ(send(req()), "value {\"status\":200}");
  { auto gone = std::move(guard); }
}

}  // namespace
}  // namespace vesk::transfer
