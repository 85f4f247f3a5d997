// The sign-in and the doors as the page calls them: through the command bridge of a headless
// shell with a main window, the browser played by the `curl` program, which follows the fake
// account server's redirect back to the loopback listener and prints the page it finds there.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/signin/account_http.h"
#include "src/signin/callback_listener.h"
#include "tests/peers/account_server.h"
#include "tests/peers/test_certificate.h"
#include "tests/src/command_shell.h"

namespace vesk::app {
namespace {

using testing::CommandShell;
using testing::said;
using peers::FakeAccountServer;

// `curl -sL` on each opened address, on a thread of its own; the printed pages are kept.
class CurlBrowser {
 public:
  // An empty path leaves curl with its usual certificates; a path names the file it should trust
  // for a test server over HTTPS.
  explicit CurlBrowser(std::string cacert = {}) : cacert_(std::move(cacert)) {}
  // A std::thread destroyed while still joinable ends the program, so every visit is waited for
  // first.
  ~CurlBrowser() { join(); }
  // Returns at once, because curl finishes only after the callback listener has answered, and the
  // caller may be the very sign-in that has yet to wait on it.
  void visit(const std::string& url) {
    std::lock_guard<std::mutex> l(mutex_);
    // The address is copied into the thread, which can outlive the caller's string.
    threads_.emplace_back([this, url] {
      // The addresses are percent-encoded: no quote can end the quoting.
      std::string command = "curl -sL --max-time 20 ";
      if (!cacert_.empty()) command += "--cacert '" + cacert_ + "' ";
      command += "'" + url + "'";
      std::string page;
      // If curl cannot be started, an empty page is still stored, so the number of pages matches
      // the number of visits.
      if (FILE* out = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) page.append(buffer, n);
        pclose(out);
      }
      // The lock is taken only once curl has ended, so visits can run side by side.
      std::lock_guard<std::mutex> l(mutex_);
      pages_.push_back(std::move(page));
    });
  }
  // Joins first, so the pages of all visits begun before the call are included.
  std::vector<std::string> pages() {
    join();
    std::lock_guard<std::mutex> l(mutex_);
    return pages_;
  }

 private:
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> l(mutex_);
      // The threads are moved out under the lock and joined without it. A finishing thread needs
      // the same mutex to store its page, so joining while holding it would deadlock.
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
  }
  std::string cacert_;
  std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> pages_;
};

struct SignInShell {
  explicit SignInShell(const peers::TestCertificate* certificate = nullptr, std::string cacert = {})
      : server(FakeAccountServer::Options{certificate}), browser(std::move(cacert)) {
    signin::CallbackSettings callback;
    // Port 0 has the system pick a free port, so these tests do not compete for the fixed callback
    // ports.
    callback.ports = {0};
    shell.app->manage(std::make_shared<signin::CallbackSettings>(callback));
    signin::AccountHttpSettings http;
    http.limit = std::chrono::minutes(1);
    // Without a certificate the client keeps its default trust; with one it must accept the same
    // certificate that the server presents.
    if (certificate) http.trusted_pem = certificate->certificate_pem;
    shell.app->manage(std::make_shared<signin::AccountHttpSettings>(http));
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    // A constructor cannot use ASSERT, which returns from the function it stands in, so a failure
    // here is recorded and the test goes on.
    EXPECT_TRUE(shell.app->create_window(main));
    shell.opener->on_open([this](const std::string& url) { browser.visit(url); });
  }
  // The handler holds a pointer to this object, so it is dropped before any member is destroyed.
  ~SignInShell() { shell.opener->on_open(nullptr); }
  std::vector<std::string> window_calls() { return shell.host->headless_window("main")->calls(); }

  // Members are destroyed in reverse order: the shell first, then the browser, which joins its
  // curl threads while the server is still there to answer them. The server must therefore stay
  // declared first.
  FakeAccountServer server;
  CurlBrowser browser;
  CommandShell shell;
};

// Compared as a whole list, so the order counts: show, then unminimize, then focus, once per
// return.
const std::vector<std::string> kBroughtForward = {"show", "unminimize", "set_focus"};

TEST(SignInCommand, ABrowserSignInThroughTheBridge) {
  SignInShell s;
  // The slash after the origin is deliberate: the command has to accept a base that ends in one.
  const std::string args = R"({"apiBase":")" + s.server.origin() + R"(/","deviceName":"laptop","provider":"google"})";
  const std::string answer = said(s.shell.call("sign_in", args, std::chrono::seconds(30)));
  EXPECT_EQ(answer, R"(value {"token":"token-2","user":{"id":"user-1","name":"Ann"},"adopted":0})");
  EXPECT_EQ(s.window_calls(), kBroughtForward);
  const auto pages = s.browser.pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Vesk is finishing signing you in. You can close this tab."), std::string::npos) << pages[0];
  EXPECT_TRUE(s.server.violations().empty());
}

