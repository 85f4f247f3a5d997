// What the drive's tests share on every system: a host with window `main` whose commands
// answer what they were handed, a place for drives that only this user reaches, and a tool's
// end of a drive. Each system's rig (posix_drive_rig.cpp, windows_drive_rig.cpp) gives the
// last two.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/shell/headless.h"
#include "platform/shell/shell.h"

namespace vesk::shell::testing {

// The headless host with window `main`. "whoami" answers the calling window, "echo" the
// argument text as it was handed over, and "later" keeps its responder in `kept` unanswered.
struct DriveHost {
  HeadlessBackend* host = nullptr;
  std::unique_ptr<App> app;
  std::vector<Responder> kept;
  DriveHost() {
    auto backend = std::make_unique<HeadlessBackend>();
    host = backend.get();
    Builder b(std::move(backend));
    b.on_command([this](App&, const std::string& name, const std::string& args, const std::string& window, Responder r) {
      if (name == "echo") {
        r(Answer::json(json(args).dump()));
      } else if (name == "whoami") {
        r(Answer::json(json(window).dump()));
      } else if (name == "later") {
        kept.push_back(std::move(r));
      } else {
        return false;
      }
      return true;
    });
    BuildContext ctx;
    ctx.windows.push_back({.label = "main", .url = "index.html"});
    app = std::move(b.build(ctx).value());
    host->start([this] { (void)app->create_window(app->context().windows[0]); });
    host->pump();
  }
};

// Where a test's drives live: a folder only this user can enter here, a pipe name of this
// run's own on Windows. Each name gives its own address.
class DrivePlace {
 public:
  DrivePlace();
  ~DrivePlace();
  DrivePlace(const DrivePlace&) = delete;
  DrivePlace& operator=(const DrivePlace&) = delete;
  std::filesystem::path address(const std::string& name) const;
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// A tool's end of a drive.
class DriveClient {
 public:
  // Connects to the drive at `address`; null when none answers there.
  static std::unique_ptr<DriveClient> connect(const std::filesystem::path& address);
  virtual ~DriveClient() = default;
  // Sends all of `text`; false when the drive did not take it.
  virtual bool send(std::string_view text) = 0;
  // What came within about `ms` milliseconds, maybe nothing; nullopt once the drive has
  // closed its end and everything sent before was read.
  virtual std::optional<std::string> receive(int ms) = 0;
};

// Reads lines while pumping the host's main queue, until `count` lines came, the drive closed
// (`closed` is set), or a minute passed.
inline std::vector<std::string> read_lines(DriveHost& h, DriveClient& client, size_t count, bool* closed = nullptr) {
  std::vector<std::string> lines;
  std::string inbox;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    h.host->pump();
    auto got = client.receive(10);
    if (!got) {
      if (closed) *closed = true;
      break;
    }
    inbox += *got;
    for (size_t end; (end = inbox.find('\n')) != std::string::npos;) {
      lines.push_back(inbox.substr(0, end));
      inbox.erase(0, end + 1);
    }
  }
  return lines;
}

}  // namespace vesk::shell::testing
