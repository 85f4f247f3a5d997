// The listing, audio, forgetting and unsent commands as a page calls them: their answers,
// their refusals, and a body that breaks on the blocking pool.
#include <gtest/gtest.h>

#include "tests/system_kit.h"

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "src/dictation/forget.h"
#include "src/dictation/history.h"
#include "src/dictation/listing_commands.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using app::testing::CommandShell;
using app::testing::said;
using testing::file_text;
using testing::TempFolder;
using testing::write_file;

// Lies 200.123 seconds after 1699999800000, the moment kKept's dictation falls due, so at this
// clock the unsent listing gives it at once.
constexpr int64_t kNow = 1'700'000'000'123;  // 2023-11-14T22:13:20.123Z

// Puts one environment variable back when its scope ends. The optional keeps "unset" apart from
// "set to nothing", as the two are restored by different calls. The name is held as a bare pointer
// and must outlive the object, as the string literals used here do.
struct Saved {
  const char* name;
  std::optional<std::string> value;
  explicit Saved(const char* n) : name(n) {
    // getenv answers null for an unset variable, which leaves value empty. The text is copied
    // because a later change to the environment may invalidate the pointer.
    if (const char* v = std::getenv(n)) value = v;
  }
  ~Saved() {
    if (value)
      vesk::testing::set_env(name, *value);
    else
      vesk::testing::unset_env(name);
  }
};

// Member order matters: saved takes the old VESK_DATA_DIR before the constructor body overwrites
// it. On the way out shell goes first, then the variable is restored, then data is destroyed.
struct ListingShell {
  TempFolder data;
  Saved saved{"VESK_DATA_DIR"};
  CommandShell shell;

  ListingShell() {
    vesk::testing::set_env("VESK_DATA_DIR", data.path);
    shell.clock.set_wall_unix_ms(kNow);
  }
  // Omitted args become an empty object, which is how the tests reach the refusal for a missing
  // `id`.
  std::string call(const std::string& command, const std::string& args = "{}") {
    return said(shell.call(command, args));
  }
  void history(const std::string& text) { write_file(data.path / kHistoryFile, text); }
};

// Two records of one dictation: the first holds the words, the second the audio path, ms and user.
// A raw string takes no escapes, so each newline comes from an ordinary literal beside it.
const std::string kKept = R"({"id":"a","at":"2023-11-14T22:00:00.000Z","said":"s","text":"t","language":"en","app":"Notes","bundle":null})" "\n"
                          R"({"id":"a","at":"2023-11-14T22:00:01.000Z","audio":"dictations/a.ogg","ms":1500,"user":"u-1"})" "\n";

TEST(DictationHistory, AnswersTheListing) {
  ListingShell s;
  EXPECT_EQ(s.call("dictation_history"), "value []");
  // b is five minutes later than a and so comes first. It has only `heard`, which is answered as
  // `text` and leaves the entry's own `heard` null.
  s.history(kKept + R"({"id":"b","at":"2023-11-14T22:05:00.000Z","heard":"h","language":"de"})" "\n");
  write_file(s.data.path / "dictations/a.ogg", "OggS");
  EXPECT_EQ(s.call("dictation_history"),
            R"(value [{"id":"b","at":"2023-11-14T22:05:00.000Z","text":"h","heard":null,"language":"de","app":null,"ms":null,"audio":false},)"
            R"({"id":"a","at":"2023-11-14T22:00:00.000Z","text":"t","heard":"s","language":"en","app":"Notes","ms":1500,"audio":true}])");
  // A line that is not UTF-8 is passed over, not the file.
  s.history("\xff\n");
  EXPECT_EQ(s.call("dictation_history"), "value []");
}

