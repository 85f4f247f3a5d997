// Saving a text or a dictation's kept audio through the save panel, as a page calls it: what
// the panel is asked, what each of its answers leads to, and what lands on the disk.
#include "src/dictation/save_commands.h"

#include <gtest/gtest.h>

#include "tests/file_modes.h"
#include "tests/system_kit.h"
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>

#include "platform/shell/sim_save_panel.h"
#include "src/dictation/history.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using app::testing::CommandShell;
using app::testing::said;
using shell::SimOpenPanel;
using shell::SimSavePanel;
using testing::file_text;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// Remembers the variable when built and puts it back when destroyed. An empty `value` means it was
// not set, and it is then unset again.
struct SavedEnv {
  std::optional<std::string> value;
  SavedEnv() {
    if (const char* v = std::getenv("VESK_DATA_DIR")) value = v;
  }
  ~SavedEnv() {
    if (value)
      vesk::testing::set_env("VESK_DATA_DIR", *value);
    else
      vesk::testing::unset_env("VESK_DATA_DIR");
  }
};

// The length is passed because the bytes contain a zero; without it the string would end after
// "OggS" and a save that stopped at the first zero byte would go unnoticed.
const std::string kAudio("OggS\0\x02\x80\xff tail", 12);

// The order of the members matters. `saved` reads the variable before the constructor's body
// changes it, and since members go in reverse order, the shell is gone before the variable is put
// back and the folders go last.
struct SaveShell {
  TempFolder data;
  TempFolder out;
  SavedEnv saved;
  std::shared_ptr<SimSavePanel> panel = std::make_shared<SimSavePanel>();
  CommandShell shell{CommandShell::Options{.save_panel = panel}};

  SaveShell() {
    vesk::testing::set_env("VESK_DATA_DIR", data.path);
    // Dictation "a" has a text record and a kept-audio record, while "b" was heard but has no
    // audio. That gives the audio tests one id that can be saved and one that cannot.
    write_file(data.path / kHistoryFile,
               R"({"id":"a","at":"2023-11-14T22:00:00.000Z","said":"s","text":"t","language":"en","app":null,"bundle":null})" "\n"
               R"({"id":"a","at":"2023-11-14T22:00:01.000Z","audio":"dictations/a.ogg","ms":1500,"user":"u-1"})" "\n"
               R"({"id":"b","at":"2023-11-14T22:05:00.000Z","heard":"h","language":"de"})" "\n");
    write_file(data.path / "dictations/a.ogg", kAudio);
    // The folder is made here so that the one row about a missing folder fails for the folder it
    // names and not for this one.
    fs::create_directories(out.path);
  }
  std::string call(const std::string& command, const ordered_json& args) { return said(shell.call(command, args.dump())); }
  // Holds one name for each panel that was opened, so an empty list means that none was.
  std::vector<std::string> names_shown() const {
    std::vector<std::string> names;
    for (const auto& s : panel->shown()) names.push_back(s.file_name);
    return names;
  }
};

