/*
 * Builds the shell's plugins as Plugin values whose callbacks do the work once the App calls them.
 * Setup steps register slots as extensions of the App, through which the program reaches the
 * opener, the panels and the window placement; the single-instance setup instead looks for a
 * running copy. Opener calls start in the page script, pass the App's permission check and end at
 * the system's opener. Placement goes through one WindowStateSlot, which writes a JSON file on
 * save and reads it back around each window's creation.
 */
#include "platform/shell/plugins.h"

#include <fstream>
#include <optional>

#include "common/file.h"
#include "common/json.h"
#include "common/runtime.h"
#include "platform/shell/core_commands.h"
#include "platform/shell/sim_open_panel.h"
#include "platform/shell/sim_save_panel.h"

namespace vesk::shell {

// `objects` is captured by reference and must outlive the plugin's setup step; the names and the
// callback are moved in.
Plugin single_instance_plugin(platform::NamedObjects& objects, std::string window_class, std::string window_name,
                              std::function<void(App&, platform::SecondCopyStart)> on_second_copy) {
  Plugin p;
  p.name = "single-instance";
  p.setup = [&objects, cls = std::move(window_class), name = std::move(window_name),
             on_second_copy = std::move(on_second_copy)](App& app) -> Status {
    // The search comes before the creation: a later copy returns from here and never makes a
    // window of its own. Setup still reports success, because ending is asked for through
    // request_exit.
    if (objects.find_window(cls, name)) {
      // A first copy runs: hand it this start and end here.
      platform::SecondCopyStart start{app.context().args, app.context().cwd};
      (void)objects.send_start(cls, name, start);
      app.request_exit(0);
      return {};
    }
    // The window's callback keeps this plain pointer, so the App must outlive the window.
    App* a = &app;
    return objects.create_window(cls, name, [a, on_second_copy](platform::SecondCopyStart start) {
      // The start is passed on through run_on_main, so on_second_copy does not run inside the
      // window's own callback. The lambda is mutable so that the start can be moved out of it.
      a->run_on_main([a, on_second_copy, start = std::move(start)]() mutable { on_second_copy(*a, std::move(start)); });
    });
  };
  return p;
}

// Listens in the capture phase, ahead of handlers on the elements below the document. Relative
// links are resolved first, and the schemes carry their colon as URL.protocol does. A
// "javascript:" link, or a plain click on a link without "_blank", is left to the page.
const char* const kOpenerPageScript = R"JS((function () {
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', function (e) {
    var a = e.target && e.target.closest ? e.target.closest('a[href]') : null;
    if (!a || e.defaultPrevented || e.button !== 0) return;
    var url;
    try { url = new URL(a.href, window.location.href); } catch (_) { return; }
    if (schemes.indexOf(url.protocol) < 0) return;
    var newWindow = a.target === '_blank' && !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey;
    if (!newWindow && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    if (window.__VESK_INTERNALS__ && window.__VESK_INTERNALS__.invoke)
      window.__VESK_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href });
  }, true);
})();)JS";

Plugin opener_plugin(std::shared_ptr<platform::Opener> opener) {
  Plugin p;
  p.name = "opener";
  p.page_script = kOpenerPageScript;
  // With an empty prefix the identifiers start with the plugin's name, as in "opener:default". The
  // four address patterns come with that default; "open_path" lies outside it.
  p.permissions = {"", {"open_url", "reveal_item_in_dir"}, {"open_path"}, {"mailto:*", "tel:*", "http://*", "https://*"}};
  p.setup = [opener](App& app) -> Status {
    app.add_extension(std::make_shared<OpenerSlot>(OpenerSlot{opener}));
    return {};
  };
  p.commands = [opener](App& app, const std::string& command, const std::string& args_json, const std::string& window,
                        Responder respond) -> bool {
    if (command == "reveal_item_in_dir") {
      // This shell opens addresses only; it shows no files in a folder window.
      respond(Answer::error(not_available_text(command_key("opener", command))));
      return true;
    }
    // False means the command was not handled and respond was not called, as for "open_path";
    // every true below comes with an answer, at once or later.
    if (command != "open_url") return false;
    const std::string key = "plugin:opener|open_url";
    // Parsing without exceptions gives a discarded value for malformed text, which fails the same
    // object test as an array or a number would.
    auto args = json::parse(args_json, nullptr, false);
    if (!args.is_object()) {
      respond(Answer::error(bad_argument_text(key, "url", "the arguments are not a JSON object")));
      return true;
    }
    auto url = args.find("url");
    if (url == args.end() || !url->is_string()) {
      respond(Answer::error(bad_argument_text(key, "url", "a text is required")));
      return true;
    }
    // Every open is checked against the allow lists the window's grants carry.
    if (!app.url_permitted(window, "opener", "open_url", url->get<std::string>())) {
      respond(Answer::error("the opener may not open this address from window \"" + window + "\""));
      return true;
    }
    if (!opener) {
      respond(Answer::error("there is no opener on this host"));
      return true;
    }
    // The system's opener waits for its handler to start: not on the thread that delivers calls.
    auto open = [opener, address = url->get<std::string>(), respond] {
      auto opened = opener->open(address);
      respond(opened ? Answer::json("null") : Answer::error("the address could not be opened"));
    };
    // Without a Runtime there is no pool to post to, so the address is opened here and the caller
    // waits for it.
    if (app.has_state<Runtime>())
      asio::post(app.state<Runtime>().blocking_io(), std::move(open));
    else
      open();
    return true;
  };
  return p;
}

