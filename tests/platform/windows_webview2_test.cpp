// The WebView2 host's bridge end to end: a page served from the loopback origin calls an
// application command through the injected transport, reads the answer and calls again with
// what it read. It needs the Microsoft Edge WebView2 runtime, which Windows 10 and 11 ship and
// Wine has not: there the host refuses with its one line, and the test is skipped with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "platform/shell/desktop.h"
#include "platform/shell/shell.h"
#include "platform/shell/webview2/webview2.h"
#include "tests/system_kit.h"

namespace vesk::shell {
namespace {

using namespace std::chrono_literals;

// The page: one call, then a second that carries the first's answer back, whatever it was.
constexpr char kBridgePage[] = R"(<!doctype html><meta charset="utf-8"><title>bridge</title>
<script>
const ipc = window.__VESK_IPC__;
ipc.receive = (text) => {
  const m = JSON.parse(text);
  if (m.kind === 'answer' && m.id === 1)
    ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 2, cmd: 'heard',
                                     args: { origin: location.origin, answer: m } }));
};
ipc.postMessage(JSON.stringify({ kind: 'invoke', id: 1, cmd: 'echo', args: { word: 'grüß dich' } }));
</script>)";

TEST(WebView2Bridge, APageOnTheLoopbackOriginCallsACommandAndReadsItsAnswer) {
  const std::filesystem::path data = testing::make_temp_folder("vesk-webview2-");
  ASSERT_FALSE(data.empty());
  DesktopOptions options;
  options.serve = [](const std::string& path) -> Result<PageAsset> {
    if (path != "bridge.html" && path != "/bridge.html") return fail("no such page");
    const std::string page = kBridgePage;
    return PageAsset{std::vector<uint8_t>(page.begin(), page.end()), "text/html; charset=utf-8"};
  };
  options.data_dir = data;
  auto host = open_webview2_host(std::move(options));
  if (!host) GTEST_SKIP() << host.error();

  std::string heard;
  Builder builder(std::move(host->backend));
  builder.on_command([&heard](App& app, const std::string& name, const std::string& args, const std::string&,
                              Responder respond) {
    if (name == "echo") {
      respond(Answer::json(args));
      return true;
    }
    if (name != "heard") return false;
    heard = args;
    respond(Answer::json("null"));
    app.request_exit(0);
    return true;
  });
  BuildContext context;
  context.windows = {{.label = "main", .url = "bridge.html", .title = "bridge"}};
  auto built = builder.build(std::move(context));
  ASSERT_TRUE(built) << built.error();
  auto& app = **built;
  for (const auto& w : app.context().windows) ASSERT_TRUE(app.create_window(w));
  // Only a hang ends the run otherwise.
  SystemClock clock;
  ASSERT_TRUE(app.run_after("bridge-hang", clock, Nanos(120s),
                            [&app] { app.request_exit(2); }));
  EXPECT_EQ(app.run(), 0) << "the page never called back";
  const auto report = nlohmann::json::parse(heard, nullptr, false);
  ASSERT_TRUE(report.is_object()) << heard;
  EXPECT_EQ(report.value("origin", ""), "http://" + app.page_origin()) << heard;
  EXPECT_EQ(report["answer"], nlohmann::json::parse(R"({"kind":"answer","id":1,"ok":true,"value":{"word":"grüß dich"}})"))
      << heard;
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}

}  // namespace
}  // namespace vesk::shell
