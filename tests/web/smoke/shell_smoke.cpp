// The real program on the desktop host, driven through WebKitWebDriver under Xvfb:
//   shell_smoke <vesk binary> <screenshot .png>
// The main window must load "index.html" from the embedded pages, an invoke from the page must
// reach the command dispatcher and its answer come back, and an event must reach the page's
// listener through the one injected transport; bad messages are each answered and end
// nothing; an event the back end emits (a second copy's start) reaches the page; the window
// comes back at its saved size and presents the Windows user agent; the main page's
// `pill_shown` builds the pill, a window that never takes the focus, whose own page reaches the
// commands; a screenshot is kept.
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/json.h"
#include "tests/web/base64.h"
#include "tests/web/smoke/driver.h"

// Last: the X headers define names as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vesk::json;

using vesk::smoke::check;
using vesk::smoke::free_port;
using vesk::smoke::http;

using vesk::testing::unbase64;

// The page side of the test: wraps the transport's receive so every host message is seen
// (and still reaches the page's own bridge), then posts invokes with ids of its own.
const char* kProbe = R"JS(
const done = arguments[arguments.length - 1];
const ipc = window.__VESK_IPC__;
const seen = [];
const page = ipc.receive;
ipc.receive = (text) => { seen.push(text); if (page) page(text); };
const until = (test) => new Promise((resolve, reject) => {
  const start = Date.now();
  (function look() {
    const hit = seen.find(test);
    if (hit) return resolve(hit);
    if (Date.now() - start > 60000) return reject(new Error('no message came: ' + JSON.stringify(seen)));
    setTimeout(look, 10);
  })();
});
const answerOf = (id) => until((t) => JSON.parse(t).id === id);
(async () => {
  const out = {};
  ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 900001, cmd: 'autostart_status', args: {} }));
  out.answer = await answerOf(900001);
  ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 900002, cmd: 'no_such_command', args: {} }));
  out.refusal = await answerOf(900002);
  ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 900003, cmd: 'plugin:event|listen',
                                   args: { event: 'vesk://smoke', target: { kind: 'Any' }, handler: 900777 } }));
  out.listening = await answerOf(900003);
  ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 900004, cmd: 'plugin:event|emit',
                                   args: { event: 'vesk://smoke', payload: { said: 'hello' } } }));
  out.emitted = await answerOf(900004);
  out.callback = await until((t) => JSON.parse(t).callback === 900777);
  ipc.receive = page;
  done(out);
})().catch((e) => done({ error: String(e) }));
)JS";

// Raw texts posted through the transport; each row names what it tries.
const char* kBadMessages = R"JS(
const done = arguments[arguments.length - 1];
const ipc = window.__VESK_IPC__;
const page = ipc.receive;
const seen = new Map();
ipc.receive = (text) => {
  let id = null;
  try { id = JSON.parse(text).id; } catch (_) {}
  if (typeof id === 'number' && id >= 910000 && id < 920000) seen.set(id, { text, at: Date.now() });
  else if (page) page(text);
};
const invoke = (id, cmd, args) => JSON.stringify({ kind: 'invoke', id, cmd, args });
const rows = [
  ['a lone surrogate', invoke(910001, 'early_take', { event: '\ud800x' }), true],
  ['a command name that is a number', invoke(910002, 42, {}), false],
  ['a command name that is null', invoke(910003, null, {}), false],
  ['a kind that is not a text', JSON.stringify({ kind: 5, id: 910004, cmd: 'early_take', args: {} }), false],
  ['a listener id that is a text', invoke(910005, 'plugin:event|unlisten', { event: 'x', eventId: '1' }), false],
  ['a target kind that is a number', invoke(910006, 'plugin:event|emit_to', { event: 'x', target: { kind: 5 } }), false],
  ['a 100,000-byte name', invoke(910007, 'n'.repeat(100000) + 'SECRET', {}), false],
  ['arguments that are a text', invoke(910008, 'early_take', 'SECRET'), false],
  ['truncated JSON', '{"kind":"invoke","id":910009,"cmd":"early_take","args":{"event":"SECRET', false],
  ['5000-deep nesting', invoke(910010, 'set_update_armed', { armed: JSON.parse('['.repeat(5000) + ']'.repeat(5000)) }), false],
  ['a 5 MiB argument', invoke(910011, 'set_update_armed', { armed: 'SECRET' + 'x'.repeat(5 << 20) }), false],
  ['a good call after them all', invoke(910012, 'autostart_status', {}), true],
];
const sent = new Map();
rows.forEach(([what, text], i) => { sent.set(910001 + i, Date.now()); ipc.postMessage(text); });
const start = Date.now();
(function look() {
  if (seen.size < rows.length && Date.now() - start < 60000) return setTimeout(look, 10);
  ipc.receive = page;
  done(rows.map(([what, , ok], i) => {
    const got = seen.get(910001 + i);
    return { what, ok, answer: got ? got.text : '', ms: got ? got.at - sent.get(910001 + i) : 9999 };
  }));
})();
)JS";

