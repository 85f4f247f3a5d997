// The embedded pages on their loopback origin: which requests the listener answers with a page
// and which it refuses (the port it keeps is tested with the platform, on both systems).
#include "platform/shell/page_server.h"

#include <gtest/gtest.h>

#include "tests/raw_http.h"
#include "web/config/assets.h"

namespace vesk::web {
// Starts a page server on a loopback port over the fixture pages, sends it requests as raw text
// and checks the status, headers and body of each reply. Raw text lets a request leave out or
// falsify Host, Origin and Sec-Fetch-Site, which an HTTP client would fill in by itself.
// fixture_pages() connects web::serve to the callback the server calls for a path, while body_of()
// and header() cut the reply apart. After the table of single requests, one connection carries
// two.
const AssetTable& fixture_assets();  // written by the build from fixture_dist/
}

namespace vesk::shell {
namespace {

using testing::ask;
using testing::status_line;

// The callback has no state of its own and reads the shared fixture table. A failed lookup is
// passed on with its message; on success the bytes and type are moved out of the local result.
PageServe fixture_pages() {
  return [](const std::string& path) -> Result<PageAsset> {
    auto asset = web::serve(web::fixture_assets(), path);
    if (!asset) return fail(asset.error());
    return PageAsset{std::move(asset->bytes), std::move(asset->content_type)};
  };
}

// Everything after the first blank line, or nothing when the reply has none. With two replies on
// one connection this would include the whole second reply.
std::string body_of(const std::string& response) {
  const auto at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}
std::string header(const std::string& response, const std::string& name) {
  // Only the part before the blank line is searched, so text in a page cannot pass for a header.
  // The name must follow a line end and is matched with its exact case.
  const auto head = response.substr(0, response.find("\r\n\r\n"));
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  // The 4 covers the line end before the name and the ": " after it, two characters each.
  const auto from = at + name.size() + 4;
  // For the last header no line end is left in `head`; the length then becomes very large and
  // substr stops at the end of the text.
  return head.substr(from, head.find("\r\n", from) - from);
}

TEST(PageServer, AnswersOnlyItsOwnPagesRequests) {
  auto server = PageServer::start(fixture_pages(), {});
  ASSERT_TRUE(server) << server.error();
  // The port is known only once the server runs, so the Host and Origin values it should accept
  // are put together from it.
  const uint16_t port = (*server)->port();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string origin = "http://" + host;
  ASSERT_EQ((*server)->origin(), origin);
  const std::string index = [] {
    auto a = web::serve(web::fixture_assets(), "/index.html");
    return std::string(a->bytes.begin(), a->bytes.end());
  }();
  // A valid port that differs from the server's: 50000 gives 50001, while 65535 gives 1 because
  // 65536 is no port.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(port == 65535 ? 1 : port + 1);

  struct Row {
    std::string what;
    std::string method, target;
    std::vector<std::string> headers;  // the Host is the first one given, when any
    // An empty content_type or body means that it is not compared, not that the reply must lack
    // it.
    std::string status, content_type, body;
  };
  const std::string ok = "HTTP/1.1 200 OK", forbidden = "HTTP/1.1 403 Forbidden";
  // The refused requests each depart in one point from a request that is answered, so the reply
  // shows which check refused it. Sec-Fetch-Site is accepted as "same-origin" and "none" but not
  // as "same-site", which a page on another port of the same address would send.
  const Row rows[] = {
      {"the main page", "GET", "/", {"Host: " + host}, ok, "text/html; charset=utf-8", index},
      {"a route finds the main page", "GET", "/settings?x=1", {"Host: " + host}, ok, "text/html; charset=utf-8", index},
      {"a module script of the pages' own origin", "GET", "/assets/main-5brlmMct.js",
       {"Host: " + host, "Origin: " + origin, "Sec-Fetch-Site: same-origin"}, ok, "text/javascript; charset=utf-8", ""},
      {"the web view's own navigation", "GET", "/pill", {"Host: " + host, "Sec-Fetch-Site: none"}, ok,
       "text/html; charset=utf-8", ""},
      {"another name for the address", "GET", "/", {"Host: localhost:" + std::to_string(port)}, forbidden, "",
       "refused: Host\n"},
      {"a rebound DNS name", "GET", "/", {"Host: pages.evil.example:" + std::to_string(port)}, forbidden, "",
       "refused: Host\n"},
      {"the address without its port", "GET", "/", {"Host: 127.0.0.1"}, forbidden, "", "refused: Host\n"},
      {"no Host at all", "GET", "/", {}, forbidden, "", "refused: Host\n"},
      {"a cross-site Origin", "GET", "/", {"Host: " + host, "Origin: https://evil.example"}, forbidden, "",
       "refused: Origin\n"},
      {"another port of the same address", "GET", "/", {"Host: " + host, "Origin: " + other_port}, forbidden, "",
       "refused: Origin\n"},
      {"an opaque Origin", "GET", "/", {"Host: " + host, "Origin: null"}, forbidden, "", "refused: Origin\n"},
      {"a cross-site fetch", "GET", "/", {"Host: " + host, "Sec-Fetch-Site: cross-site"}, forbidden, "",
       "refused: Sec-Fetch-Site\n"},
      {"a same-site fetch (another port)", "GET", "/", {"Host: " + host, "Sec-Fetch-Site: same-site"}, forbidden, "",
       "refused: Sec-Fetch-Site\n"},
      {"a POST", "POST", "/", {"Host: " + host, "Content-Length: 0"}, "HTTP/1.1 405 Method Not Allowed", "",
       "only GET is answered\n"},
      {"a HEAD", "HEAD", "/", {"Host: " + host}, "HTTP/1.1 405 Method Not Allowed", "", "only GET is answered\n"},
      {"an absolute target", "GET", origin + "/", {"Host: " + host}, "HTTP/1.1 400 Bad Request", "",
       "refused: the request target\n"},
  };
  for (const auto& row : rows) {
    std::string request = row.method + " " + row.target + " HTTP/1.1\r\n";
    for (const auto& h : row.headers) request += h + "\r\n";
    // Asks the server to close after this reply, where HTTP/1.1 would otherwise keep the
    // connection open.
    request += "Connection: close\r\n\r\n";
    const std::string got = ask(port, request);
    EXPECT_EQ(status_line(got), row.status) << row.what;
    if (!row.content_type.empty()) {
      EXPECT_EQ(header(got, "Content-Type"), row.content_type) << row.what;
    }
    if (!row.body.empty()) {
      EXPECT_EQ(body_of(got), row.body) << row.what;
    }
    // A refusal names the field; what the field held is never sent back.
    if (row.status != ok) {
      // Two rows carry this word, one in Host and one in Origin, so a reply that repeated either
      // value would be caught.
      EXPECT_EQ(got.find("evil"), std::string::npos) << row.what;
    }
  }
  // The row for this script left the body unchecked; here it is compared. The request has neither
  // Origin nor Sec-Fetch-Site, so it also shows that their absence is no ground for refusal.
  const std::string script = ask(port, "GET /assets/main-5brlmMct.js HTTP/1.1\r\nHost: " + host +
                                                "\r\nConnection: close\r\n\r\n");
  auto expected = web::serve(web::fixture_assets(), "/assets/main-5brlmMct.js");
  ASSERT_TRUE(expected);
  EXPECT_EQ(body_of(script), std::string(expected->bytes.begin(), expected->bytes.end()));
  // This header makes a browser keep to the stated content type instead of guessing one from the
  // bytes.
  EXPECT_EQ(header(script, "X-Content-Type-Options"), "nosniff");

  // A web view asks for a page's files one after another on one connection.
  const std::string two = ask(port, "GET /pill.html HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET /assets/x.css HTTP/1.1\r\nHost: " +
                                             host + "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(two.find("HTTP/1.1 200 OK"), std::string::npos);
  // The second search begins one character after the first match, so it succeeds only if a second
  // status line follows. The first request has no "Connection: close" and must leave the
  // connection open for the next.
  EXPECT_NE(two.find("HTTP/1.1 200 OK", two.find("HTTP/1.1 200 OK") + 1), std::string::npos) << two;
  EXPECT_NE(two.find("Content-Type: text/css; charset=utf-8"), std::string::npos) << two;
}

}  // namespace
}  // namespace vesk::shell
