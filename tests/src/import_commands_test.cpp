// The commands that delete a kept recording, choose files and import outside audio, called
// as the main page calls them, with the open panel simulated and the data folder private.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <regex>

#include "common/json.h"
#include "platform/shell/sim_open_panel.h"
#include "tests/src/command_shell.h"
#include "tests/transfer/run_command.h"

namespace vesk::app {
namespace {
namespace fs = std::filesystem;
using shell::SimOpenPanel;
using testing::CommandShell;
using testing::said;

using testing_run::quoted;
using testing_run::Ran;
using testing_run::run;

// Calls the pick, import and discard commands through a real command shell and compares each
// answer as text: "value " with JSON, or "error " with a message. ffmpeg makes two short videos
// once for the whole suite, while each test gets its own scratch folder, data folder, panel and
// shell. A test queues a step on the simulated panel with script(), makes the call, then looks at
// the answer and at the files left on disk. The shell is built only after VESK_DATA_DIR names the
// private folder, and is destroyed before that folder goes.
class ImportCommands : public ::testing::Test {
 protected:
  // One second of a test picture with a tone in AAC, as "Talk.MP4", and one without sound.
  static void SetUpTestSuite() {
    // mkdtemp replaces the six X's in place, so the string must be writable, and the path is taken
    // from it only afterwards.
    std::string pattern = (fs::path(::testing::TempDir()) / "vesk-videos-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    videos_ = new fs::path(pattern);
    // The first half of both ffmpeg commands. The generated picture has no end of its own, so each
    // command adds "-t 1" to stop after a second.
    const std::string picture = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=10 ";
    // The upper-case extension matters: the tests rely on "Talk.MP4" matching the entry "mp4".
    // "2>&1" puts ffmpeg's messages in made.out for the assertion to show.
    Ran made = run(picture + "-f lavfi -i sine=frequency=440:sample_rate=44100 -t 1 -c:v mpeg4 -c:a aac -f mp4 " +
                   quoted(*videos_ / "Talk.MP4") + " 2>&1");
    ASSERT_EQ(made.status, 0) << "ffmpeg (installed by scripts/setup) could not make a video: " << made.out;
    // "-an" leaves the sound out, which is what makes a pick of this file answer "nosound".
    made = run(picture + "-t 1 -c:v mpeg4 -an -f mp4 " + quoted(*videos_ / "Silent.mp4") + " 2>&1");
    ASSERT_EQ(made.status, 0) << made.out;
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*videos_, ec);
    delete videos_;
  }

  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "vesk-picks-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
    data_ = scratch_ / "data";
    // Only recordings is made here. The imports folder stays absent, so a test can tell whether a
    // command created it.
    fs::create_directories(data_ / "recordings");
    setenv("VESK_DATA_DIR", data_.c_str(), 1);
    // The panel is shared with the shell, so the test can script it and read what was shown, and
    // it outlives a shell_.reset().
    shell_ = std::make_unique<CommandShell>(CommandShell::Options{.executable = {}, .workers = 2, .open_panel = panel_});
    // The sweep judges the files' real times by the application's wall clock.
    shell_->clock.set_wall_unix_ms(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  }
  void TearDown() override {
    // The shell goes first, so that nothing in it is still running when its data folder is
    // deleted.
    shell_.reset();
    unsetenv("VESK_DATA_DIR");
    std::error_code ec;
    fs::remove_all(scratch_, ec);
  }

  std::string call(const std::string& command, const ordered_json& args = ordered_json::object()) {
    return said(shell_->call(command, args.dump()));
  }
  std::string pick_audio(std::vector<std::string> extensions, std::vector<std::string> videos) {
    return call("pick_audio", {{"extensions", extensions}, {"videos", videos}});
  }
  // Both prefixes are six characters long, so substr(6) leaves the JSON or the error text. Parsing
  // does not throw: "error nosound" fails the expectation above and then gives a discarded value,
  // which is why a caller may check is_object() first.
  static ordered_json value_of(const std::string& said_text) {
    EXPECT_EQ(said_text.rfind("value ", 0), 0u) << said_text;
    return ordered_json::parse(said_text.substr(6), nullptr, false);
  }
  // With the error code, a missing imports folder gives an empty list instead of an exception.
  // Directory order is unspecified, so compare sizes or a single entry.
  std::vector<fs::path> imports() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(data_ / "imports", ec)) out.push_back(e.path());
    return out;
  }
  static fs::path copy_as(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }

