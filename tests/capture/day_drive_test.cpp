// The all-day payloads as a page's message brings them through the real transport (the drive
// socket, which reads each line as the main window's page): a key the page wrote twice
// reaches the payload reader twice and is refused, before anything starts.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "capture/day_commands.h"
#include "capture/state.h"
#include "platform/shell/drive.h"
#include "platform/shell/headless.h"
#include "tests/capture/capture_app.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct PrivateFolder {
  fs::path path;
  PrivateFolder() {
    std::string pattern = (fs::temp_directory_path() / "vesk-day-drive-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~PrivateFolder() { fs::remove_all(path); }
};

int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The answers to `count` lines, by id, read while the main queue is pumped; the bound only
// catches a hang.
std::map<uint64_t, json> answers(shell::HeadlessBackend& host, int fd, size_t count) {
  std::map<uint64_t, json> out;
  std::string inbox;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    host.pump();
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    inbox.append(buf, size_t(n));
    for (size_t end; (end = inbox.find('\n')) != std::string::npos;) {
      json answer = json::parse(inbox.substr(0, end), nullptr, false);
      inbox.erase(0, end + 1);
      if (answer.is_object() && answer.contains("id")) out[answer["id"].get<uint64_t>()] = answer;
    }
  }
  return out;
}

TEST(DayPayloadsThroughTheDrive, AKeyWrittenTwiceIsRefusedAndNothingStarts) {
  testing::CaptureApp f;
  f.add_devices();
  ASSERT_TRUE(f.app->add_permission_set({"day-commands", {"main"}, {{"capture:default"}}}));
  auto& host = static_cast<shell::HeadlessBackend&>(f.app->backend());
  PrivateFolder folder;
  auto drive = shell::DriveSocket::open(*f.app, folder.path / "drive.sock");
  ASSERT_TRUE(drive) << drive.error();
  const int fd = connect_to(folder.path / "drive.sock");
  ASSERT_GE(fd, 0);

  auto invoke = [](int id, const std::string& command, const std::string& args) {
    return R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":"plugin:capture|)" + command +
           R"(","args":)" + args + "}\n";
  };
  const std::string deep = std::string(509, '[') + std::string(509, ']');
  const std::string lines = invoke(1, "start_all_day", R"({"payload":{"limitSec":60,"limitSec":120}})") +
                            invoke(2, "start_all_day", R"({"payload":)" + deep + "}") +
                            invoke(3, "stop_all_day", R"({"payload":{"keepHeld":true,"keepHeld":false}})") +
                            invoke(4, "stop_all_day", R"({"payload":{"keepHeld":true}})");
  ASSERT_EQ(::send(fd, lines.data(), lines.size(), MSG_NOSIGNAL), ssize_t(lines.size()));
  auto got = answers(host, fd, 4);
  ::close(fd);
  ASSERT_EQ(got.size(), 4u);

  auto refusal = [](const json& a) { return a.value("ok", true) ? "(ok) " + a.dump() : a.value("error", ""); };
  EXPECT_EQ(refusal(got[1]), "invalid args `payload` for command `start_all_day`: duplicate field `limitSec`");
  EXPECT_EQ(refusal(got[2]), "invalid args `payload` for command `start_all_day`: the arguments are nested too deeply");
  EXPECT_EQ(refusal(got[3]), "invalid args `payload` for command `stop_all_day`: duplicate field `keepHeld`");
  // Written once, the same payload is read and the command runs.
  EXPECT_EQ(got[4].value("ok", false), true) << got[4].dump();
  EXPECT_EQ(got[4]["value"].value("running", true), false) << got[4].dump();

  // No day started: no capture runs and the recordings folder was never made.
  {
    auto running = f.app->state<CaptureState>().running.lock();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE((*running)->has_value());
  }
  EXPECT_FALSE(fs::exists(f.recordings() / "allday"));
  (*drive)->stop();
}

}  // namespace
}  // namespace vesk::capture
