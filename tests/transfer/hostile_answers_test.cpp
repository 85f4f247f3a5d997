// One account server gone bad, answering both clients that speak to it (the sign-in and its
// doors, and the transfers through the command bridge): a line break in a token, answers far
// larger than any record, a body in UTF-16, a redirect to another port, bases that are not
// web addresses, and door addresses that are no web page. Each row says what each client makes
// of it; the program's memory stays bounded throughout.
#include <gtest/gtest.h>

#include "tests/system_kit.h"
#include "tests/transfer/peak_memory.h"
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/data_dir.h"
#include "tests/peers/hostile_server.h"
#include "tests/src/command_shell.h"
#include "tests/src/signin/hand_off_flow.h"
#include "transfer/transfers.h"

namespace vesk::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::CommandShell;
using app::testing::said;
using peers::HostileServer;
using Answer = HostileServer::Answer;

using testing::peak_memory;

// Scripts one server per table row, runs the sign-in, the door and the push against it, and
// compares the text each gives back. The fixture prepares a data folder, a recording and a browser
// hook, and answer_with must set the row's answer before the three calls are made. The server's
// request log and the list of opened addresses are then checked for what went out. The log runs on
// through the table, so a row reads only the part after its own start, while the opened addresses
// are cleared for each row.
std::string decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there: "%3A" becomes a colon and the index skips two further characters,
    // while a cut-off "%3" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string query_value(const std::string& target, const std::string& key) {
  const size_t at = target.find(key + "=");
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() + 1;
  // Without a following '&' the find gives npos, and npos less the start is still longer than what
  // is left, so substr runs to the end of the target.
  return decoded(target.substr(from, target.find('&', from) - from));
}

