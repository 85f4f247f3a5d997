// What the desktop smoke tests share: a check that counts failures, HTTP through libcurl, and
// a WebKitWebDriver session on the real program (the driver is started as a child and stopped
// with the session).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/json.h"

namespace vesk::smoke {

/** Prints the line as "ok" or "FAIL" and counts the failures. */
void check(bool ok, const std::string& what);
int failures();

struct Reply {
  long status = 0;
  json body;        // the answer parsed as JSON, a discarded value when it is not JSON
  std::string text;  // the answer as it came
  std::string location;
};

/** One request; `type` is the body's content type. Redirects are not followed. */
Reply http(const std::string& method, const std::string& url, const std::string& body = "",
           const std::string& type = "application/json");

/** A port nobody listened on a moment ago. */
int free_port();

/** WebKitWebDriver on a free port, driving `program` with `args`; `ok()` once the session is open. */
class Driver {
 public:
  Driver(const std::string& program, const std::vector<std::string>& args);
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  bool ok() const { return !session_.empty(); }
  const std::string& why() const { return why_; }
  const json& capabilities() const { return capabilities_; }

  /** Runs an async script (its last argument is the callback) and answers its value. */
  json run_async(const std::string& script, const json& args = json::array());
  /** Runs a script and answers what it returns. */
  json run(const std::string& script, const json& args = json::array());
  /** The WebDriver element reference of the first match, empty when there is none. */
  std::string find(const std::string& css);
  /** Clicks the element as a pointer would; false when the driver refused. */
  bool click(const std::string& element);
  /** Waits up to `limit` for a match and clicks it. */
  bool click_when_there(const std::string& css, std::chrono::milliseconds limit = std::chrono::minutes(1));
  /** Waits up to `limit` for a match of `css` in the page. */
  bool wait_for(const std::string& css, std::chrono::milliseconds limit = std::chrono::minutes(1));
  /** The window's picture as PNG bytes, empty on failure. */
  std::string screenshot();
  /** The raw session address, for commands of a test's own. */
  const std::string& session() const { return session_; }

 private:
  pid_t driver_ = 0;
  std::string base_;
  std::string session_;
  std::string why_;
  json capabilities_;
};

}  // namespace vesk::smoke
