// The real program on the desktop host, signed in to the local stand-in account server and
// walked through its screens as a person would, through WebKitWebDriver under Xvfb:
//   screens_smoke <vesk binary> <node> <stand-in.mjs> <account server address> <folder for pictures>
// The pages were built for that address. The sign-in goes the whole way: the button, the
// program's hand-off to the browser through the opener scripts/run installs (its browser here a
// script that writes the address down and stays, as a browser does), the stand-in's sign-in page
// answered as a browser would, the program's loopback listener, and the meetings list. Then each
// screen is opened by its own button and must show something; a picture of each is kept, the
// screen audit the pages' Chromium suite runs looks at each (so what WebKitGTK draws differently
// shows), and no page error may have gone uncaught. Last, with no tray on this desktop, closing
// the main window is refused while a recording runs, and once it is stopped ends the program with
// status 0.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <curl/curl.h>

#include "common/json.h"
#include "tests/web/smoke/driver.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vesk::json;
using vesk::smoke::check;
using vesk::smoke::Driver;
using vesk::smoke::http;

// Whether the element the selector names is laid out and holds some text.
const char* kShows = R"JS(
const node = document.querySelector(arguments[0]);
if (!node) return { there: false };
const box = node.getBoundingClientRect();
return { there: true, wide: box.width > 0 && box.height > 0, text: node.textContent.trim().slice(0, 120) };
)JS";

// Errors the page did not catch, from here on.
const char* kCatchErrors = R"JS(
window.__smokeErrors = [];
window.addEventListener('error', (e) => window.__smokeErrors.push('error: ' + e.message));
window.addEventListener('unhandledrejection', (e) => window.__smokeErrors.push('rejection: ' + String(e.reason)));
return true;
)JS";

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string form_escape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

// The stand-in's sign-in page offers each account as a form of hidden fields: the first
// account's form, encoded as the browser would post it.
std::string first_account_form(const std::string& page) {
  const auto at = page.find("<form");
  const auto end = page.find("</form>", at);
  if (at == std::string::npos || end == std::string::npos) return "";
  const std::string form = page.substr(at, end - at);
  static const std::regex kHidden(R"re(<input type="hidden" name="([a-z_]+)" value="([^"]*)">)re");
  std::string body;
  for (std::sregex_iterator it(form.begin(), form.end(), kHidden), last; it != last; ++it) {
    std::string value = (*it)[2].str();
    // The page escapes every special character as a numeric reference.
    static const std::regex kReference("&#([0-9]+);");
    std::string plain;
    std::sregex_iterator r(value.begin(), value.end(), kReference), none;
    size_t from = 0;
    for (; r != none; ++r) {
      plain += value.substr(from, static_cast<size_t>(r->position()) - from);
      plain += static_cast<char>(std::stoi((*r)[1].str()));
      from = static_cast<size_t>(r->position() + r->length());
    }
    plain += value.substr(from);
    if (!body.empty()) body += "&";
    body += (*it)[1].str() + "=" + form_escape(plain);
  }
  return body;
}

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

// A wait for a state gives up only on a hang: on a loaded machine a step takes many seconds.
constexpr std::chrono::minutes kHang{1};

// Asks the main window of process `pid` (its largest shown top-level window; a recording may
// show a small one beside it) to close, as a window manager's close button does
// (WM_DELETE_WINDOW); answers whether one was found.
bool request_close(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  Window root = 0, parent = 0, *children = nullptr, main = 0;
  unsigned count = 0;
  long largest = 0;
  if (pid_atom != None && XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      const bool ours = XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                           &after, &value) == Success &&
                        value && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(value)) == pid;
      if (value) XFree(value);
      const long area = static_cast<long>(attributes.width) * attributes.height;
      if (ours && area > largest) {
        largest = area;
        main = children[i];
      }
    }
    if (children) XFree(children);
  }
  if (main) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = main;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, main, False, NoEventMask, &event);
  }
  XFlush(display);
  XCloseDisplay(display);
  return main != 0;
}

template <typename Test>
bool within(std::chrono::milliseconds limit, Test test) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!test()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The screen audit (web/test/audit): its page script, the controls that keep the system look,
// and the reviewed findings that stay, each a pattern over "screen · element · detail".
struct Audit {
  std::string script;
  json system_look = json::array();
  std::vector<std::pair<std::string, std::regex>> known;
};

Audit load_audit() {
  Audit audit;
  const fs::path dir = VESK_SCREEN_AUDIT_DIR;
  audit.script = read_file(dir / "screen-audit.js");
  for (const auto& look : json::parse(read_file(dir / "system-look.json"), nullptr, false)) audit.system_look.push_back(look.value("selector", ""));
  for (const auto& known : json::parse(read_file(dir / "known-findings.json"), nullptr, false)) {
    audit.known.emplace_back(known.value("rule", ""), std::regex(known.value("where", "")));
  }
  return audit;
}

