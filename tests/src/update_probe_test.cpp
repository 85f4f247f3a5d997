// The update probe against a fake feed of ours on 127.0.0.1 with a certificate made here:
// which addresses it probes, what it sends, and how each answer and failure is worded.
#include "src/app/update_probe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/peers/https_server.h"
#include "src/app/context.h"
#include "tests/src/command_shell.h"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using peers::FakeHttpsServer;

class UpdateProbe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificate_ = new peers::TestCertificate(peers::make_test_certificate()); }
  static void TearDownTestSuite() { delete certificate_; }

  ProbeSettings settings(std::chrono::milliseconds limit = 5s) const {
    return {update_feed_base("127.0.0.1:" + std::to_string(server_.port())), limit, certificate_->certificate_pem};
  }
  std::string base() const { return settings().base; }

  static peers::TestCertificate* certificate_;
  FakeHttpsServer server_{*certificate_};
};
peers::TestCertificate* UpdateProbe::certificate_ = nullptr;

TEST_F(UpdateProbe, AddressesOutsideTheFeedAreNeverContacted) {
  const std::string b = base();  // "https://127.0.0.1:<port>/updates/"
  std::string upper = b;
  std::transform(upper.begin(), upper.begin() + 5, upper.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::string rows[] = {
      upper + "x",                                       // "HTTPS://…"
      "http" + b.substr(5),                              // "http://…"
      "https://localhost:" + std::to_string(server_.port()) + "/updates/",  // another host name
      "https://elsewhere.example/?next=" + b,            // the base later in the text
      b.substr(0, b.size() - 1),                         // shorter than the base
      b.substr(0, b.size() - 1) + "s/",                  // a path that only begins alike
      "",
  };
  for (const std::string& url : rows)
    EXPECT_EQ(update_probe(url, settings()), "not probed: not the update server") << url;
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(UpdateProbe, AnyStatusIsAnAnswerAndOneBareGetIsSent) {
  struct Row {
    unsigned status;
    std::string path;
  };
  const Row rows[] = {{200, ""}, {404, "windows/x86_64/0.2.247"}, {500, "latest.json"}, {301, "moved"}};
  size_t seen = 0;
  for (const Row& row : rows) {
    server_.set_behaviour(FakeHttpsServer::Behaviour::answer, row.status);
    EXPECT_EQ(update_probe(base() + row.path, settings()), "answered " + std::to_string(row.status));
    ASSERT_TRUE(server_.wait_for_requests(++seen, 60s));
    const auto request = server_.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/updates/" + row.path);
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(request.body_bytes, 0u);
    std::vector<std::string> names;
    for (const auto& [name, value] : request.headers) names.push_back(name);
    // The client's own defaults only: no body headers, nothing of ours.
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept"}));
  }
  EXPECT_EQ(server_.connections(), std::size(rows));  // a redirect is not followed
}

TEST_F(UpdateProbe, TheBodyIsNotWaitedFor) {
  // Headers that promise ten megabytes, then silence: only the status is read.
  server_.set_behaviour(FakeHttpsServer::Behaviour::headers_then_stall, 200);
  EXPECT_EQ(update_probe(base() + "big", settings(30s)), "answered 200");
}

TEST_F(UpdateProbe, FailuresAreWordedByTheirKind) {
  auto starts = [](const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; };

  // Long enough for the request to reach the server on a loaded machine, so what runs out is
  // the wait for an answer, not the connection.
  server_.set_behaviour(FakeHttpsServer::Behaviour::never_answer);
  const std::string silent = update_probe(base(), settings(5s));
  EXPECT_TRUE(starts(silent, "timed out: ")) << silent;
  EXPECT_TRUE(server_.wait_for_requests(1, 60s));

  server_.set_behaviour(FakeHttpsServer::Behaviour::close_after_accept);
  const std::string closed = update_probe(base(), settings());
  EXPECT_TRUE(starts(closed, "could not connect: ")) << closed;

  const std::string malformed = update_probe(base() + "a b", settings());
  EXPECT_TRUE(starts(malformed, "could not be built: ")) << malformed;

  ProbeSettings nowhere = settings();
  nowhere.base = update_feed_base("127.0.0.1:" + std::to_string(peers::closed_port()));
  const std::string refused = update_probe(nowhere.base, nowhere);
  EXPECT_TRUE(starts(refused, "could not connect: ")) << refused;
  EXPECT_NE(refused.find("Connection refused"), std::string::npos) << refused;

  ProbeSettings untrusted = settings();
  untrusted.trusted_pem = peers::make_test_certificate().certificate_pem;  // someone else's
  const std::string stranger = update_probe(base(), untrusted);
  EXPECT_TRUE(starts(stranger, "could not connect: ")) << stranger;
}

TEST_F(UpdateProbe, AsACommandItAnswersFromItsTask) {
  testing::CommandShell shell;
  shell.app->manage(std::make_shared<ProbeSettings>(settings()));
  server_.set_behaviour(FakeHttpsServer::Behaviour::answer, 404);
  EXPECT_EQ(testing::said(shell.call("update_probe", json{{"url", base() + "feed"}}.dump())), R"(value "answered 404")");
  EXPECT_EQ(testing::said(shell.call("update_probe", R"({"url":"https://elsewhere/updates/"})")),
            R"(value "not probed: not the update server")");
  EXPECT_EQ(testing::said(shell.call("update_probe", "{}")),
            "error " + shell::bad_argument_text("update_probe", "url", "missing"));
}

TEST(UpdateFeed, TheBaseIsTheHostsUpdatesFolder) {
  EXPECT_EQ(update_feed_base("updates.vesk.io"), "https://updates.vesk.io/updates/");
}

// A build without an update host has no feed: curl would read "https:///updates/x" as the
// host "updates", so nothing may be probed at all.
TEST(UpdateFeed, WithoutAnUpdateHostNothingIsProbed) {
  EXPECT_EQ(update_probe("https:///updates/x", ProbeSettings{}), "not probed: not the update server");
  testing::CommandShell shell;
  shell.app->manage(std::make_shared<AppContext>());
  EXPECT_EQ(testing::said(shell.call("update_probe", R"({"url":"https:///updates/x"})")),
            R"(value "not probed: not the update server")");
}

}  // namespace
}  // namespace vesk::app
