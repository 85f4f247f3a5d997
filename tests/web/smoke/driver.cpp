/*
 * Runs a program under WebKitWebDriver and controls its web view over HTTP. The constructor starts
 * the driver process, waits until it answers and opens a session; the other methods send commands
 * below that session's address, and the destructor closes the session and stops the process. A
 * failed start throws nothing: the reason is kept in why_ and session_ stays empty, so a session
 * must exist before any command is sent. check() and failures() keep one count for the whole
 * process.
 */
#include "tests/web/smoke/driver.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tests/web/base64.h"

extern char** environ;

namespace vesk::smoke {

namespace {

// Shared by every call of check() and not locked, so checks belong on one thread.
int failed = 0;

// curl delivers a body in pieces, so each is appended. Returning any number other than the bytes
// received would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Called by curl once for each header line, with its line end and without a terminating zero.
// Names are compared in lower case because HTTP ignores their case: "Location: /a" stores "/a". If
// several such lines arrive, the last one stays.
size_t header_line(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  constexpr std::string_view kName = "location:";
  if (line.size() > kName.size()) {
    std::string head = line.substr(0, kName.size());
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char can hold.
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == kName) {
      std::string value = line.substr(kName.size());
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
      *static_cast<std::string*>(out) = value;
    }
  }
  return size * n;
}

}  // namespace

// A failed check is printed and counted but does not stop the run, so one run reports every
// failure.
void check(bool ok, const std::string& what) {
  std::fprintf(stderr, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failed;
}

int failures() { return failed; }

Reply http(const std::string& method, const std::string& url, const std::string& body, const std::string& type) {
  Reply r;
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + type).c_str());
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  // curl keeps only the pointer to this list, so it may be freed only after the transfer.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.text);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.location);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 180L);
  // curl does not copy the body either, and without a given size it reads up to the first zero
  // byte. For methods other than POST the body is not sent.
  if (method == "POST") curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
  // When the transfer itself fails, as on a refused connection, the status keeps its initial
  // value; callers compare it with 200.
  if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  // Exceptions are turned off: text that is not JSON gives a discarded value, which is why callers
  // ask is_object() before reading it.
  r.body = json::parse(r.text, nullptr, false);
  return r;
}

// The port in the address is left at zero, which asks the system to pick a free one; getsockname
// then reads back the choice, in network byte order.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

Driver::Driver(const std::string& program, const std::vector<std::string>& args) {
  const int port = free_port();
  base_ = "http://127.0.0.1:" + std::to_string(port);
  std::string port_arg = "--port=" + std::to_string(port);
  char* driver_argv[] = {const_cast<char*>("WebKitWebDriver"), port_arg.data(), nullptr};
  if (posix_spawnp(&driver_, "WebKitWebDriver", nullptr, nullptr, driver_argv, environ) != 0) {
    // After a failed spawn the process id is unspecified. Zero makes the destructor skip kill and
    // waitpid.
    driver_ = 0;
    why_ = "WebKitWebDriver would not start (Debian package webkit2gtk-driver)";
    return;
  }
  // The driver is another process: poll its status until it answers.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (http("GET", base_ + "/status").status != 200) {
    if (std::chrono::steady_clock::now() > deadline) {
      why_ = "WebKitWebDriver did not answer on " + base_;
      // The object still counts as constructed, so its destructor runs and stops the driver that
      // was started.
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  json caps = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", program}, {"args", args}}}}}}}};
  auto opened = http("POST", base_ + "/session", caps.dump());
  if (opened.status != 200 || !opened.body.is_object()) {
    why_ = "no session: " + opened.text;
    return;
  }
  capabilities_ = opened.body["value"]["capabilities"];
  // Set last, so a session address exists only after the driver has accepted the session; the
  // destructor relies on this.
  session_ = base_ + "/session/" + opened.body["value"].value("sessionId", "");
}

Driver::~Driver() {
  // The session is deleted while the driver still runs, since the driver carries out the request.
  // waitpid then collects the ended process so that no zombie stays behind.
  if (!session_.empty()) http("DELETE", session_);
  if (driver_ > 0) {
    kill(driver_, SIGTERM);
    int st = 0;
    waitpid(driver_, &st, 0);
  }
}

// By the WebDriver standard an async script is finished when it calls the callback added as its
// last argument; run() takes the script's return value instead.
json Driver::run_async(const std::string& script, const json& args) {
  return http("POST", session_ + "/execute/async", json{{"script", script}, {"args", args}}.dump()).body["value"];
}

json Driver::run(const std::string& script, const json& args) {
  return http("POST", session_ + "/execute/sync", json{{"script", script}, {"args", args}}.dump()).body["value"];
}

// Returns the driver's id for the first match, or an empty string when nothing matches or the
// request fails.
std::string Driver::find(const std::string& css) {
  auto found = http("POST", session_ + "/element", json{{"using", "css selector"}, {"value", css}}.dump());
  if (found.status != 200 || !found.body.is_object() || !found.body["value"].is_object()) return "";
  // The element reference's key is fixed by the WebDriver standard.
  return found.body["value"].value("element-6066-11e4-a52e-4f735466cecf", "");
}

bool Driver::click(const std::string& element) {
  return http("POST", session_ + "/element/" + element + "/click", "{}").status == 200;
}

bool Driver::wait_for(const std::string& css, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The page is asked before the clock is read, so even a limit of zero gets one look.
  while (find(css).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool Driver::click_when_there(const std::string& css, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The element is looked up again on each round, because a page that redraws between finding
    // and clicking leaves the old id stale. A click that fails is tried again until the limit.
    const std::string element = find(css);
    if (!element.empty() && click(element)) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string Driver::screenshot() {
  auto picture = http("GET", session_ + "/screenshot");
  // The picture arrives as base64 text that may be broken into lines, so spaces and line ends are
  // skipped. A reply without such text gives an empty string.
  return picture.body.contains("value") && picture.body["value"].is_string()
             ? vesk::testing::unbase64(picture.body["value"].get<std::string>(), " \r\n")
             : "";
}

}  // namespace vesk::smoke
