#include "platform/shell/plugins.h"

#include <fstream>

#include "common/json.h"

namespace vesk::shell {

Plugin single_instance_plugin(platform::NamedObjects& objects, std::string window_class, std::string window_name,
                              std::function<void(App&, platform::SecondCopyStart)> on_second_copy) {
  Plugin p;
  p.name = "single-instance";
  p.setup = [&objects, cls = std::move(window_class), name = std::move(window_name),
             on_second_copy = std::move(on_second_copy)](App& app) -> Status {
    if (objects.find_window(cls, name)) {
      // A first copy runs: hand it this start and end here.
      platform::SecondCopyStart start{app.context().args, app.context().cwd};
      (void)objects.send_start(cls, name, start);
      app.request_exit(0);
      return {};
    }
    App* a = &app;
    return objects.create_window(cls, name, [a, on_second_copy](platform::SecondCopyStart start) {
      a->run_on_main([a, on_second_copy, start = std::move(start)]() mutable { on_second_copy(*a, std::move(start)); });
    });
  };
  return p;
}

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
  p.setup = [opener](App& app) -> Status {
    app.add_extension(std::make_shared<OpenerSlot>(OpenerSlot{opener}));
    return {};
  };
  return p;
}

Plugin updater_plugin() {
  Plugin p;
  p.name = "updater";
  p.default_commands = {"check", "download", "install", "download_and_install"};
  return p;
}

Plugin file_dialog_plugin() {
  Plugin p;
  p.name = "dialog";
  p.default_commands = {"open", "save", "message", "ask", "confirm"};
  return p;
}

Status WindowStateSlot::save(App& app, uint32_t flags) {
  std::lock_guard<std::mutex> l(mutex_);
  if (!failure_.empty()) return fail(failure_);
  if (file_.empty()) return fail("no file to keep the placement in");
  ordered_json all = ordered_json::object();
  for (auto& label : app.window_labels()) {
    if (!filter_(label)) continue;
    auto w = app.window(label);
    if (!w) continue;
    ordered_json one = ordered_json::object();
    // Flag bits: 1 size, 2 position, 4 maximized, 8 visible, 16 decorations, 32 fullscreen.
    if (flags & 1)
      if (auto s = w->outer_size()) one["width"] = s->width, one["height"] = s->height;
    if (flags & 2)
      if (auto pos = w->outer_position()) one["x"] = pos->x, one["y"] = pos->y;
    if (flags & 8)
      if (auto v = w->is_visible()) one["visible"] = *v;
    all[label] = one;
  }
  std::error_code ec;
  if (!file_.parent_path().empty()) std::filesystem::create_directories(file_.parent_path(), ec);
  auto tmp = file_;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << all.dump();
    out.flush();
    if (!out) return fail("cannot write " + tmp.string());
  }
  std::filesystem::rename(tmp, file_, ec);
  if (ec) return fail("cannot move " + tmp.string() + " to " + file_.string() + ": " + ec.message());
  ++saves_;
  return {};
}

void WindowStateSlot::set_failure(std::string text) {
  std::lock_guard<std::mutex> l(mutex_);
  failure_ = std::move(text);
}

size_t WindowStateSlot::saves() const {
  std::lock_guard<std::mutex> l(mutex_);
  return saves_;
}

Plugin window_state_plugin(uint32_t flags, std::function<bool(const std::string&)> filter,
                           std::filesystem::path file) {
  Plugin p;
  p.name = "window-state";
  p.setup = [flags, filter = std::move(filter), file = std::move(file)](App& app) -> Status {
    app.add_extension(std::make_shared<WindowStateSlot>(flags, filter, file));
    return {};
  };
  return p;
}

}  // namespace vesk::shell
