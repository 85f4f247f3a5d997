#include "src/app/shell_commands.h"

#include "capture/recording_checks.h"
#include "capture/mic_test.h"
#include "capture/ports.h"
#include "platform/shell/plugins.h"
#include "platform/system/registry.h"
#include "src/windows/permission_helper.h"
#include "src/app/context.h"
#include "src/app/main_window.h"
#include "src/app/tray.h"
#include "src/app/permissions_screen.h"

namespace vesk::app {
namespace {

constexpr const char* kUnsupported = "unsupported";
constexpr uint32_t kMicCheckMs = 1000;

auto text_arg(const char* key) {
  return [key](const Call& c) -> Result<std::string> { return c.args.text(key); };
}

std::optional<std::string> program_path(shell::App& app) {
  std::string path = app.executable().string();
  if (path.empty()) return std::nullopt;
  return path;
}

Runtime& runtime(shell::App& app) { return app.state<Runtime>(); }

// tray_words' `words`: the six labels, read by the tray's own reader.
Result<TrayWords> words_arg(const Call& c) {
  auto value = c.args.find("words");
  if (!value) return std::move(value).take_error();
  if (!*value) return c.args.rejected("words", "missing");
  return read_tray_words(c.args.command(), **value);
}

// permissions_open: only "mic" and "sound" open a page; a failed opener is dropped.
Task<Reply> open_settings(Call& call, std::string key) {
  auto page = settings_page(key);
  if (!page) co_return ordered_json(nullptr);
  auto* slot = call.app.extension<shell::OpenerSlot>();
  if (!slot || !slot->opener) co_return ordered_json(nullptr);
  std::shared_ptr<platform::Opener> opener = slot->opener;
  // The system's opener waits for its handler to start; that wait belongs on the blocking pool.
  auto job = [opener, url = *page] { return opener->open(url).ok(); };
  bool opened = co_await runtime(call.app).blocking(std::move(job));
  if (!opened) co_return ordered_json(nullptr);
  windows::replace_permission_helper(call.app, key);
  co_return ordered_json("settings");
}

// permissions_mic_check: a running recording holds the microphone, so then only the switches
// are read; otherwise the listening test runs on the blocking pool, where its second of
// polling holds no task thread.
Task<Reply> mic_check(Call& call, NoArgs) {
  const auto path = program_path(call.app);
  const capture::CapturePorts ports = call.app.state<capture::CapturePorts>();
  const platform::Registry& registry = ports.registry ? *ports.registry : system_registry(call.app);
  if (capture::is_recording(call.app))
    co_return mic_check_answer(microphone_consent(registry, path), std::nullopt);
  auto job = [ports, path] { return capture::listen_to_microphone(ports, path, kMicCheckMs); };
  std::optional<capture::MicTest> test;
  try {
    test = co_await runtime(call.app).blocking(std::move(job));
  } catch (...) {
    // The blocking task ended without a result: the check has nothing to say.
  }
  if (!test) co_return ordered_json(nullptr);
  co_return mic_check_answer(test->consent, MicHeard{test->found, test->muted, test->opened, test->heard});
}

Task<Reply> probe(Call& call, std::string url) {
  ProbeSettings settings = probe_settings(call.app);
  auto job = [url = std::move(url), settings = std::move(settings)] { return update_probe(url, settings); };
  std::string said = co_await runtime(call.app).blocking(std::move(job));
  co_return ordered_json(std::move(said));
}

}  // namespace

const platform::Registry& system_registry(shell::App& app) {
  if (app.has_state<SystemRegistry>() && app.state<SystemRegistry>().registry)
    return *app.state<SystemRegistry>().registry;
  static const std::unique_ptr<platform::Registry> system = platform::make_system_registry();
  return *system;
}

ProbeSettings probe_settings(shell::App& app) {
  if (app.has_state<ProbeSettings>()) return app.state<ProbeSettings>();
  ProbeSettings s;
  const std::string host = app.has_state<AppContext>() ? app.state<AppContext>().update_host : "";
  // "https:///updates/" would still reach a host named "updates": without a host there is no feed.
  if (!host.empty()) s.base = update_feed_base(host);
  return s;
}

std::vector<Command> shell_commands() {
  std::vector<Command> rows;
  rows.push_back(at_once("autostart_status", no_args, [](Call&, NoArgs) -> Reply { return ordered_json(kUnsupported); }));
  rows.push_back(at_once(
      "set_autostart", [](const Call& c) { return c.args.flag("on"); },
      [](Call&, bool) -> Reply { return fail(kUnsupported); }));
  rows.push_back(at_once("show_window", no_args, [](Call& c, NoArgs) -> Reply {
    show_main_window(c.app);
    return ordered_json(nullptr);
  }));
  rows.push_back(at_once("tray_words", words_arg, [](Call& c, TrayWords words) -> Reply {
    VESK_TRY(relabel_tray(c.app, words));
    return ordered_json(nullptr);
  }));
  rows.push_back(task("update_probe", text_arg("url"), probe));
  rows.push_back(at_once("opens_scheme", text_arg("scheme"), [](Call& c, std::string scheme) -> Reply {
    auto registered = opens_scheme(system_registry(c.app), scheme);
    return registered ? ordered_json(*registered) : ordered_json(nullptr);
  }));
  rows.push_back(at_once("permissions_mic_switch", no_args, [](Call& c, NoArgs) -> Reply {
    auto word = consent_switch(microphone_consent(system_registry(c.app), program_path(c.app)));
    return word ? ordered_json(*word) : ordered_json(nullptr);
  }));
  rows.push_back(task("permissions_mic_check", no_args, mic_check));
  rows.push_back(task("permissions_fix", text_arg("key"), [](Call&, std::string) -> Task<Reply> {
    co_return ordered_json("failed");
  }));
  rows.push_back(task("permissions_open", text_arg("key"), open_settings));
  rows.push_back(task("permissions_read", no_args, [](Call&, NoArgs) -> Task<Reply> { co_return ordered_json(nullptr); }));
  return rows;
}

}  // namespace vesk::app