TEST(DictationAudio, AnswersTheFilesBytesRaw) {
  ListingShell s;
  s.history(kKept);
  // The length is given because a plain C string would stop at the NUL: four letters, the NUL and
  // two high bytes make 7.
  const std::string bytes("OggS\0\x80\xff", 7);
  write_file(s.data.path / "dictations/a.ogg", bytes);
  auto answer = s.shell.call("dictation_audio", R"({"id":"a"})");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, shell::Answer::Kind::Bytes) << answer->text;
  EXPECT_EQ(std::string(answer->bytes.begin(), answer->bytes.end()), bytes);

  EXPECT_EQ(s.call("dictation_audio", R"({"id":"b"})"), "error this dictation has no kept audio");
  EXPECT_EQ(s.call("dictation_audio", R"({"id":"../a"})"), "error not a dictation id");
  // rfind from position 0 can match only at the start, so this checks a prefix and leaves the
  // wording after it open.
  EXPECT_EQ(s.call("dictation_audio", R"({"id":5})").rfind("error invalid args `id` for command `dictation_audio`: ", 0), 0u);
  EXPECT_EQ(s.call("dictation_audio").rfind("error invalid args `id` for command `dictation_audio`: ", 0), 0u);
}

TEST(DictationForget, ForgetsWithTheClocksMomentAndAnswersTheCounts) {
  ListingShell s;
  s.history(kKept);
  write_file(s.data.path / "dictations/a.ogg", "OggS");
  EXPECT_EQ(s.call("dictation_forget", R"({"id":"a"})"), R"(value {"lines":2,"audio":true})");
  // The words are gone and two marks remain, both stamped kNow. The owner mark carries over the
  // user from the audio record; the unsent listing below names that user with the deletion.
  EXPECT_EQ(file_text(s.data.path / kHistoryFile),
            R"({"id":"a","at":"2023-11-14T22:13:20.123Z","kind":"owner","user":"u-1"})" "\n"
            R"({"at":"2023-11-14T22:13:20.123Z","id":"a","kind":"deleted"})" "\n");
  EXPECT_EQ(s.call("dictation_forget", R"({"id":"a"})"), "error no such dictation");
  EXPECT_EQ(s.call("dictation_history"), "value []");
  EXPECT_EQ(s.call("dictation_unsent"), R"(value {"unsent":[],"deletes":[{"id":"a","user":"u-1"}],"nextDueMs":null})");
  EXPECT_EQ(s.call("dictation_forget", R"({"id":""})"), "error not a dictation id");
  EXPECT_EQ(s.call("dictation_forget", R"({"id":null})").rfind("error invalid args `id` for command `dictation_forget`: ", 0), 0u);
  // A missing history is an empty listing to dictation_history and dictation_unsent, but a failure
  // to dictation_forget.
  std::filesystem::remove(s.data.path / kHistoryFile);
  EXPECT_EQ(s.call("dictation_forget", R"({"id":"a"})"), "error history read: No such file or directory");
}

TEST(DictationUnsent, ReadsTheHistoryAtTheWallClock) {
  ListingShell s;
  EXPECT_EQ(s.call("dictation_unsent"), R"(value {"unsent":[],"deletes":[],"nextDueMs":null})");
  s.history(kKept);
  // No audio file exists in this test, so the path is answered from the record alone.
  EXPECT_EQ(s.call("dictation_unsent"),
            R"(value {"unsent":[{"id":"a","user":"u-1","saidAt":"2023-11-14T22:00:00.000Z","heard":"s","pasted":"t","language":"en","ms":1500,"audio":"dictations/a.ogg","waitMs":null,"cleanup":null,"tripped":null,"outcome":null}],"deletes":[],"nextDueMs":null})");
  // Before 1970 the clock counts as the epoch: the dictation waits.
  s.shell.clock.set_wall_unix_ms(-1);
  // The dictation falls due ten minutes after its `at`: 22:00:00 is 1699999200000, and 600000 more
  // gives 1699999800000.
  EXPECT_EQ(s.call("dictation_unsent"), R"(value {"unsent":[],"deletes":[],"nextDueMs":1699999800000})");
  s.history("\x80\n");
  EXPECT_EQ(s.call("dictation_unsent"), R"(value {"unsent":[],"deletes":[],"nextDueMs":null})");
}