// The page listens for the second-copy event with a callback of its own and takes it early, so
// the back end emits it instead of holding it.
const char* kSecondCopyListen = R"JS(
const done = arguments[arguments.length - 1];
const ipc = window.__VESK_IPC__;
const page = ipc.receive;
window.__smokeHeard = [];
ipc.receive = (text) => {
  let m = null;
  try { m = JSON.parse(text); } catch (_) {}
  if (m && (m.callback === 900888 || m.id === 920001 || m.id === 920002)) window.__smokeHeard.push(text);
  else if (page) page(text);
};
ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 920001, cmd: 'plugin:event|listen',
                                 args: { event: 'vesk://second-copy', target: { kind: 'Any' }, handler: 900888 } }));
ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 920002, cmd: 'early_take', args: { event: 'vesk://second-copy' } }));
const start = Date.now();
(function look() {
  if (window.__smokeHeard.length >= 2) return done('listening');
  if (Date.now() - start > 60000) return done(window.__smokeHeard);
  setTimeout(look, 10);
})();
)JS";

const char* kSecondCopyHeard = R"JS(
const done = arguments[arguments.length - 1];
const start = Date.now();
(function look() {
  const hit = window.__smokeHeard.find((t) => JSON.parse(t).callback === 900888);
  if (hit || Date.now() - start > 60000) return done(hit || '');
  setTimeout(look, 10);
})();
)JS";

// A top-level window as the X server holds it: whether it takes the keyboard focus (WM_HINTS'
// input flag) and the states its toolkit asked for (_NET_WM_STATE).
struct XWindowFacts {
  bool found = false;
  bool takes_focus = true;
  std::vector<std::string> states;
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
};

std::string x_text_property(Display* d, Window w, const char* name, Atom type) {
  Atom prop = XInternAtom(d, name, False), got = 0;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, type, &got, &format, &n, &left, &data) == Success && data &&
      format == 8)
    out.assign(reinterpret_cast<char*>(data), n);
  if (data) XFree(data);
  return out;
}

XWindowFacts x_window_titled(const std::string& title) {
  XWindowFacts facts;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return facts;
  Window root_return = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root_return, &parent, &children, &n);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  for (unsigned int i = 0; i < n && !facts.found; ++i) {
    if (x_text_property(d, children[i], "_NET_WM_NAME", utf8) != title) continue;
    facts.found = true;
    Window at_root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned border = 0, depth = 0;
    XGetGeometry(d, children[i], &at_root, &wx, &wy, &facts.width, &facts.height, &border, &depth);
    XTranslateCoordinates(d, children[i], DefaultRootWindow(d), 0, 0, &facts.x, &facts.y, &child);
    if (XWMHints* hints = XGetWMHints(d, children[i])) {
      if (hints->flags & InputHint) facts.takes_focus = hints->input != False;
      XFree(hints);
    }
    Atom got = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, children[i], XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &got,
                           &format, &count, &left, &data) == Success && data && format == 32) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long k = 0; k < count; ++k)
        if (char* name = XGetAtomName(d, atoms[k])) {
          facts.states.emplace_back(name);
          XFree(name);
        }
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  return facts;
}