  // Static because the suite's set-up runs before any fixture object exists.
  static fs::path* videos_;
  std::shared_ptr<SimOpenPanel> panel_ = std::make_shared<SimOpenPanel>();
  std::unique_ptr<CommandShell> shell_;
  fs::path scratch_, data_;
};
fs::path* ImportCommands::videos_ = nullptr;

// A scripted step serves one pick, so each row is scripted twice, once per command. Both commands
// must give the same text, as these outcomes are settled before any extraction.
TEST_F(ImportCommands, PanelAnswersThatAreNoFile) {
  struct Row {
    SimOpenPanel::Step step;
    std::string expected;
  };
  fs::create_directories(scratch_ / "a folder");
  // The link shows that the folder check follows symbolic links: it is answered just like the
  // folder itself.
  fs::create_directory_symlink(scratch_ / "a folder", scratch_ / "folder link");
  const Row rows[] = {
      {SimOpenPanel::Cancel{}, "value null"},
      {SimOpenPanel::DropReply{}, "value null"},
      {SimOpenPanel::Choose{scratch_ / "a folder"}, "error the chosen item is a folder, not a file"},
      {SimOpenPanel::Choose{scratch_ / "folder link"}, "error the chosen item is a folder, not a file"},
      {SimOpenPanel::Choose{scratch_ / "gone.mp3"}, "error the chosen file could not be read (entity not found)"},
      {SimOpenPanel::Elsewhere{"not here"}, "error the open panel gave back somewhere unusable: not here"},
      {SimOpenPanel::BreakWait{"the host went away"}, "error the open panel could not be waited on: the host went away"},
  };
  for (const Row& row : rows) {
    panel_->script(row.step);
    EXPECT_EQ(call("pick_file"), row.expected);
    panel_->script(row.step);
    EXPECT_EQ(pick_audio({"mp4"}, {"mp4"}), row.expected);
  }
  EXPECT_FALSE(fs::exists(data_ / "imports"));  // nothing was made for a pick that chose nothing
}

// With nothing scripted, the panel answers like a cancelled one. pick_file gives no filter at all,
// while pick_audio gives one even for an empty list; the extensions keep their case and order, and
// the videos list plays no part in it.
TEST_F(ImportCommands, ThePanelIsShownOnTheMainThreadWithTheFilterAsGiven) {
  const auto main = std::this_thread::get_id();  // the test pumps the headless main queue
  EXPECT_EQ(call("pick_file"), "value null");
  EXPECT_EQ(pick_audio({"mp3", "MP4", "wav"}, {"mp4"}), "value null");
  EXPECT_EQ(pick_audio({}, {}), "value null");
  const auto shown = panel_->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_FALSE(shown[0].filter);
  EXPECT_EQ(shown[1].filter, (shell::PanelFilter{"Audio, video", {"mp3", "MP4", "wav"}}));
  EXPECT_EQ(shown[2].filter, (shell::PanelFilter{"Audio, video", {}}));
  for (const auto& s : shown) EXPECT_EQ(s.thread, main);
}