Plugin file_dialog_plugin(std::shared_ptr<OpenPanel> panel, std::shared_ptr<SavePanel> save) {
  Plugin p;
  p.name = "dialog";
  p.permissions.defaults = {"open", "save", "message", "ask", "confirm"};
  // Filled in before setup captures them, so the slots never hold a null panel.
  if (!panel) panel = std::make_shared<SimOpenPanel>();
  if (!save) save = std::make_shared<SimSavePanel>();
  p.setup = [panel, save](App& app) -> Status {
    app.add_extension(std::make_shared<OpenPanelSlot>(OpenPanelSlot{panel}));
    app.add_extension(std::make_shared<SavePanelSlot>(SavePanelSlot{save}));
    return {};
  };
  return p;
}

// What is written follows the `flags` argument, not flags_: 7 keeps size, position and maximized.
// The lock is held throughout, so two saves cannot write the same temporary file at once.
Status WindowStateSlot::save(App& app, uint32_t flags) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!failure_.empty()) return fail(failure_);
  if (file_.empty()) return fail("no file to keep the placement in");
  // Starts empty and replaces the whole file, so a window that is not among the App's labels now,
  // or is not admitted, has no record afterwards.
  ordered_json all = ordered_json::object();
  for (auto& label : app.window_labels()) {
    if (!filter_(label)) continue;
    auto w = app.window(label);
    // The window may have closed since the labels were listed.
    if (!w) continue;
    ordered_json one = ordered_json::object();
    // Flag bits: 1 size, 2 position, 4 maximized, 8 visible, 16 decorations, 32 fullscreen.
    if (flags & 1)
      if (auto s = w->outer_size()) one["width"] = s->width, one["height"] = s->height;
    // A value that cannot be read is left out, and restoring then leaves that setting alone.
    if (flags & 2)
      if (auto pos = w->outer_position()) one["x"] = pos->x, one["y"] = pos->y;
    if (flags & 4)
      if (auto m = w->is_maximized()) one["maximized"] = *m;
    if (flags & 8)
      if (auto v = w->is_visible()) one["visible"] = *v;
    if (flags & 32)
      if (auto f = w->is_fullscreen()) one["fullscreen"] = *f;
    all[label] = one;
  }
  // The error is not looked at here: if the folder is still missing, creating the file below fails
  // and reports it.
  std::error_code ec;
  if (!file_.parent_path().empty()) std::filesystem::create_directories(file_.parent_path(), ec);
  // Beside the target, "state.json.tmp" for "state.json", so that a write that fails leaves the
  // earlier file as it was.
  auto tmp = file_;
  tmp += ".tmp";
  {
    // Where the user's windows are is theirs alone: the file is made private before it is
    // written.
    auto file = File::create(tmp, CreateMode::truncate);
    if (!file) return fail("cannot write " + path_text(tmp) + ": " + file.failure().message);
    // The file is closed before the result is tested, so it is no longer open on either path, nor
    // when it is moved.
    auto written = file->write_all(std::string_view(all.dump()));
    (void)file->close();
    if (!written) return fail("cannot write " + path_text(tmp) + ": " + written.failure().message);
  }
  if (auto moved = rename_over(tmp, file_); !moved)
    return fail("cannot move " + path_text(tmp) + " to " + path_text(file_) + ": " + moved.failure().message);
  ++saves_;
  return {};
}