// Widens by putting a zero byte after each character, low byte first, so '{' becomes 7B 00. That
// is right for ASCII input only.
std::string utf16le(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// The size travels as a number beside an empty body text, so no 120 MB string is built here to
// disturb the memory measurement.
Answer chunked(const std::string& status, const std::string& type, uint64_t bytes) {
  return Answer{"HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nConnection: close\r\n", "", bytes};
}

// Environment variable set for the test's life.
struct EnvAs {
  std::string name;
  // Empty means the variable was not set at all, which the destructor must tell apart from one set
  // to an empty text.
  std::optional<std::string> was;
  EnvAs(std::string n, const std::string& value) : name(std::move(n)) {
    // The old value is copied into a string before the variable is changed, because the pointer
    // from getenv may not survive the change.
    if (const char* v = std::getenv(name.c_str())) was = v;
    testing::set_env(name.c_str(), value);
  }
  ~EnvAs() {
    if (was)
      testing::set_env(name.c_str(), *was);
    else
      testing::unset_env(name.c_str());
  }
};

struct HostileAnswers : signin::testing::HandOffFlow {
  HostileServer hostile;    // the account server
  HostileServer elsewhere;  // where its redirect points
  // The process number keeps two runs at the same time out of each other's folder.
  fs::path data = fs::temp_directory_path() / ("vesk-hostile-" + std::to_string(::getpid()));
  // Members are built in the order they stand: this one needs `data`, and it comes before `shell`
  // so that the variable is set while the shell is made and until it is gone.
  EnvAs data_env{kDataDirVariable, data.string()};
  fs::path rec = data / "recordings" / "rec.ogg";
  CommandShell shell;
  std::vector<std::string> shown_to_browser;

  HostileAnswers() {
    fs::remove_all(data);
    fs::create_directories(rec.parent_path());
    // 5000 bytes is above the 4096 below which a push leaves a file out, so the push has something
    // to send.
    std::ofstream(rec, std::ios::binary) << std::string(5000, 'r');
    // Shorter than the 60 s that push_said waits for its command, so a request that hangs ends
    // before the wait does.
    shell.app->state<Transfers>().settings.whole = 20s;
    // The browser follows only the sign-in's own authorize page; any other address is
    // refused by "no browser here", so a door ends as soon as it would open one.
    ports_.open_url = [this](const std::string& url) -> Status {
      {
        // The address is noted before it is judged, so refused ones are on the list too. The inner
        // scope gives the lock back before the visit starts.
        std::lock_guard<std::mutex> l(mutex_);
        opened_.push_back(url);
      }
      if (url.rfind(hostile.origin() + "/oauth/authorize?", 0) != 0) return fail("no browser here");
      browser_.visit(url);
      return {};
    };
  }
  ~HostileAnswers() override { fs::remove_all(data); }

  // The authorize page sends the browser straight back; every other request gets `answer`.
  void answer_with(Answer answer) {
    // The answer is captured by value because the script goes on being used after this method has
    // returned.
    hostile.script([answer](const HostileServer::Request& r) {
      if (r.target.rfind("/oauth/authorize?", 0) == 0) {
        // The client's own redirect address and state are read from the request and sent back with
        // a fixed code. A client compares the state with the one it sent, so an invented one would
        // end the sign-in before the token answer is reached.
        const std::string back = query_value(r.target, "redirect_uri") + "?code=c1&state=" +
                                 query_value(r.target, "state");
        return Answer{"HTTP/1.1 302 Found\r\nLocation: " + back + "\r\nContent-Length: 0\r\nConnection: close\r\n",
                      "", 0};
      }
      return answer;
    });
  }

  std::string sign_in_said(const std::string& base) {
    const signin::SignInArgs args{base, "laptop", "google"};
    auto out = sign_in_with(args);
    return out ? "signed in" : out.error();
  }
  std::string door_said(const std::string& base, const std::string& token) {
    const signin::LinkArgs args{base, token, "apple"};
    auto out = link_now(args);
    // The prefix keeps a success apart from an error text, so a row that expects a failure cannot
    // be met by a returned query.
    return out ? "query " + *out : out.error();
  }
  std::string push_said(const std::string& base, const std::string& token) {
    // The path lies under the data folder's recordings, the place uploads read from.
    nlohmann::json req = {{"apiBase", base}, {"token", token}, {"recordingId", "R1"}, {"path", rec.string()}};
    return said(shell.call("push_live", nlohmann::json{{"req", req}}.dump(), 60s));
  }
};

TEST_F(HostileAnswers, NeitherClientTakesMoreThanAWebServerShouldGive) {
  // Copied raw into a header, the CR LF would end that line and make the rest a header of its own,
  // which is what the check on X-Injected looks for.
  const std::string injected = "abc\r\nX-Injected: yes";
  const std::string no_https = "could not be built: the account server is not an https address";
  const std::string not_a_page = "could not open a browser to add a way to sign in: the server's address is not a web page";
  struct Row {
    const char* name;
    Answer answer;
    std::string base;  // "" for the server's own address
    std::string token = "tok";
    std::string sign_in, door, push;  // what each said; `push` is a beginning
    bool big = false;
  };
  // One body serves both clients: the sign-in takes `access_token` and the door takes `url`.
  const std::string ok_json = R"({"access_token":"abc","url":"https://example.test/door"})";
  // The texts show how far each client got. With the small UTF-16 answer the sign-in reaches the
  // user question and the door reaches the browser, so both read it, while the push finds it
  // unreadable. The 120 MB refusal leaves no body text in the messages, whereas the five bytes
  // "moved" are quoted in full.
  const std::vector<Row> rows = {
      {"a line break in the server's token",
       HostileServer::json_answer("200 OK", nlohmann::json{{"access_token", injected}}.dump()), "", "tok",
       "no-access-token|the server returned an access token that cannot be sent", "the server did not say where to go",
       "value {"},
      {"a line break in the page's token", HostileServer::json_answer("200 OK", ok_json), "", injected,
       "the server described no user",
       "could not reach the server: could not be built: the `Authorization` header holds a control character",
       "error upload failed: could not be built: the `authorization` header holds a control character"},
      {"an answer of 120 MB", chunked("200 OK", "application/json", 120'000'000), "", "tok",
       "no-access-token|the server returned no access token", "the server did not say where to go",
       "error upload failed: the answer about stretches was not readable: ", true},
      {"a refusal of 120 MB", chunked("500 Internal Server Error", "text/html", 120'000'000), "", "tok", "",
       "the server answered 500 Internal Server Error",
       "error upload failed: HTTP 500 Internal Server Error:  (after 1 attempts)", true},
      {"a UTF-16 answer", HostileServer::json_answer("200 OK", utf16le(ok_json), "application/json; charset=utf-16le"),
       "", "tok", "the server described no user", "could not open a browser to add a way to sign in: no browser here",
       "error upload failed: the answer about stretches was not readable: "},
      {"a UTF-16 answer of 120 MB", chunked("200 OK", "application/json; charset=utf-16le", 120'000'000), "", "tok",
       "no-access-token|the server returned no access token", "the server did not say where to go",
       "error upload failed: the answer about stretches was not readable: ", true},
      {"a redirect to another port",
       Answer{"HTTP/1.1 307 Temporary Redirect\r\nLocation: " + elsewhere.origin() +
                  "/oauth/token\r\nContent-Length: 5\r\nConnection: close\r\n",
              "moved", 0},
       "", "tok", "moved", "the server answered 307 Temporary Redirect",
       "error upload failed: HTTP 307 Temporary Redirect: moved"},
      {"a file:// base", HostileServer::json_answer("200 OK", ok_json), "file:///etc", "tok",
       "could not reach the server: " + no_https, "could not reach the server: " + no_https,
       "error upload failed: " + no_https},
      {"an ftp:// base", HostileServer::json_answer("200 OK", ok_json), "ftp://127.0.0.1:" + std::to_string(hostile.port()),
       "tok", "could not reach the server: " + no_https, "could not reach the server: " + no_https,
       "error upload failed: " + no_https},
      {"plain http to a host elsewhere", HostileServer::json_answer("200 OK", ok_json), "http://example.test", "tok",
       "could not reach the server: " + no_https, "could not reach the server: " + no_https,
       "error upload failed: " + no_https},
      {"a door to a file", HostileServer::json_answer("200 OK", R"({"url":"file:///etc/passwd"})"), "", "tok",
       "no-access-token|the server returned no access token", not_a_page, "value {"},
      {"a door to a script", HostileServer::json_answer("200 OK", R"j({"url":"javascript:alert(1)"})j"), "", "tok",
       "no-access-token|the server returned no access token", not_a_page, "value {"},
      {"a door that reads as an option", HostileServer::json_answer("200 OK", R"({"url":"-x"})"), "", "tok",
       "no-access-token|the server returned no access token", not_a_page, "value {"},
  };
  // Measured once before the first row, so growth from earlier rows counts against the later ones
  // as well.
  const uint64_t before = peak_memory();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    answer_with(row.answer);
    const std::string base = row.base.empty() ? hostile.origin() : row.base;
    // Requests from this index on belong to this row.
    const size_t asked = hostile.requests().size();
    {
      std::lock_guard<std::mutex> l(mutex_);
      opened_.clear();
    }
    EXPECT_EQ(sign_in_said(base), row.sign_in);
    EXPECT_EQ(door_said(base, row.token), row.door);
    const std::string pushed = push_said(base, row.token);
    // Only the beginning is compared, since what follows "value {" or "not readable: " is left
    // open; the whole text is printed on a mismatch.
    EXPECT_EQ(pushed.substr(0, row.push.size()), row.push) << pushed;

    // Nothing went anywhere but the server, and no value grew a header of its own.
    const auto seen = hostile.requests();
    // A base of the row's own must be refused before anything is sent. The ftp row names this
    // server's port, so a client that ignored the scheme would show up here.
    if (!row.base.empty()) {
      EXPECT_EQ(seen.size(), asked);
    }
    for (size_t k = asked; k < seen.size(); ++k) {
      EXPECT_EQ(seen[k].head.find("X-Injected"), std::string::npos) << seen[k].head;
      // The expected text picks the row whose token came from the server with a line break. There
      // the sign-in must stop before it asks for the user with that token.
      if (row.sign_in.find("cannot be sent") != std::string::npos) {
        EXPECT_NE(seen[k].target, "/v1/me") << "a token that cannot be sent was sent";
      }
    }
    for (const std::string& url : opened())
      EXPECT_TRUE(url.rfind("https://", 0) == 0 || url.rfind(hostile.origin(), 0) == 0) << url;
    // Held whole, a 120 MB answer alone would grow the process by more than this; the rest is
    // room for the sanitizers' own bookkeeping.
    if (row.big) {
      // 100 << 20 is 104857600 bytes, less than the 120000000 of one answer.
      EXPECT_LT(peak_memory() - before, uint64_t{100} << 20) << "an answer was held whole";
    }
  }
  // A 307 asks for the same request to be repeated at the new address, so a client that followed
  // it would have left a request here.
  EXPECT_TRUE(elsewhere.requests().empty());
}

}  // namespace
}  // namespace vesk::transfer