TEST(DictationSound, Table) {
  ListingShell s;
  write_file(s.data.path / "dictations/f.ogg", "f");
  write_file(s.data.path / "dictations/fo.ogg", "fo");
  write_file(s.data.path / "dictations/foo.ogg", "foo");
  write_file(s.data.path / "dictations/e.ogg", "");
  // This file and the .part file exist, so their refusals below come from the path and not from
  // absence.
  write_file(s.data.path / ".window-state.json", "{}");
  write_file(s.data.path / "dictations/x.ogg.part", "part");
  std::filesystem::create_directories(s.data.path / "dictations/d.ogg");
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"dictations/f.ogg", R"(value "Zg==")"},
      {"dictations/fo.ogg", R"(value "Zm8=")"},
      {"dictations/foo.ogg", R"(value "Zm9v")"},
      {"dictations/e.ogg", R"(value "")"},
      {"dictations/missing.ogg", "value null"},
      {"dictations/d.ogg", "error sound read: Is a directory"},
  };
  for (const auto& [audio, expected] : rows)
    EXPECT_EQ(s.call("dictation_sound", json{{"audio", audio}}.dump()), expected) << audio;
  for (const std::string audio : {"", "/a", "a//b", "a/", "../a", "a/../b", "a\\b", "C:/a", "dictations/x.ogg.part",
                                  ".window-state.json", "dictations/../x.ogg"})
    EXPECT_EQ(s.call("dictation_sound", json{{"audio", audio}}.dump()), "error not a path inside the history: " + audio)
        << audio;
  EXPECT_EQ(s.call("dictation_sound", R"({"audio":1})").rfind("error invalid args `audio` for command `dictation_sound`: ", 0),
            0u);
}

TEST(ListingCommands, WithoutADataFolderNothingElseHappens) {
  ListingShell s;
  Saved home("HOME"), xdg("XDG_DATA_HOME");
  // An empty value counts as unset, so the search goes on to XDG_DATA_HOME and HOME, cleared next.
  vesk::testing::set_env("VESK_DATA_DIR", "");
  vesk::testing::unset_env("XDG_DATA_HOME");
  vesk::testing::unset_env("HOME");
  const std::string none = "error no local data folder: neither XDG_DATA_HOME nor HOME is set";
  EXPECT_EQ(s.call("dictation_history"), none);
  EXPECT_EQ(s.call("dictation_forget", R"({"id":"a"})"), none);
  EXPECT_EQ(s.call("dictation_audio", R"({"id":"a"})"), none);
  EXPECT_EQ(s.call("dictation_unsent"), none);
  EXPECT_EQ(s.call("dictation_sound", R"({"audio":"dictations/a.ogg"})"), none);
  // The refused forget must leave no trace in the shared state: "a" was not noted as forgotten.
  EXPECT_TRUE(s.shell.app->state<History>().forgotten_ids.lock_ignoring_poison()->empty());
}

// A body that breaks on the blocking pool still answers, with the command's prefix.
TEST(OnBlockingPool, ABrokenJobAnswersThePrefixAndWhatBrokeIt) {
  Runtime runtime(1, 1);
  std::promise<std::string> answered;
  // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame, so run
  // must stay alive until the coroutine is done.
  auto run = [&]() -> Task<void> {
    auto broken = []() -> Result<int> { throw std::runtime_error("the disk went away"); };
    auto first = co_await on_blocking_pool(runtime, "history thread: ", std::move(broken));
    // An int is no std::exception and has no what(), so the answer falls back to fixed words after
    // the prefix.
    auto odd = []() -> Result<int> { throw 7; };
    auto second = co_await on_blocking_pool(runtime, "audio thread: ", std::move(odd));
    auto fine = []() -> Result<int> { return 3; };
    auto third = co_await on_blocking_pool(runtime, "forget thread: ", std::move(fine));
    answered.set_value(first.error() + "|" + second.error() + "|" + std::to_string(*third));
  };
  runtime.spawn(run());
  auto future = answered.get_future();
  // The wait is bounded so that a lost answer fails here instead of blocking for good in get().
  ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  EXPECT_EQ(future.get(), "history thread: the disk went away|audio thread: the task ended without an answer|3");
  runtime.shutdown();
}

}  // namespace
}  // namespace vesk::dictation
