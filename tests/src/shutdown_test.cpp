// The orderly end of a run: whichever road quits it, the application is destroyed after its
// loop, so what its state still holds in memory (a recording's buffered tail) reaches disk.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "capture/buffered_file.h"
#include "src/app/quit_signals.h"
#include "tests/src/headless_start.h"

namespace vesk::app {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ShutdownRun {
  FakeClock clock;
  testing::PrivateDataDir data{"vesk-shutdown"};
  std::filesystem::path recording = data.path / "meeting.ogg";
  size_t bytes_before_quit = 1;
  bool restarted = false;
  std::string on_disk_at_restart;
  QuitSignals signals;

  // A start whose loop, once up, is quit by `quit` on the main thread.
  int run_quitting_by(std::function<void(shell::App&)> quit) {
    StartDeps deps = testing::headless_start_deps(clock);
    deps.before_start = catch_quit_signals;
    deps.restart = [this](const std::filesystem::path&, const std::vector<std::string>&) {
      restarted = true;
      on_disk_at_restart = read_all(recording);
    };
    deps.before_loop = [this, quit](shell::App& app) {
      // A recording's file with fewer bytes than one buffer's worth: none has reached disk.
      auto sink = capture::create_new_file(recording);
      ASSERT_TRUE(sink) << sink.error();
      auto file = std::make_shared<capture::BufferedFile>(std::move(*sink));
      const std::string tail = "OggS the last page of the meeting";
      ASSERT_TRUE(file->write({reinterpret_cast<const uint8_t*>(tail.data()), tail.size()}));
      bytes_before_quit = std::filesystem::file_size(recording);
      app.manage(file);
      ASSERT_TRUE(signals.watch(app));
      app.run_on_main([&app, quit] { quit(app); });
    };
    deps.after_loop = [this](shell::App&) { signals.stop(); };
    return run(deps);
  }
};

TEST(Shutdown, EitherQuitRoadWritesWhatABufferedFileStillHolds) {
  struct Road {
    const char* name;
    std::function<void(shell::App&)> quit;
  };
  const Road roads[] = {
      {"the tray's quit", [](shell::App& app) { app.menu_event("quit"); }},
      {"SIGTERM", [](shell::App&) { ASSERT_EQ(::kill(::getpid(), SIGTERM), 0); }},
  };
  for (const auto& road : roads) {
    ShutdownRun r;
    EXPECT_EQ(r.run_quitting_by(road.quit), 0) << road.name;
    EXPECT_EQ(r.bytes_before_quit, 0u) << road.name;
    EXPECT_EQ(read_all(r.recording), "OggS the last page of the meeting") << road.name;
    EXPECT_FALSE(r.restarted) << road.name;
  }
}

TEST(Shutdown, ARestartAlsoWritesTheTailBeforeTheNewStart) {
  ShutdownRun r;
  EXPECT_EQ(r.run_quitting_by([](shell::App& app) { app.request_restart(); }), 0);
  EXPECT_TRUE(r.restarted);
  EXPECT_EQ(r.on_disk_at_restart, "OggS the last page of the meeting");
}

}  // namespace
}  // namespace vesk::app