// While the user chooses, the wait holds one blocking-pool thread: other commands are answered,
// and the program's end does not wait for the user.
TEST_F(ImportCommands, AnOpenPanelHoldsUpNothingElse) {
  const fs::path file = scratch_ / "chosen.txt";
  std::ofstream(file) << "abc";
  // The answer comes from a worker of the run time.
  auto open_one = [&](std::shared_ptr<std::promise<shell::Answer>> picked) {
    panel_->script(SimOpenPanel::KeepOpen{});
    // Counted before the dispatch, so that the loop below can tell this show from earlier ones.
    const size_t before = panel_->shown().size();
    // Dispatched directly because call() hands back the answer, and here there is none until the
    // panel is answered.
    ASSERT_TRUE(dispatch_command(*shell_->app, "pick_file", "{}", "main",
                                 shell::Responder([picked](shell::Answer a) { picked->set_value(std::move(a)); })));
    // The show is a job for the main thread, which this test turns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (panel_->shown().size() == before && std::chrono::steady_clock::now() < deadline) {
      shell_->host->pump();
      std::this_thread::yield();
    }
    ASSERT_EQ(panel_->shown().size(), before + 1);
  };
  auto first = std::make_shared<std::promise<shell::Answer>>();
  auto answered = first->get_future();
  open_one(first);
  std::ofstream(data_ / "recordings" / "r.ogg") << "x";
  EXPECT_EQ(call("discard_local", {{"path", (data_ / "recordings" / "r.ogg").string()}}), "value null");
  // A wait of zero only polls. Still pending here means that discard_local was answered while the
  // panel was open.
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  ASSERT_TRUE(panel_->answer_kept(file));
  ASSERT_EQ(answered.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(said(answered.get()),
            "value " + ordered_json({{"path", file.string()}, {"name", "chosen.txt"}, {"bytes", 3}}).dump());

  // A panel still open at the end: the run time stops without an answer from it.
  auto second = std::make_shared<std::promise<shell::Answer>>();
  auto unanswered = second->get_future();
  open_one(second);
  shell_.reset();
  // The test still holds the second promise, so a dropped responder leaves the future pending. Had
  // it been the last owner, the future would turn ready with a broken promise and look like an
  // answer.
  EXPECT_EQ(unanswered.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(ImportCommands, PickFileAnswersThePathNameAndSize) {
  // The byte FF is never valid UTF-8. The answer carries the replacement character (EF BF BD)
  // instead, in both path and name, so the path given back is not the byte-for-byte name on disk.
  const fs::path file = scratch_ / "notes \xFF.txt";
  std::ofstream(file) << "twelve bytes";
  panel_->script(SimOpenPanel::Choose{file});
  const ordered_json answer = value_of(call("pick_file"));
  const std::string shown = (scratch_ / "notes \xEF\xBF\xBD.txt").string();
  EXPECT_EQ(answer.dump(), ordered_json({{"path", shown}, {"name", "notes \xEF\xBF\xBD.txt"}, {"bytes", 12}}).dump());
}

TEST_F(ImportCommands, AVideosSoundIsImportedAsM4a) {
  const fs::path talk = *videos_ / "Talk.MP4";
  // An old import, swept before the new one is written.
  fs::create_directories(data_ / "imports");
  std::ofstream(data_ / "imports" / "old.m4a") << "x";
  // Dated three days back to be old enough for the sweep, which works only because SetUp put the
  // shell's clock at the real time.
  fs::last_write_time(data_ / "imports" / "old.m4a", fs::file_time_type::clock::now() - std::chrono::hours(24 * 3));

  panel_->script(SimOpenPanel::Choose{talk});
  const ordered_json video = value_of(pick_audio({"mp3", "mp4"}, {"mp4"}));
  ASSERT_TRUE(video.is_object()) << video;
  const std::string path = video["path"];
  // The inner replace puts a backslash before each regex character in the folder's path, so "."
  // becomes "\." and matches only itself. After the folder come 24 lower-case hex digits and
  // ".m4a".
  EXPECT_TRUE(std::regex_match(path, std::regex(std::regex_replace((data_ / "imports").string(),
                                                                   std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                "/[0-9a-f]{24}\\.m4a")))
      << path;
  EXPECT_EQ(video["name"], "Talk.MP4");
  EXPECT_EQ(video["bytes"], fs::file_size(path));
  EXPECT_EQ(video["mime"], "audio/mp4");
  // The track's own length, before the edit list trims the encoder's priming.
  const Ran probed = run("ffprobe -v error -ignore_editlist 1 -select_streams a:0 -show_entries "
                         "stream=duration_ts -of csv=p=0 " + quoted(talk));
  // duration_ts counts samples at 44100 a second, so a count of 22050 would be 0.5 seconds.
  EXPECT_DOUBLE_EQ(video["durationSec"].get<double>(), std::stod(probed.out) / 44100.0) << probed.out;
  EXPECT_EQ(imports(), std::vector<fs::path>{path});  // the old one swept, no ".part" left
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file-type bits. What remains must be read and write for the owner and
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Videos are named in lower case only: "MP4" matches nothing, and the file is audio.
  panel_->script(SimOpenPanel::Choose{talk});
  // A file taken as audio is not copied: the answer names the chosen file itself, with null for
  // the type and the length.
  EXPECT_EQ(pick_audio({"mp4"}, {"MP4"}),
            "value " + ordered_json({{"path", talk.string()}, {"name", "Talk.MP4"}, {"bytes", fs::file_size(talk)},
                                     {"mime", nullptr}, {"durationSec", nullptr}})
                           .dump());
  // No videos at all: never an extraction.
  panel_->script(SimOpenPanel::Choose{talk});
  EXPECT_TRUE(value_of(pick_audio({"mp4"}, {}))["mime"].is_null());
  // Still the one import from the first pick, so neither later pick wrote anything.
  EXPECT_EQ(imports().size(), 1u);
}

// All three names count as having an empty extension: no dot, only a leading dot, and nothing
// after the dot. Even ".mp4" does not match the entry "mp4". Each round picks twice but only the
// second pick extracts, hence three imports at the end.
TEST_F(ImportCommands, NamesWithoutAnExtensionAreVideosOnlyForTheEmptyEntry) {
  for (const std::string name : {"talk", ".mp4", "talk."}) {
    const fs::path file = copy_as(*videos_ / "Talk.MP4", scratch_ / name);
    panel_->script(SimOpenPanel::Choose{file});
    EXPECT_TRUE(value_of(pick_audio({"mp4"}, {"mp4"}))["mime"].is_null()) << name;
    panel_->script(SimOpenPanel::Choose{file});
    const ordered_json video = value_of(pick_audio({"mp4"}, {""}));
    EXPECT_EQ(video["mime"], "audio/mp4") << name;
    EXPECT_EQ(video["name"], name);
  }
  EXPECT_EQ(imports().size(), 3u);
}

TEST_F(ImportCommands, ExtractionFailuresPassThrough) {
  const fs::path junk = scratch_ / "junk.mp4";
  std::ofstream(junk) << "this is no video at all";
  panel_->script(SimOpenPanel::Choose{*videos_ / "Silent.mp4"});
  EXPECT_EQ(pick_audio({"mp4"}, {"mp4"}), "error nosound");
  panel_->script(SimOpenPanel::Choose{junk});
  const std::string unreadable = pick_audio({"mp4"}, {"mp4"});
  // Only the prefix is compared, since the detail after it comes from the failed read.
  EXPECT_EQ(unreadable.rfind("error unreadable: ", 0), 0u) << unreadable;
  // A failed extraction must leave nothing behind, not even a partial file.
  EXPECT_TRUE(imports().empty());
}

TEST_F(ImportCommands, ArgumentsAreReadBeforeThePanelShows) {
  EXPECT_EQ(call("pick_audio", {{"videos", {"mp4"}}}),
            "error " + shell::bad_argument_text("pick_audio", "extensions", "command pick_audio missing required key extensions"));
  // One wrong element spoils the whole list, even after a good one.
  EXPECT_EQ(call("pick_audio", {{"extensions", {"mp4", 3}}, {"videos", ordered_json::array()}}),
            "error " + shell::bad_argument_text("pick_audio", "extensions", "invalid type: integer, expected a string"));
  // A lone string is not taken as a list of one.
  EXPECT_EQ(call("pick_audio", {{"extensions", ordered_json::array()}, {"videos", "mp4"}}),
            "error " + shell::bad_argument_text("pick_audio", "videos", "invalid type: string, expected a sequence"));
  EXPECT_EQ(call("discard_local"),
            "error " + shell::bad_argument_text("discard_local", "path", "command discard_local missing required key path"));
  EXPECT_EQ(call("discard_import", {{"path", 1}}),
            "error " + shell::bad_argument_text("discard_import", "path", "invalid type: integer, expected a string"));
  EXPECT_TRUE(panel_->shown().empty());
}

TEST_F(ImportCommands, DiscardCommandsDeleteInsideTheirFolders) {
  const fs::path recording = data_ / "recordings" / "r.ogg";
  std::ofstream(recording) << "x";
  // The segments folder shares the recording's name without its extension, "r" for "r.ogg", and
  // must go along with it.
  fs::create_directories(data_ / "recordings" / "segments" / "r");
  EXPECT_EQ(call("discard_local", {{"path", recording.string()}}), "value null");
  EXPECT_FALSE(fs::exists(recording));
  EXPECT_FALSE(fs::exists(data_ / "recordings" / "segments" / "r"));
  std::ofstream(scratch_ / "mine.ogg") << "x";
  EXPECT_EQ(call("discard_local", {{"path", (scratch_ / "mine.ogg").string()}}),
            "error `path` lies outside the recordings folder");

  fs::create_directories(data_ / "imports");
  std::ofstream(data_ / "imports" / "a.m4a") << "x";
  // Unlike discard_local, discard_import answers null for a path outside its folder. The last
  // check of this test shows that the file was nevertheless left alone.
  EXPECT_EQ(call("discard_import", {{"path", (scratch_ / "mine.ogg").string()}}), "value null");
  EXPECT_EQ(call("discard_import", {{"path", (data_ / "imports" / "a.m4a").string()}}), "value null");
  EXPECT_FALSE(fs::exists(data_ / "imports" / "a.m4a"));
  EXPECT_TRUE(fs::exists(scratch_ / "mine.ogg"));
}

}  // namespace
}  // namespace vesk::app