TEST(SaveText, EachAnswerOfThePanel) {
  struct Row {
    const char* name;
    std::string text;
    // A function of the folder, because each row gets a new one that does not exist yet when the
    // table is built.
    std::function<SimSavePanel::Step(const fs::path& out)> step;
    const char* expected;
    std::optional<std::string> written;  // what note.txt holds afterwards; none: not there
    std::optional<std::string> before = std::nullopt;
  };
  // The answer is true once the file is written and false when the user cancels or the panel goes
  // away without a reply; the rest are errors. The first text mixes a two-byte UTF-8 letter with
  // both kinds of line ending, and all of its bytes must reach the disk unchanged.
  const Row rows[] = {
      {"chosen", "h\xC3\xA9llo\r\nworld\n", [](const fs::path& o) { return SimOpenPanel::Choose{o / "note.txt"}; },
       "value true", std::string("h\xC3\xA9llo\r\nworld\n")},
      {"an empty text", "", [](const fs::path& o) { return SimOpenPanel::Choose{o / "note.txt"}; }, "value true",
       std::string()},
      {"an existing file is replaced", "short", [](const fs::path& o) { return SimOpenPanel::Choose{o / "note.txt"}; },
       "value true", std::string("short"), std::string("a much longer text that was there")},
      {"cancelled", "x", [](const fs::path&) { return SimOpenPanel::Cancel{}; }, "value false", std::nullopt},
      {"the reply dropped unanswered", "x", [](const fs::path&) { return SimOpenPanel::DropReply{}; }, "value false",
       std::nullopt},
      {"somewhere that is no file", "x",
       [](const fs::path&) { return SimOpenPanel::Elsewhere{"the chosen item is not a file on this computer"}; },
       "error the save panel gave back somewhere unusable", std::nullopt},
      {"the wait broke", "x", [](const fs::path&) { return SimOpenPanel::BreakWait{"the panel went away"}; },
       "error the save panel could not be waited on: the panel went away", std::nullopt},
      {"a folder that is not there", "x",
       [](const fs::path& o) { return SimOpenPanel::Choose{o / "missing" / "note.txt"}; },
       "error the file could not be written: No such file or directory", std::nullopt},
      {"a folder that is a file", "x",
       [](const fs::path& o) { return SimOpenPanel::Choose{o / "plain" / "note.txt"}; },
       "error the file could not be written: Not a directory", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SaveShell s;
    // An ordinary file standing where one row expects a folder, so that writing below it fails
    // with "Not a directory".
    write_file(s.out.path / "plain", "a file");
    if (r.before) write_file(s.out.path / "note.txt", *r.before);
    // The panel must know its answer before the command opens it.
    s.panel->script(r.step(s.out.path));
    EXPECT_EQ(s.call("save_text", {{"name", "Notes 1.txt"}, {"text", r.text}}), r.expected);
    // The suggested name is offered unchanged, on the main thread.
    EXPECT_EQ(s.names_shown(), std::vector<std::string>{"Notes 1.txt"});
    // The host's loop runs on the test's thread, so that is the main thread here.
    EXPECT_EQ(s.panel->shown()[0].thread, std::this_thread::get_id());
    const fs::path note = s.out.path / "note.txt";
    if (r.written) {
      // For the replaced file this also proves that no tail of the longer old text is left after
      // "short".
      EXPECT_EQ(file_text(note), *r.written);
      // A new file may be read and written by its owner alone. A replaced file is left out of the
      // check, as is a platform that does not keep these modes.
      if (!r.before && vesk::testing::kModesKept) {
        EXPECT_EQ(fs::status(note).permissions(), fs::perms::owner_read | fs::perms::owner_write);
      }
    } else {
      EXPECT_FALSE(fs::exists(note));
    }
  }
}

TEST(SaveAudio, TheKeptAudioIsReadBeforeThePanelOpens) {
  struct Row {
    const char* name;
    const char* id;
    // Rows without a step script no answer at all: the command has to fail while looking up the
    // audio, before the user is asked for a place.
    std::optional<SimSavePanel::Step> step;  // none: no panel may open
    const char* expected;
    bool written;
  };
  // The chosen path is left empty in the first row, as the target lies in a folder that is made
  // later; the loop fills it in.
  const Row rows[] = {
      {"chosen", "a", SimOpenPanel::Choose{}, "value true", true},
      {"cancelled", "a", SimOpenPanel::Cancel{}, "value false", false},
      {"the wait broke", "a", SimOpenPanel::BreakWait{"gone"}, "error the save panel could not be waited on: gone", false},
      {"somewhere that is no file", "a", SimOpenPanel::Elsewhere{"no"}, "error the save panel gave back somewhere unusable",
       false},
      {"no kept audio", "b", std::nullopt, "error this dictation has no kept audio", false},
      {"not a dictation id", "../a", std::nullopt, "error not a dictation id", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SaveShell s;
    const fs::path target = s.out.path / "a.ogg";
    if (r.step) {
      // The rows are const, so the path goes into a copy of the step.
      SimSavePanel::Step step = *r.step;
      if (auto* c = std::get_if<SimOpenPanel::Choose>(&step)) c->path = target;
      s.panel->script(step);
    }
    EXPECT_EQ(s.call("dictation_save_audio", {{"id", r.id}, {"name", "dictation.ogg"}}), r.expected);
    // Besides the offered name, this checks that "b" and "../a" were refused without a panel being
    // shown.
    EXPECT_EQ(s.names_shown(), r.step ? std::vector<std::string>{"dictation.ogg"} : std::vector<std::string>{});
    if (r.written)
      EXPECT_EQ(file_text(target), kAudio);
    else
      EXPECT_FALSE(fs::exists(target));
  }
}

TEST(SaveText, RefusesBadArgumentsBeforeAnyPanel) {
  SaveShell s;
  EXPECT_EQ(s.call("save_text", {{"name", "n"}}),
            "error invalid args `text` for command `save_text`: command save_text missing required key text");
  EXPECT_EQ(s.call("dictation_save_audio", {{"id", 1}, {"name", "n"}}),
            "error invalid args `id` for command `dictation_save_audio`: invalid type: integer, expected a string");
  // Covers both calls above: a bad argument is found before the user sees anything.
  EXPECT_TRUE(s.panel->shown().empty());
}

// Panels left open for as long as the user likes hold no thread: with more of them open than
// the blocking pool has threads, its work still runs, and each panel answers when it is used.
TEST(SaveText, OpenPanelsHoldNoThread) {
  SaveShell s;
  // One more than the pool has threads. If an open panel held one, the third panel could not
  // appear and the command below would have no thread to run on.
  constexpr int kOpen = 3;  // the command shell's blocking pool has 2 threads
  std::vector<std::future<shell::Answer>> answers;
  for (int i = 0; i < kOpen; ++i) {
    s.panel->script(SimOpenPanel::KeepOpen{});
    // Shared because the answer comes long after this turn of the loop has ended, and the
    // responder has to keep the promise alive until then.
    auto done = std::make_shared<std::promise<shell::Answer>>();
    answers.push_back(done->get_future());
    // Invoked directly, since the shell's `call` hands back a finished answer and none can come
    // while the panel is open.
    s.shell.app->invoke("main", "save_text", ordered_json{{"name", "n" + std::to_string(i)}, {"text", "t"}}.dump(),
                        shell::Responder([done](shell::Answer a) { done->set_value(std::move(a)); }));
  }
  // The panels open on this thread, so the host must be pumped until all three are there. The
  // deadline turns a hang into a failed check.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (s.panel->shown().size() < kOpen && std::chrono::steady_clock::now() < deadline) s.shell.host->pump();
  ASSERT_EQ(s.panel->shown().size(), size_t(kOpen));
  // The answer is an error because "b" has no audio. What counts is that it comes at all while
  // three panels are open.
  EXPECT_EQ(said(s.shell.call("dictation_audio", R"({"id":"b"})")), "error this dictation has no kept audio");
  ASSERT_TRUE(s.panel->answer_kept(s.out.path / "one.txt"));
  // No path stands for a cancelled panel, which makes one of the three answers "false".
  ASSERT_TRUE(s.panel->answer_kept(std::nullopt));
  ASSERT_TRUE(s.panel->answer_kept(s.out.path / "three.txt"));
  std::vector<std::string> got;
  for (auto& a : answers) {
    // Nothing pumps the host during this wait, so the answers have to arrive without the main
    // thread's help.
    ASSERT_EQ(a.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    got.push_back(a.get().text);
  }
  // Which call got which panel is the run time's choice.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"false", "true", "true"}));
  // All three calls save the same text, so the content is right whichever of them got this panel.
  EXPECT_EQ(file_text(s.out.path / "one.txt"), "t");
  EXPECT_EQ(file_text(s.out.path / "three.txt"), "t");
}

}  // namespace
}  // namespace vesk::dictation