// Invokes one command from the page of the current window and hands back its answer's text.
const char* kInvoke = R"JS(
const [id, cmd, args, done] = arguments;
const ipc = window.__VESK_IPC__;
const page = ipc.receive;
ipc.receive = (t) => {
  let m = null;
  try { m = JSON.parse(t); } catch (_) {}
  if (m && m.id === id) { ipc.receive = page; done({ answer: t, url: location.href }); }
  else if (page) page(t);
};
ipc.postMessage(JSON.stringify({ kind: 'invoke', id, cmd, args }));
setTimeout(() => done({ answer: '', url: location.href }), 5000);
)JS";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: shell_smoke <vesk> <screenshot.png>\n");
    return 2;
  }
  const std::string vesk = fs::absolute(argv[1]).string();
  const fs::path shot = fs::absolute(argv[2]);
  char tmpl[] = "/tmp/vesk-smoke-XXXXXX";
  const fs::path data = mkdtemp(tmpl);
  // Its own data folder, so the program is a first copy whatever else runs on this machine.
  setenv("VESK_DATA_DIR", data.c_str(), 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // A placement saved by an earlier run: the window must come back with it.
  std::ofstream(data / ".window-state.json") << R"({"main":{"width":900,"height":650,"x":40,"y":30}})";
  const fs::path events = data / "events.log";
  setenv("VESK_EVENT_LOG", events.c_str(), 1);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  const int port = free_port();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string port_arg = "--port=" + std::to_string(port);
  char* driver_argv[] = {const_cast<char*>("WebKitWebDriver"), port_arg.data(), nullptr};
  pid_t driver = 0;
  if (posix_spawnp(&driver, "WebKitWebDriver", nullptr, nullptr, driver_argv, environ) != 0) {
    std::fprintf(stderr, "FAIL WebKitWebDriver would not start (Debian package webkit2gtk-driver)\n");
    return 1;
  }
  auto finish = [&](int code) {
    kill(driver, SIGTERM);
    int st = 0;
    waitpid(driver, &st, 0);
    std::error_code ec;
    fs::remove_all(data, ec);
    return code;
  };

  // The driver is another process: poll its status until it answers.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (http("GET", base + "/status").status != 200) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "FAIL WebKitWebDriver did not answer on %s\n", base.c_str());
      return finish(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  json caps = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", vesk}, {"args", {"--automation"}}}}}}}}};
  auto session = http("POST", base + "/session", caps.dump());
  if (session.status != 200) {
    std::fprintf(stderr, "FAIL no session: %s\n", session.body.dump().c_str());
    return finish(1);
  }
  const std::string s = base + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  check(session.body["value"]["capabilities"].value("browserName", "") == "Vesk", "the session drives Vesk");
  // The page's own waits give up at a minute; the driver's half a minute for a script is shorter.
  http("POST", s + "/timeouts", R"({"script":120000})");

  // Wait in the page for its own scripts to have run (the main page fills #app).
  auto loaded = http("POST", s + "/execute/async", json{{"script", R"JS(
    const done = arguments[arguments.length - 1];
    const start = Date.now();
    (function look() {
      const app = document.getElementById('app');
      if (document.readyState === 'complete' && app && app.children.length) {
        return done({ url: location.href, title: document.title, text: app.textContent,
                      transport: typeof window.__VESK_IPC__, distribution: window.__VESK_DISTRIBUTION__,
                      agent: navigator.userAgent, width: window.innerWidth, height: window.innerHeight });
      }
      if (Date.now() - start > 60000) return done({ url: location.href, error: 'the page did not start' });
      setTimeout(look, 20);
    })();)JS"}, {"args", json::array()}}.dump());
  const json page = loaded.body["value"];
  check(page.value("url", "") == "vesk://localhost/index.html", "the main window shows index.html: " + page.dump());
  check(page.value("title", "") == "Vesk", "the page's scripts ran (title Vesk)");
  check(page.value("transport", "") == "object", "the transport was injected before the page's scripts");
  check(page.value("distribution", "") == "direct", "the shell's page scripts ran before the page's");
  // The pages pick the shortcut they show by the user agent ("Windows" gives "Ctrl + Win").
  const std::string agent = page.value("agent", "");
  check(agent.find("(Windows NT 10.0; Win64; x64) AppleWebKit/") != std::string::npos,
        "the window presents the Windows user agent, so the pages show \"Ctrl + Win\": " + agent);
  check(page.value("width", 0) == 900 && page.value("height", 0) == 650,
        "the window came back at its saved size: " + page.dump());

  auto probed = http("POST", s + "/execute/async", json{{"script", kProbe}, {"args", json::array()}}.dump());
  const json out = probed.body["value"];
  if (out.contains("error")) check(false, "probe: " + out.dump());
  check(out.value("answer", "") == R"({"kind":"answer","id":900001,"ok":true,"value":"unsupported"})",
        "an invoke reached the dispatcher and its answer came back: " + out.value("answer", ""));
  check(out.value("refusal", "") == R"({"kind":"answer","id":900002,"ok":false,"error":"command no_such_command not found"})",
        "an unknown command is refused: " + out.value("refusal", ""));
  auto listening = json::parse(out.value("listening", "{}"), nullptr, false);
  check(listening.value("ok", false) && listening["value"].is_number_unsigned(), "the page listens: " + listening.dump());
  std::string want = R"({"kind":"callback","callback":900777,"payload":{"event":"vesk://smoke","id":)" +
                     (listening.contains("value") ? listening["value"].dump() : "?") + R"(,"payload":{"said":"hello"}}})";
  check(out.value("callback", "") == want, "the event reached the page's listener: " + out.value("callback", ""));

  // Bad messages through the real transport: each answered once, briefly, without what was
  // sent, and the program lives on. How soon is no verdict on a loaded machine: the time each
  // took is only reported.
  auto bad = http("POST", s + "/execute/async", json{{"script", kBadMessages}, {"args", json::array()}}.dump());
  const json rows = bad.body["value"];
  if (!rows.is_array()) check(false, "bad messages: " + bad.body.dump());
  for (const auto& row : rows.is_array() ? rows : json::array()) {
    const std::string answer = row.value("answer", "");
    auto a = json::parse(answer, nullptr, false);
    check(a.is_object() && a.value("ok", true) == row.value("ok", false) && answer.size() <= 200 &&
              answer.find("SECRET") == std::string::npos,
          "bad message answered (" + row.value("what", "") + ", " + std::to_string(row.value("ms", -1)) + " ms): " + answer);
  }

  // An event the back end emits reaches the page's listener: a second copy makes the first
  // emit vesk://second-copy.
  auto armed = http("POST", s + "/execute/async", json{{"script", kSecondCopyListen}, {"args", json::array()}}.dump());
  check(armed.body.value("value", json()) == "listening", "the page listens for vesk://second-copy: " + armed.body.dump());
  {
    char* second_argv[] = {const_cast<char*>(vesk.c_str()), nullptr};
    pid_t second = 0;
    posix_spawn(&second, vesk.c_str(), nullptr, nullptr, second_argv, environ);
    int st = -1;
    waitpid(second, &st, 0);
    check(WIFEXITED(st) && WEXITSTATUS(st) == 0, "a second copy handed over and ended with 0");
  }
  auto heard = http("POST", s + "/execute/async", json{{"script", kSecondCopyHeard}, {"args", json::array()}}.dump());
  const std::string second_copy = heard.body.value("value", "");
  check(second_copy.rfind(R"({"kind":"callback","callback":900888,"payload":{"event":"vesk://second-copy",)", 0) == 0 &&
            second_copy.find(R"("payload":""}})") != std::string::npos,
        "the back end's event reached the page's listener: " + second_copy);

  // The main page asks for the pill: a window titled "веск" that never takes the focus, kept
  // above, on every workspace and out of the task bar, whose own page reaches the commands.
  auto invoke = [&](int id, const std::string& cmd, const json& args) {
    return http("POST", s + "/execute/async", json{{"script", kInvoke}, {"args", json::array({id, cmd, args})}}.dump())
        .body["value"];
  };
  const std::string main_handle = http("GET", s + "/window").body.value("value", "");
  const json shown = invoke(930001, "pill_shown", json{{"on", true}});
  check(shown.value("answer", "") == R"({"kind":"answer","id":930001,"ok":true,"value":true})",
        "the main page's pill_shown built the pill: " + shown.dump());
  XWindowFacts pill;
  // Each wait below polls its state for a minute at most (1,200 looks 50 ms apart).
  for (int i = 0; i < 1200 && !(pill = x_window_titled("\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA")).found; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  check(pill.found, "a window titled \"веск\" exists");
  // The pointer rests where Xvfb put it, on its one 1280 x 800 monitor: the pill, 44 x 8 as
  // its page asks at rest, sits centred 14 pixels above the bottom.
  for (int i = 0; i < 1200 && !(pill.x == 618 && pill.y == 778 && pill.width == 44 && pill.height == 8); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pill = x_window_titled("\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA");
  }
  check(pill.x == 618 && pill.y == 778 && pill.width == 44 && pill.height == 8,
        "the pill sits at the bottom centre of the monitor: " + std::to_string(pill.x) + "," + std::to_string(pill.y) +
            " " + std::to_string(pill.width) + "x" + std::to_string(pill.height));
  check(!pill.takes_focus, "the pill does not take the keyboard focus");
  auto has_state = [&](const std::string& name) {
    return std::find(pill.states.begin(), pill.states.end(), name) != pill.states.end();
  };
  std::string states;
  for (const auto& st : pill.states) states += st + " ";
  check(has_state("_NET_WM_STATE_ABOVE") && has_state("_NET_WM_STATE_STICKY") && has_state("_NET_WM_STATE_SKIP_TASKBAR"),
        "the pill is kept above, on every workspace and out of the task bar: " + states);
  std::string pill_handle;
  for (int i = 0; i < 1200 && pill_handle.empty(); ++i) {
    const json handles = http("GET", s + "/window/handles").body["value"];
    for (const auto& h : handles.is_array() ? handles : json::array())
      if (h.is_string() && h.get<std::string>() != main_handle) pill_handle = h.get<std::string>();
    if (pill_handle.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  check(!pill_handle.empty(), "the driver sees the pill's window");
  if (!pill_handle.empty()) {
    http("POST", s + "/window", json{{"handle", pill_handle}}.dump());
    // The pill's page may still be loading, or its start may take over the transport's
    // receiver after the question was asked: such a try is made again.
    json fresh;
    for (int i = 0, unanswered = 0; i < 100 && unanswered < 6; ++i) {
      fresh = invoke(930002, "pill_fresh", json::object());
      const bool on_pill = fresh.value("url", "") == "vesk://localhost/pill.html";
      if (on_pill && !fresh.value("answer", "").empty()) break;
      if (on_pill) ++unanswered;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    check(fresh.value("url", "") == "vesk://localhost/pill.html" &&
              fresh.value("answer", "") == R"({"kind":"answer","id":930002,"ok":true,"value":null})",
          "the pill's page answers pill_fresh: " + fresh.dump());
    http("POST", s + "/window", json{{"handle", main_handle}}.dump());
  }

  auto picture = http("GET", s + "/screenshot");
  std::string png = picture.body.contains("value") && picture.body["value"].is_string()
                        ? unbase64(picture.body["value"].get<std::string>(), " \r\n")
                        : "";

  // A page from elsewhere in the window reaches no command, even through the raw handler.
  http("POST", s + "/url", json{{"url", "data:text/html,<title>outside</title>"}}.dump());
  auto outside = http("POST", s + "/execute/sync", json{{"script", R"JS(
    const m = JSON.stringify({ kind: 'invoke', id: 1, cmd: 'plugin:event|emit', args: { event: 'vesk://from-outside' } });
    window.webkit.messageHandlers.vesk.postMessage(m);
    return document.title;)JS"}, {"args", json::array()}}.dump());
  check(outside.body.value("value", json()) == "outside", "a page from elsewhere was loaded");
  http("POST", s + "/url", json{{"url", "vesk://localhost/index.html"}}.dump());
  // The page's own start may still take over the transport's receiver after the load: a try
  // whose answer went to the page's receiver is made again.
  json inside;
  for (int i = 0; i < 10; ++i) {
    inside = http("POST", s + "/execute/async", json{{"script", R"JS(
      const done = arguments[arguments.length - 1];
      const ipc = window.__VESK_IPC__;
      const page = ipc.receive;
      ipc.receive = (t) => { if (JSON.parse(t).id === 77) { ipc.receive = page; done(t); } else if (page) page(t); };
      ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 77, cmd: 'plugin:event|emit', args: { event: 'vesk://from-inside' } }));
      setTimeout(() => done(''), 5000);)JS"},
                                                   {"args", json::array()}}.dump()).body;
    if (inside.is_object() && inside.value("value", json()) != "") break;
  }
  check(inside.is_object() && inside.value("value", json()) == R"({"kind":"answer","id":77,"ok":true,"value":null})",
        "back on the embedded pages, the page reaches the commands again");
  std::ifstream log_in(events);
  std::string log((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
  // Messages are handled in order on the main thread: the outside one came first.
  check(log.find("vesk://from-inside") != std::string::npos && log.find("vesk://from-outside") == std::string::npos,
        "the outside page's message was dropped: " + log);

  check(png.size() > 8 && png.compare(1, 3, "PNG") == 0, "a screenshot of the window was taken");
  fs::create_directories(shot.parent_path());
  std::ofstream(shot, std::ios::binary) << png;
  std::fprintf(stderr, "     screenshot: %s (%zu bytes)\n", shot.c_str(), png.size());

  http("DELETE", s);
  return finish(vesk::smoke::failures() ? 1 : 0);
}