namespace {

// The saved record of one window, read field by field: the file may have been edited.
std::optional<json> saved_record(const std::filesystem::path& file, const std::string& label) {
  // No file name, no file, malformed JSON and a missing label all give the same empty result,
  // which callers take as nothing saved.
  if (file.empty()) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  auto all = json::parse(in, nullptr, false);
  if (!all.is_object()) return std::nullopt;
  auto it = all.find(label);
  if (it == all.end() || !it->is_object()) return std::nullopt;
  return *it;
}

// Takes integers only, so 800.5 or "800" counts as absent. `highest` must not be negative, because
// it is cast to unsigned below.
std::optional<int64_t> whole(const json& record, const char* key, int64_t lowest, int64_t highest) {
  auto it = record.find(key);
  if (it == record.end() || !(it->is_number_integer() || it->is_number_unsigned())) return std::nullopt;
  // Checked before the conversion to signed: 18446744073709551615 would turn into -1, which is a
  // valid x.
  if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(highest)) return std::nullopt;
  int64_t v = it->get<int64_t>();
  if (v < lowest || v > highest) return std::nullopt;
  return v;
}

// Absent, or anything but a JSON true, counts as false.
bool flag(const json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

constexpr int64_t kLargest = 100'000;  // no screen is wider; a larger number is not a placement

}  // namespace

void WindowStateSlot::restore(WindowConfig& config) const {
  if (!filter_(config.label)) return;
  std::lock_guard<std::mutex> l(mutex_);
  auto record = saved_record(file_, config.label);
  if (!record) return;
  if (flags_ & 1) {
    // Both or neither: a record with a width of 1200 and no height leaves the configured size as
    // it is.
    auto w = whole(*record, "width", 1, kLargest), h = whole(*record, "height", 1, kLargest);
    if (w && h) config.width = double(*w), config.height = double(*h);
  }
  if (flags_ & 2) {
    // Negative values are accepted, since a screen left of or above the main one has them.
    // Centering is switched off so that it does not compete with the saved position.
    auto x = whole(*record, "x", -kLargest, kLargest), y = whole(*record, "y", -kLargest, kLargest);
    if (x && y) config.x = double(*x), config.y = double(*y), config.center = false;
  }
}

void WindowStateSlot::restore_state(Window& window) const {
  if (!filter_(window.label())) return;
  bool maximized = false, fullscreen = false;
  {
    // The lock covers only the reading. The window is changed after its release, so whatever that
    // sets off can call this slot again without a deadlock.
    std::lock_guard<std::mutex> l(mutex_);
    auto record = saved_record(file_, window.label());
    if (!record) return;
    maximized = (flags_ & 4) && flag(*record, "maximized");
    fullscreen = (flags_ & 32) && flag(*record, "fullscreen");
  }
  if (maximized) (void)window.maximize();
  if (fullscreen) (void)window.set_fullscreen(true);
}

void WindowStateSlot::set_failure(std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  // save() tests this before it touches the file, so a failure set here leaves the saved placement
  // unchanged.
  failure_ = std::move(text);
}

size_t WindowStateSlot::saves() const {
  // Counts only saves that reached the final move; the lock is needed because save() changes the
  // count under it.
  std::lock_guard<std::mutex> l(mutex_);
  return saves_;
}

Plugin window_state_plugin(uint32_t flags, std::function<bool(const std::string&)> filter,
                           std::filesystem::path file) {
  Plugin p;
  p.name = "window-state";
  p.permissions.defaults = {"save_window_state", "restore_state", "filename"};
  // Shared by the setup step and both hooks, so the extension the program reaches and the
  // restoring use the same file, flags and lock.
  auto slot = std::make_shared<WindowStateSlot>(flags, std::move(filter), std::move(file));
  p.setup = [slot](App& app) -> Status {
    app.add_extension(slot);
    return {};
  };
  p.before_window = [slot](App&, WindowConfig& config) { slot->restore(config); };
  p.after_window = [slot](App&, Window& window) { slot->restore_state(window); };
  return p;
}

}  // namespace vesk::shell
