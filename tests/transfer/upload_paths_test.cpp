// Which files the three upload commands send, called through the command bridge as the page
// calls them: a recording in the data folder, a file the user chose in the open panel (also
// after the program started again) — and nothing else, whatever path the page names, without
// a byte of it reaching the server and without a pipe holding the call.
#include <gtest/gtest.h>

#include "tests/file_modes.h"
#include "tests/system_kit.h"
#include "tests/transfer/peak_memory.h"
#include "tests/transfer/links.h"
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/data_dir.h"
#include "platform/shell/sim_open_panel.h"
#include "tests/peers/account_server.h"
#include "tests/src/command_shell.h"
#include "transfer/sendable.h"
#include "transfer/transfers.h"

namespace vesk::transfer {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using app::testing::CommandShell;
using app::testing::said;
using peers::FakeAccountServer;
using shell::SimOpenPanel;

constexpr const char* kRec = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kAtt = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

using testing::peak_memory;

void write(const fs::path& path, size_t bytes, char fill) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string block(65536, fill);
  for (size_t left = bytes; left > 0;) {
    const size_t n = std::min(left, block.size());
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

struct UploadPaths : ::testing::Test {
  FakeAccountServer server;
  fs::path scratch = fs::temp_directory_path() / ("vesk-upload-paths-" + std::to_string(::getpid()));
  fs::path data = scratch / "data";
  fs::path outside = scratch / "elsewhere" / "secret.ogg";
  std::shared_ptr<SimOpenPanel> panel = std::make_shared<SimOpenPanel>();
  std::unique_ptr<CommandShell> shell;

  UploadPaths() {
    fs::remove_all(scratch);
    fs::create_directories(data / "recordings");
    fs::permissions(data, fs::perms::owner_all);
    testing::set_env(kDataDirVariable, data);
    write(outside, 6000, 's');
    start();
  }
  ~UploadPaths() override {
    shell.reset();
    testing::unset_env(kDataDirVariable);
    fs::remove_all(scratch);
  }
  // The program (re)started on the same data folder.
  void start() {
    shell.reset();
    shell = std::make_unique<CommandShell>(CommandShell::Options{.executable = {}, .workers = 2, .open_panel = panel});
    shell->app->state<Transfers>().settings.whole = 60s;
  }
  std::string call(const std::string& command, const nlohmann::json& args) {
    return said(shell->call(command, args.dump(), 60s));
  }
  std::string pick(const fs::path& path) {
    panel->script(SimOpenPanel::Choose{path});
    return call("pick_file", nlohmann::json::object());
  }

  // Each command with `path`; the answer and how many requests reached the server.
  std::string send(const std::string& command, const fs::path& path) {
    nlohmann::json req = {{"apiBase", server.origin()}, {"token", "tok"}, {"recordingId", kRec},
                          {"path", path.string()}};
    if (command == "upload_recording") {
      req["interruptions"] = 0;
      req["client"] = "vesk";
    }
    if (command == "upload_attachment") {
      req["attachmentId"] = kAtt;
      req["name"] = "secret.ogg";
      req["mime"] = "audio/ogg";
      req["atSec"] = nullptr;
      req["origin"] = "file";
    }
    return call(command, nlohmann::json{{"req", req}});
  }
};

TEST_F(UploadPaths, OnlyRecordingsImportsAndChosenFilesGo) {
  const fs::path recordings = data / "recordings";
  write(recordings / "rec.ogg", 6000, 'r');
  write(data / "imports" / "import.m4a", 6000, 'i');
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((recordings / "pipe.ogg").c_str(), 0600), 0);
#endif
  fs::create_directories(recordings / "folder.ogg");
  const fs::path upward = recordings / ".." / ".." / "elsewhere" / "secret.ogg";
  const testing::InFolder in_data(data);  // on the drive of the files
  const fs::path relative = fs::relative(outside, fs::current_path());
  ASSERT_NE(path_text(relative).find(".."), std::string::npos);

  const std::string refused = "error " + std::string(kNotChosen);
  struct Row {
    const char* name;
    fs::path path;
    bool sent;
  };
  const std::vector<Row> rows = {
      {"outside the data folder", outside, false},
      {"up and out of the recordings", upward, false},
      {"relative, with ..", relative, false},
#ifndef _WIN32  // Windows keeps no pipe among the files
      {"a pipe", recordings / "pipe.ogg", false},
#endif
      {"a folder", recordings / "folder.ogg", false},
      {"a recording", recordings / "rec.ogg", true},
      {"an import", data / "imports" / "import.m4a", true},
  };
  for (const std::string command : {"upload_recording", "push_live", "upload_attachment"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(command + ": " + row.name);
      const size_t before = server.requests().size();
      const std::string answer = send(command, row.path);
      if (row.sent) {
        EXPECT_EQ(answer.rfind("value {", 0), 0u) << answer;
        EXPECT_GT(server.requests().size(), before);
      } else {
        EXPECT_EQ(answer, refused);
        EXPECT_EQ(server.requests().size(), before) << "a refused file reached the server";
      }
    }
  }
}

TEST_F(UploadPaths, ALinkOutIsRefusedAsARecordingAndAsAPiece) {
  const fs::path recordings = data / "recordings";
  testing::make_link(outside, recordings / "link.ogg");
  // Pieces beside a recording are sent with it: one that is a link out is refused too.
  write(recordings / "withpiece.ogg", 6000, 'w');
  fs::create_directories(recordings / "segments" / "withpiece");
  testing::make_link(outside, recordings / "segments" / "withpiece" / "1.ogg");
  const std::string refused = "error " + std::string(kNotChosen);
  for (const std::string command : {"upload_recording", "push_live", "upload_attachment"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(send(command, recordings / "link.ogg"), refused);
    if (command != "upload_attachment") {
      EXPECT_EQ(send(command, recordings / "withpiece.ogg"), refused) << "a piece that links out";
    }
    EXPECT_TRUE(server.requests().empty()) << "a refused file reached the server";
  }
}

TEST_F(UploadPaths, AChosenFileGoesAlsoAfterARestartAndLeavesTheListOnceSent) {
  const fs::path chosen = scratch / "Documents" / "talk.ogg";
  write(chosen, 6000, 'c');
  const std::string refused = "error " + std::string(kNotChosen);
  for (const std::string command : {"upload_recording", "push_live", "upload_attachment"})
    EXPECT_EQ(send(command, chosen), refused) << command << ": not chosen yet";

  EXPECT_EQ(pick(chosen).rfind("value {\"path\":", 0), 0u);
  if (testing::kModesKept) {
    EXPECT_EQ(fs::status(data / kPickedListName).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  }
  for (const std::string command : {"upload_recording", "push_live"})
    EXPECT_EQ(send(command, chosen).rfind("value {", 0), 0u) << command;

  start();  // the page's queues outlive the program; so does what the user chose
  EXPECT_EQ(send("push_live", chosen).rfind("value {", 0), 0u);
  EXPECT_EQ(send("upload_attachment", chosen), "value {\"status\":200}");
  // Sent: the page drops it from its queue, and the file is no longer sendable.
  EXPECT_EQ(send("upload_attachment", chosen), refused);

  // An import the page lets go leaves the list as well.
  EXPECT_EQ(pick(chosen).rfind("value {", 0), 0u);
  EXPECT_EQ(call("discard_import", {{"path", chosen.string()}}), "value null");
  EXPECT_TRUE(fs::exists(chosen)) << "the user's own file stays";
  EXPECT_EQ(send("upload_recording", chosen), refused);
}

TEST_F(UploadPaths, AnAttachmentIsStreamedNotHeldWhole) {
  const fs::path big = scratch / "Pictures" / "scan.tiff";
  write(big, 48u << 20, 'b');
  ASSERT_EQ(pick(big).rfind("value {", 0), 0u);
  const uint64_t before = peak_memory();
  EXPECT_EQ(send("upload_attachment", big), "value {\"status\":200}");
  EXPECT_LT(peak_memory() - before, uint64_t{16} << 20) << "the file was held in memory";
  const auto held = server.recording(kRec).attachments;
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.begin()->second.body.size, uint64_t{48} << 20);
}

}  // namespace
}  // namespace vesk::transfer