TEST(SignInCommand, OnceOverHttps) {
  const peers::TestCertificate certificate = peers::make_test_certificate();
  // The certificate is needed twice: curl reads it from this file, while the sign-in's own client
  // takes the PEM text from its settings.
  const std::string cacert = ::testing::TempDir() + "signin-ca.pem";
  {
    FILE* f = fopen(cacert.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fwrite(certificate.certificate_pem.data(), 1, certificate.certificate_pem.size(), f);
    fclose(f);
  }
  SignInShell s(&certificate, cacert);
  // Makes sure that the run really goes over HTTPS and does not pass on plain HTTP.
  ASSERT_TRUE(s.server.origin().starts_with("https://"));
  const std::string args = R"({"apiBase":")" + s.server.origin() + R"(","deviceName":"laptop","provider":"apple"})";
  EXPECT_EQ(said(s.shell.call("sign_in", args, std::chrono::seconds(30))),
            R"(value {"token":"token-2","user":{"id":"user-1","name":"Ann"},"adopted":0})");
  EXPECT_EQ(s.window_calls(), kBroughtForward);
  std::remove(cacert.c_str());
}

TEST(SignInCommand, TheDoorsThroughTheBridge) {
  SignInShell s;
  s.server.add_token("t-1");
  const std::string base = s.server.origin();
  // The end of the door code varies, so only the first 29 characters of the answer are compared,
  // up to "door-cod".
  EXPECT_EQ(said(s.shell.call("link_authorize",
                              R"({"apiBase":")" + base + R"(","token":"t-1","provider":"apple","link":{"x":1}})",
                              std::chrono::seconds(30)))
                .substr(0, 29),
            R"(value {"query":"code=door-cod)");
  // The optional arguments may be left out, be null or carry text, and all three forms must be
  // accepted.
  for (const std::string extra : {"", R"(,"hint":null,"purpose":null,"want":null)",
                                  R"(,"hint":"a@b","purpose":"mailbox","want":"send")"}) {
    SCOPED_TRACE(extra);
    const std::string args = R"({"apiBase":")" + base + R"(","token":"t-1","provider":"google")" + extra + "}";
    const std::string answer = said(s.shell.call("calendar_authorize", args, std::chrono::seconds(30)));
    EXPECT_TRUE(answer.starts_with(R"(value {"query":"code=door-code-)")) << answer;
  }
  // One link and three calendar calls bring the window forward four times, with three window calls
  // each: twelve in all.
  EXPECT_EQ(s.window_calls().size(), 4 * kBroughtForward.size());
}

TEST(SignInCommand, BadArgumentsAreRefusedWithoutTheirValues) {
  SignInShell s;
  struct Row {
    const char* command;
    std::string args;
    const char* key;
  };
  // Each row leaves out one argument or gives it the wrong type. Most carry a recognisable token,
  // as a number or as text, so a leak into the answer would be found.
  const std::vector<Row> rows = {
      {"sign_in", R"({"deviceName":"d","provider":"p"})", "apiBase"},
      {"sign_in", R"({"apiBase":"b","deviceName":7,"provider":"p"})", "deviceName"},
      {"link_authorize", R"({"apiBase":"b","token":12345678,"provider":"p"})", "token"},
      {"link_authorize", R"({"apiBase":"b","token":"secret-token-value"})", "provider"},
      {"calendar_authorize", R"({"apiBase":"b","token":"secret-token-value","provider":"p","hint":5})", "hint"},
      {"calendar_authorize", R"({"apiBase":"b","token":"secret-token-value","provider":"p","purpose":true})", "purpose"},
      {"calendar_authorize", R"({"apiBase":"b","token":"secret-token-value","provider":"p","want":[]})", "want"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const std::string answer = said(s.shell.call(row.command, row.args));
    // The message has to name the command and the argument at fault, yet repeat neither token.
    EXPECT_TRUE(answer.starts_with("error ")) << answer;
    EXPECT_NE(answer.find(row.command), std::string::npos) << answer;
    EXPECT_NE(answer.find(row.key), std::string::npos) << answer;
    EXPECT_EQ(answer.find("12345678"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("secret-token-value"), std::string::npos) << answer;
  }
  // Arguments are checked before anything starts, so no address was opened and no window was
  // touched.
  EXPECT_TRUE(s.shell.opener->opened().empty());
  EXPECT_TRUE(s.window_calls().empty());
}

TEST(SignInCommand, NothingComesForwardAfterATimeOut) {
  SignInShell s;
  s.shell.opener->on_open(nullptr);  // the browser never comes back
  // This changes the settings object registered by the constructor, so it has to happen before the
  // call that reads it.
  s.shell.app->state<signin::CallbackSettings>().deadline = std::chrono::milliseconds(150);
  const std::string args = R"({"apiBase":")" + s.server.origin() + R"(","deviceName":"d","provider":"p"})";
  EXPECT_EQ(said(s.shell.call("sign_in", args)), "error signing in timed out — try again");
  EXPECT_TRUE(s.window_calls().empty());
}

}  // namespace
}  // namespace vesk::app