// Runs the audit on what the window shows: the page's rules, then each row whose controls show
// under the pointer, hovered through the driver's pointer. Each finding no reviewed one covers fails.
void audit_screen(Driver& driver, const Audit& audit, const std::string& screen) {
  check(!audit.script.empty(), "the screen audit's script was read");
  if (audit.script.empty()) return;
  driver.run(audit.script);
  const json options = {{"screen", screen + " webkitgtk"}, {"systemLook", audit.system_look}};
  const json answer = driver.run("return window.veskScreenAudit.run(arguments[0]);", json::array({options}));
  if (!answer.is_object() || !answer.contains("findings")) {
    check(false, "the screen audit answered on " + screen + ": " + answer.dump());
    return;
  }
  json findings = answer["findings"];
  for (const auto& row : answer.value("hoverRows", json::array())) {
    const int index = row.value("index", -1);
    driver.run("return window.veskScreenAudit.showRow(arguments[0]);", json::array({index}));
    const std::string element = driver.find(row.value("selector", ""));
    if (element.empty()) continue;
    const json move = {{"actions",
                        json::array({{{"type", "pointer"},
                                      {"id", "audit-mouse"},
                                      {"parameters", {{"pointerType", "mouse"}}},
                                      {"actions", json::array({{{"type", "pointerMove"},
                                                                {"duration", 0},
                                                                {"origin", {{"element-6066-11e4-a52e-4f735466cecf", element}}},
                                                                {"x", 0},
                                                                {"y", 0}}})}}})}};
    if (http("POST", driver.session() + "/actions", move.dump()).status != 200) continue;
    for (const auto& f : driver.run("return window.veskScreenAudit.hovered(arguments[0], arguments[1]);", json::array({index, options}))) {
      findings.push_back(f);
    }
  }
  driver.run("window.veskScreenAudit.clear(); return true;");
  http("DELETE", driver.session() + "/actions");
  int open = 0;
  for (const auto& f : findings) {
    const std::string rule = f.value("rule", "");
    const std::string line = f.value("screen", "") + " · " + f.value("element", "") + " · " + f.value("detail", "");
    bool known = false;
    for (const auto& [known_rule, where] : audit.known) known = known || (known_rule == rule && std::regex_search(line, where));
    if (known) continue;
    check(false, "screen audit: " + rule + " · " + line);
    open++;
  }
  check(open == 0, "the screen audit found nothing new on " + screen + " (see its picture)");
}

// A screen reached by pressing its buttons in turn; `shown` must then be laid out with text.
struct Walk {
  const char* name;
  std::vector<const char*> presses;
  const char* shown;
};

const Walk kWalks[] = {
    {"meeting", {".meeting-row"}, R"(section.screen[data-screen="meeting"] .tabs)"},
    {"ask", {".rail-ask"}, R"(aside.side-panel .side-head)"},
    {"record", {".rail-record .dock-new"}, R"(section.screen[data-screen="record"])"},
    {"meetings-again", {R"(.rail-item[data-item="meetings"])"}, R"(section.screen[data-screen="meetings"])"},
    {"people", {R"(.rail-item[data-item="people"])"}, R"(section.screen[data-screen="people"] .person-row)"},
    {"person", {"section.screen[data-screen=\"people\"] .person-row"}, R"(section.screen[data-screen="person"])"},
    // Last: on a wide window the settings open as a panel over the screen.
    {"settings", {".acct-button"}, R"(section.screen[data-screen="profile"])"},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: screens_smoke <vesk> <node> <stand-in.mjs> <account server address> <pictures>\n");
    return 2;
  }
  const std::string vesk = fs::absolute(argv[1]).string();
  const std::string node = argv[2];
  const std::string stand_in = fs::absolute(argv[3]).string();
  const std::string api = argv[4];
  const fs::path pictures = fs::absolute(argv[5]);
  const std::smatch port_match = [&] {
    std::smatch m;
    static const std::regex kLoopback(R"(^http://127\.0\.0\.1:([0-9]+)$)");
    std::regex_match(api, m, kLoopback);
    return m;
  }();
  if (port_match.empty()) {
    std::fprintf(stderr, "FAIL the account server address is not a loopback one: %s\n", api.c_str());
    return 2;
  }
  const std::string port = port_match[1].str();

  char tmpl[] = "/tmp/vesk-screens-XXXXXX";
  const fs::path data = mkdtemp(tmpl);
  setenv("VESK_DATA_DIR", data.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // Wide enough for the side rail.
  std::ofstream(data / ".window-state.json") << R"({"main":{"width":1240,"height":760,"x":20,"y":20}})";
  // The program hands addresses to the browser through xdg-open: the opener scripts/run puts
  // first on the path, whose browser is here a script that writes its arguments and the
  // address down, then stays as a browser does (the opener must not wait for it).
  const fs::path bin = data / "bin";
  const fs::path opened = data / "opened.txt";
  const fs::path browser_args = data / "browser-args.txt";
  const fs::path browser_pids = data / "browser-pids.txt";
  fs::create_directories(bin);
  fs::copy_file(fs::path(VESK_SOURCE_DIR) / "scripts" / "browser-opener", bin / "xdg-open");
  chmod((bin / "xdg-open").c_str(), 0700);
  std::ofstream(bin / "browser") << "#!/bin/sh\necho $$ >> '" << browser_pids.string() << "'\nprintf '%s\\n' \"$@\" > '"
                                 << browser_args.string() << "'\nfor a; do last=$a; done\nprintf '%s\\n' \"$last\" >> '"
                                 << opened.string() << "'\nexec sleep 3600\n";
  chmod((bin / "browser").c_str(), 0700);
  setenv("VESK_BROWSER", (bin / "browser").c_str(), 1);
  setenv("PATH", (bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);
  // The sound scene scripts/run passes, so a recording can run.
  setenv("VESK_SIM_AUDIO", (fs::path(VESK_SOURCE_DIR) / "platform" / "audio" / "meeting-scene.json").c_str(), 1);
  // The program's exit status, written by a wrapper the driver starts in its place.
  const fs::path exit_status = data / "exit-status.txt";
  const fs::path wrapper = bin / "vesk-wrapped";
  const fs::path program_pid = data / "program-pid.txt";
  std::ofstream(wrapper) << "#!/bin/sh\n'" << vesk << "' \"$@\" &\nchild=$!\necho \"$child\" > '" << program_pid.string()
                         << "'\ntrap 'kill -TERM \"$child\" 2>/dev/null' TERM INT HUP\n"
                         << "while :; do\n  wait \"$child\"; status=$?\n  kill -0 \"$child\" 2>/dev/null || break\ndone\n"
                         << "printf '%s\\n' \"$status\" > '" << exit_status.string() << "'\nexit \"$status\"\n";
  chmod(wrapper.c_str(), 0700);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const pid_t server = spawn({node, stand_in, "--port", port, "--memory"});
  auto finish = [&](int code) {
    // The browsers the opener left running.
    std::ifstream pids(browser_pids);
    for (pid_t pid = 0; pids >> pid;)
      if (pid > 0) kill(pid, SIGTERM);
    if (server > 0) {
      kill(server, SIGTERM);
      int st = 0;
      waitpid(server, &st, 0);
    }
    std::error_code ec;
    fs::remove_all(data, ec);
    return code;
  };
  if (server <= 0 || !within(kHang, [&] { return http("GET", api + "/v1/min-build").status != 0; })) {
    std::fprintf(stderr, "FAIL the stand-in account server did not answer on %s (is the port taken?)\n", api.c_str());
    return finish(1);
  }

  int code = 0;
  {
    Driver driver(wrapper.string(), {"--automation"});
    // The walk ends early by returning: the program stops with the driver, before the stand-in
    // and the data folder go.
    code = [&]() -> int {
      if (!driver.ok()) {
        std::fprintf(stderr, "FAIL %s\n", driver.why().c_str());
        return 1;
      }
      fs::create_directories(pictures);
      const Audit audit = load_audit();
      auto keep = [&](const std::string& name) {
        const std::string png = driver.screenshot();
        check(png.size() > 8 && png.compare(1, 3, "PNG") == 0, "a picture of " + name);
        std::ofstream(pictures / (name + ".png"), std::ios::binary) << png;
        audit_screen(driver, audit, name);
      };
      auto shows = [&](const std::string& css) {
        json seen;
        const bool there = within(kHang, [&] {
          seen = driver.run(kShows, json::array({css}));
          return seen.is_object() && seen.value("wide", false) && !seen.value("text", "").empty();
        });
        check(there, css + " is laid out with text: " + seen.dump());
        return there;
      };

      // Signed out: the sign-in screen.
      if (!shows(R"(section.screen[data-screen="signin"])")) return 1;
      driver.run(kCatchErrors);
      keep("signin");

      // The first way in; the program hands the sign-in address to the browser.
      check(driver.click_when_there(".signin-doors button"), "the first sign-in button was pressed");
      std::string address;
      check(within(kHang, [&] {
              address = read_file(opened);
              return !address.empty();
            }),
            "the program handed an address to the browser");
      while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
      check(address.rfind(api + "/oauth/authorize?", 0) == 0, "it is the account server's sign-in page: " + address);
      // The opener started the browser with a profile of its own (0700) and, as root, no sandbox.
      const std::string started = read_file(browser_args);
      check(started.find("--user-data-dir=" + (bin / "browser-profile").string() + "\n") != std::string::npos,
            "the browser has the opener's own profile: " + started);
      struct stat profile{};
      check(stat((bin / "browser-profile").c_str(), &profile) == 0 && (profile.st_mode & 0777) == 0700, "the profile folder is 0700");
      check((started.find("--no-sandbox\n") != std::string::npos) == (geteuid() == 0), "the sandbox is off exactly when run as root");

      // The browser's part: the page, the first account's form, the way back to the program.
      auto page = http("GET", address);
      check(page.status == 200, "the sign-in page answered: " + std::to_string(page.status));
      const std::string form = first_account_form(page.text);
      auto posted = http("POST", api + "/oauth/authorize", form, "application/x-www-form-urlencoded");
      check(posted.status == 302 && posted.location.rfind("http://127.0.0.1:", 0) == 0,
            "the sign-in sends the browser back to the program: " + std::to_string(posted.status) + " " + posted.location);
      auto back = http("GET", posted.location);
      check(back.status == 200, "the program's listener took the way back: " + std::to_string(back.status));

      // Signed in: a first sign-in may offer a calendar first, which "Later" passes.
      const char* kWelcome = R"(section.screen[data-screen="calendar-welcome"])";
      const char* kList = R"(section.screen[data-screen="meetings"])";
      within(kHang, [&] { return !driver.find(kWelcome).empty() || !driver.find(kList).empty(); });
      if (!driver.find(kWelcome).empty()) {
        // The welcome steps aside by itself when the account's data is slower than its budget,
        // which on a loaded machine may be before it was ever looked at: then it has passed.
        json seen;
        bool laid_out = false;
        const bool settled = within(kHang, [&] {
          seen = driver.run(kShows, json::array({kWelcome}));
          laid_out = seen.is_object() && seen.value("wide", false) && !seen.value("text", "").empty();
          return laid_out || (seen.is_object() && !seen.value("there", true));
        });
        check(settled, std::string(kWelcome) + " is laid out with text or has gone: " + seen.dump());
        if (laid_out) keep("calendar-welcome");
        // Later passes it; so does the welcome itself when the account's data is slow, and under
        // load the driver may report a click as failed after the page has taken it.
        const bool passed = within(kHang, [&] {
          if (driver.find(kWelcome).empty()) return true;
          const std::string later = driver.find(".welcome-later");
          return !later.empty() && driver.click(later);
        });
        check(passed, "the calendar welcome was passed");
      }
      // The meetings list, then every screen by its own button.
      if (shows(kList)) keep("meetings");
      for (const Walk& walk : kWalks) {
        bool pressed = true;
        for (const char* press : walk.presses) pressed = pressed && driver.click_when_there(press);
        check(pressed, std::string("the way to ") + walk.name + " was pressed");
        if (pressed && shows(walk.shown)) keep(walk.name);
      }

      const json errors = driver.run("return window.__smokeErrors || ['the page was reloaded'];");
      check(errors.is_array() && errors.empty(), "no page error went uncaught: " + errors.dump());

      // No tray here: closing the main window is the Quit. While recording it is refused: the
      // window stays and the page opens the recording.
      const pid_t program = static_cast<pid_t>(std::atol(read_file(program_pid).c_str()));
      auto close_main = [&] { check(request_close(program), "the main window was asked to close"); };
      // Pressed by script: the settings panel may lie over the rail.
      auto press = [&](const std::string& css) {
        return within(kHang, [&] {
          return driver.run("const n = document.querySelector(arguments[0]); if (!n) return false; n.click(); return true;",
                            json::array({css})) == json(true);
        });
      };
      if (driver.find(".dock-stop").empty()) check(press(".rail-record .dock-new"), "a recording was started");
      check(driver.wait_for(".dock-stop", kHang), "a recording runs");
      check(press(R"(.rail-item[data-item="meetings"])") && shows(kList), "back to the meetings list");
      close_main();
      check(shows(R"(section.screen[data-screen="record"])") && driver.wait_for(R"(section.screen[data-screen="record"] textarea)"),
            "the close while recording was refused and the recording shows");
      check(read_file(exit_status).empty(), "the program runs on while recording");
      keep("close-refused");
      // Stopped, the close ends the program with status 0.
      check(press(".dock-stop"), "the recording was stopped");
      check(driver.wait_for(".rail-record .dock-new", kHang), "the recording has ended");
      keep("recording-stopped");
      close_main();
      std::string status;
      check(within(kHang, [&] { return !(status = read_file(exit_status)).empty(); }), "the close ended the program");
      check(status == "0\n", "with status 0: " + status);
      return vesk::smoke::failures() ? 1 : 0;
    }();
  }
  return finish(code);
}
