// The history's commands as a page calls them: settlement, marks and the owner, their
// argument refusals, and what each leaves in the file.
#include <gtest/gtest.h>

#include "tests/system_kit.h"

#include <cerrno>
#include <cstdlib>

#include "src/dictation/history.h"
#include "src/dictation/marks.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using app::testing::CommandShell;
using app::testing::said;
using testing::file_text;
using testing::lines_of;
using testing::TempFolder;

// The shell's wall clock starts here, so a record stamped from it ends in .123, the last three
// digits of this number.
constexpr int64_t kNow = 1'700'000'000'123;  // 2023-11-14T22:13:20.123Z

// A write that fails with a full disk after `good` writes went through.
class FillingFiles : public HistoryFiles {
 public:
  // With `good` at 0 the first write already fails.
  explicit FillingFiles(int good) : good_(good) {}
  int write(File& file, std::string_view bytes) override {
    // The count is compared before it is lowered. With `good` at 1 the first write sees 1 and goes
    // through, and the second sees 0 and fails. A failing write hands back the error number and
    // never reaches the real one, so no bytes of it land in the file.
    if (good_-- <= 0) return ENOSPC;
    return HistoryFiles::write(file, bytes);
  }

 private:
  int good_;
};

// Runs an app whose history lives in a folder of its own. The folder is handed over through the
// environment, which the whole process shares, so two of these must not be alive at once; the
// tables below build one for each row and let it go before the next.
struct HistoryShell {
  TempFolder data;
  CommandShell shell;
  // Empty when the variable was not set at all, which the destructor puts back by unsetting it
  // rather than by setting it to nothing.
  std::optional<std::string> saved;

  HistoryShell() {
    // The value is copied into a string because the pointer from getenv may go stale once the
    // variable is set again.
    if (const char* d = std::getenv("VESK_DATA_DIR")) saved = d;
    vesk::testing::set_env("VESK_DATA_DIR", data.path);
    shell.clock.set_wall_unix_ms(kNow);
  }
  // The body runs before the members are destroyed, so the variable is put back while the shell
  // and the folder still exist.
  ~HistoryShell() {
    if (saved)
      vesk::testing::set_env("VESK_DATA_DIR", *saved);
    else
      vesk::testing::unset_env("VESK_DATA_DIR");
  }
  // The tests reach past the commands through this, to mark an id as forgotten, set the owner
  // directly or swap the file operations.
  History& history() { return shell.app->state<History>(); }
  // An answer is flattened to one string, "value " or "error " followed by its text, so a test
  // compares success and refusal in the same way.
  std::string call(const std::string& command, const std::string& args) { return said(shell.call(command, args)); }
  std::string file() { return file_text(data.path / kHistoryFile); }
  // The file operations sit behind the history lock, and the guard is a temporary that lives to
  // the end of the statement, so the swap happens with the lock held. Each call installs a new
  // counter, so `good` counts from this call and not from the start of the test.
  void fill_after(int good) { *history().history_lock.lock_ignoring_poison() = std::make_shared<FillingFiles>(good); }
};

// The refusals of the table below begin with this; the field or the element at fault follows in
// brackets when the fault lies inside `measured`.
const std::string kBad = "error invalid args `measured` for command `dictation_settled`: ";

TEST(DictationSettled, WritesTheOwnerMarkThenTheMeasuredMarkAtOneMoment) {
  HistoryShell s;
  // The spaces around the user are deliberate: the name is checked for being blank but written as
  // it came, untrimmed.
  EXPECT_EQ(s.call("dictation_settled",
                   R"({"id":"1-d1","user":" u ","measured":{"waitMs":12,"cleanup":"c","tripped":"t","outcome":"o"}})"),
            "value null");
  // The whole file is compared as text, so the order of the marks, the order of the keys and the
  // newline after each record are all part of what is promised here.
  EXPECT_EQ(s.file(),
            R"({"id":"1-d1","at":"2023-11-14T22:13:20.123Z","kind":"owner","user":" u "})" "\n"
            R"({"id":"1-d1","at":"2023-11-14T22:13:20.123Z","kind":"measured","waitMs":12,"cleanup":"c","tripped":"t","outcome":"o"})" "\n");
}

TEST(DictationSettled, ABlankUserIsRefusedAndNothingIsWritten) {
  // The doubled backslashes leave JSON escapes in the argument, which the JSON parser turns into a
  // tab, a newline, a no-break space and an ideographic space. Blank therefore covers Unicode
  // white space and not just ASCII.
  for (const char* user : {"", "  ", "\\t\\n", "\\u00a0\\u3000"}) {
    HistoryShell s;
    EXPECT_EQ(s.call("dictation_settled", std::string(R"({"id":"1-d1","measured":{},"user":")") + user + "\"}"),
              "error no account to own the dictation")
        << user;
    // The refusal comes before the first write, so the file is not even created.
    EXPECT_FALSE(std::filesystem::exists(s.data.path / kHistoryFile)) << user;
  }
}

// What each `measured` becomes in the measured mark, or how it is refused.
TEST(DictationSettled, MeasuredTable) {
  // A field that was not given is written as null and not left out, so a measured mark has the
  // same four keys whatever was passed.
  const std::string none = R"("waitMs":null,"cleanup":null,"tripped":null,"outcome":null)";
  // An object is read by name and ignores unknown keys; an array is read by position in the order
  // waitMs, cleanup, tripped, outcome, and what it lacks becomes null. So `[7,"c"]` gives waitMs 7
  // and cleanup "c", while a fifth element is refused. The value 18446744073709551615 is the
  // largest u64 and must come through digit for digit, which a double could not do. 1e3 is refused
  // although it is a whole number, because its exponent makes it floating point.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"{}", none},
      {"[]", none},
      {R"({"waitMs":3,"other":true,"cleanup":null})", R"("waitMs":3,"cleanup":null,"tripped":null,"outcome":null)"},
      {R"({"waitMs":18446744073709551615})", R"("waitMs":18446744073709551615,"cleanup":null,"tripped":null,"outcome":null)"},
      {R"([7,"c"])", R"("waitMs":7,"cleanup":"c","tripped":null,"outcome":null)"},
      {R"([null,null,null,"o"])", R"("waitMs":null,"cleanup":null,"tripped":null,"outcome":"o")"},
      {R"({"waitMs":1.5})", kBad + "invalid type: floating point, expected u64 (field `waitMs`)"},
      {R"({"waitMs":1e3})", kBad + "invalid type: floating point, expected u64 (field `waitMs`)"},
      {R"({"waitMs":-1})", kBad + "invalid value: integer, expected u64 (field `waitMs`)"},
      {R"({"waitMs":"x"})", kBad + "invalid type: string, expected u64 (field `waitMs`)"},
      {R"({"cleanup":5})", kBad + "invalid type: integer, expected a string (field `cleanup`)"},
      {R"([1,{}])", kBad + "invalid type: map, expected a string (element 1)"},
      {R"([1,"a","b","c","d"])", kBad + "invalid length 5, expected fewer elements in array"},
      {"null", kBad + "invalid type: null, expected struct Measured"},
      {"1.5", kBad + "invalid type: floating point, expected struct Measured"},
      {"-1", kBad + "invalid type: integer, expected struct Measured"},
      {"true", kBad + "invalid type: boolean, expected struct Measured"},
      {R"("x")", kBad + "invalid type: string, expected struct Measured"},
  };
  for (const auto& [measured, expected] : rows) {
    HistoryShell s;
    const std::string answer = s.call("dictation_settled", R"({"id":"1-d1","user":"u","measured":)" + measured + "}");
    // Asks whether the text starts with "error ". A row holds either a whole refusal or just the
    // tail of the expected measured mark.
    if (expected.rfind("error ", 0) == 0) {
      EXPECT_EQ(answer, expected) << measured;
      // All arguments are read before anything is written, so a bad `measured` leaves no owner
      // mark behind either.
      EXPECT_FALSE(std::filesystem::exists(s.data.path / kHistoryFile)) << measured;
      continue;
    }
    EXPECT_EQ(answer, "value null") << measured;
    const auto lines = lines_of(s.file());
    // This has to stop the test, since the next line reads the second element. The first line is
    // the owner mark.
    ASSERT_EQ(lines.size(), 2u) << measured;
    EXPECT_EQ(lines[1], R"({"id":"1-d1","at":"2023-11-14T22:13:20.123Z","kind":"measured",)" + expected + "}") << measured;
  }
}

// Arguments are read in the order id, user, measured; the first bad one is the one named,
// by what kind of value it was, never by the value.
TEST(DictationSettled, ArgumentRefusals) {
  const std::string cmd = "error invalid args `";
  // The first row has a missing id, a bad user and a bad `measured` together, and only the id is
  // named. The answers are compared whole, so a message that repeated 987654321 or the account
  // name from the arguments would fail its row.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"user":5,"measured":null})", cmd + "id` for command `dictation_settled`: command dictation_settled missing required key id"},
      {R"({"id":987654321,"user":"u","measured":{}})", cmd + "id` for command `dictation_settled`: invalid type: integer, expected a string"},
      {R"({"id":"1-d1","user":null,"measured":{}})", cmd + "user` for command `dictation_settled`: invalid type: null, expected a string"},
      {R"({"id":"1-d1","user":["secret-account"],"measured":{}})", cmd + "user` for command `dictation_settled`: invalid type: sequence, expected a string"},
      {R"({"id":"1-d1","user":"u"})", cmd + "measured` for command `dictation_settled`: command dictation_settled missing required key measured"},
      {R"({"id":"1-d1","user":"u","measured":{"cleanup":"fine","tripped":{"secret":"value"}}})",
       cmd + "measured` for command `dictation_settled`: invalid type: map, expected a string (field `tripped`)"},
  };
  for (const auto& [args, expected] : rows) {
    HistoryShell s;
    EXPECT_EQ(s.call("dictation_settled", args), expected) << args;
    EXPECT_FALSE(std::filesystem::exists(s.data.path / kHistoryFile)) << args;
  }
}

TEST(DictationSettled, AFailedOwnerMarkWritesNoMeasuredMarkAndAFailedMeasuredMarkKeepsTheOwner) {
  // The text is taken from the C++ library, since the wording for a full disk differs between
  // platforms.
  const std::string full = std::generic_category().message(ENOSPC);
  HistoryShell s;
  // No write may succeed: the owner mark fails, the command stops there, and no measured mark is
  // tried.
  s.fill_after(0);
  EXPECT_EQ(s.call("dictation_settled", R"({"id":"1-d1","user":"u","measured":{}})"), "error history write: " + full);
  EXPECT_EQ(s.file(), "");
  // One write may succeed now: the owner mark lands and the measured mark fails. Nothing is rolled
  // back, so a caller that gets this error may still find the owner recorded.
  s.fill_after(1);
  EXPECT_EQ(s.call("dictation_settled", R"({"id":"1-d1","user":"u","measured":{}})"), "error history write: " + full);
  EXPECT_EQ(s.file(), R"({"id":"1-d1","at":"2023-11-14T22:13:20.123Z","kind":"owner","user":"u"})" "\n");
}

TEST(DictationSettled, AForgottenIdKeepsOnlyItsOwnerMark) {
  HistoryShell s;
  // The id is put straight into the set, without going through a command that forgets.
  s.history().forgotten_ids.lock_ignoring_poison()->insert("1-d1");
  // The dropped measured mark is not reported: the caller gets the same answer as when both marks
  // were written.
  EXPECT_EQ(s.call("dictation_settled", R"({"id":"1-d1","user":"u","measured":[]})"), "value null");
  EXPECT_EQ(s.file(), R"({"id":"1-d1","at":"2023-11-14T22:13:20.123Z","kind":"owner","user":"u"})" "\n");
}

TEST(DictationSettled, WithoutADataFolderNothingIsWritten) {
  HistoryShell s;
  // HistoryShell puts back VESK_DATA_DIR alone, so this test has to look after the other two
  // itself.
  std::optional<std::string> home, xdg;
  if (const char* h = std::getenv("HOME")) home = h;
  if (const char* x = std::getenv("XDG_DATA_HOME")) xdg = x;
  vesk::testing::set_env("VESK_DATA_DIR", "");
  vesk::testing::unset_env("XDG_DATA_HOME");
  vesk::testing::unset_env("HOME");
  // Both answers are collected first and checked after HOME and XDG_DATA_HOME are back, so the
  // missing variables affect just these two calls.
  const std::string answer = s.call("dictation_settled", R"({"id":"1-d1","user":"u","measured":{}})");
  const std::string marked = s.call("dictation_mark", R"({"id":"1-d1","kind":"gone"})");
  // A variable that was not set before the test stays unset.
  if (home) vesk::testing::set_env("HOME", *home);
  if (xdg) vesk::testing::set_env("XDG_DATA_HOME", *xdg);
  EXPECT_EQ(answer, "error no local data folder: neither XDG_DATA_HOME nor HOME is set");
  EXPECT_EQ(marked, "error no local data folder: neither XDG_DATA_HOME nor HOME is set");
}

TEST(DictationMark, OnlyTheFourKindsAreMarks) {
  // The match is exact, so a capital letter or a trailing space is enough for a refusal. "owner"
  // and "measured" are kinds found in the file, but a page cannot write them through this command.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"uploaded", true}, {"refused", true}, {"gone", true},     {"unsent", true},  {"Uploaded", false},
      {"deleted", false}, {"owner", false},  {"measured", false}, {"gone ", false}, {"", false},
  };
  for (const auto& [kind, mark] : rows) {
    HistoryShell s;
    const std::string answer = s.call("dictation_mark", R"({"id":"1-d1","kind":")" + kind + "\"}");
    if (!mark) {
      // Unlike the refusals of wrongly typed arguments, this one repeats the value it was given.
      EXPECT_EQ(answer, "error not a mark: " + kind);
      EXPECT_FALSE(std::filesystem::exists(s.data.path / kHistoryFile)) << kind;
      continue;
    }
    EXPECT_EQ(answer, "value null") << kind;
    EXPECT_EQ(s.file(), R"({"id":"1-d1","at":"2023-11-14T22:13:20.123Z","kind":")" + kind + "\"}\n");
  }
}

TEST(DictationMark, TheClockIsReadForEachMarkAndBefore1970CountsAsZero) {
  HistoryShell s;
  // An id with a slash is accepted here and written as it is.
  ASSERT_EQ(s.call("dictation_mark", R"({"id":"a/b","kind":"gone"})"), "value null");
  // One and a half seconds before the epoch. The time is raised to 0 and comes out as
  // 1970-01-01T00:00:00.000Z, not as the last seconds of 1969.
  s.shell.clock.set_wall_unix_ms(-1500);
  ASSERT_EQ(s.call("dictation_mark", R"({"id":"a/b","kind":"gone"})"), "value null");
  // The leap day of 2000, a century year that does have one because it divides by 400.
  s.shell.clock.set_wall_unix_ms(951'782'400'000);
  ASSERT_EQ(s.call("dictation_mark", R"({"id":"a/b","kind":"gone"})"), "value null");
  // Records stay in the order of the calls, even when the clock has gone backwards between them.
  EXPECT_EQ(s.file(),
            R"({"id":"a/b","at":"2023-11-14T22:13:20.123Z","kind":"gone"})" "\n"
            R"({"id":"a/b","at":"1970-01-01T00:00:00.000Z","kind":"gone"})" "\n"
            R"({"id":"a/b","at":"2000-02-29T00:00:00.000Z","kind":"gone"})" "\n");
}

TEST(DictationMark, AForgottenIdKeepsUnsentAndDropsUploaded) {
  HistoryShell s;
  s.history().forgotten_ids.lock_ignoring_poison()->insert("1-d1");
  // The mark is dropped but the answer is still success, so the page cannot tell from it that
  // nothing was written.
  EXPECT_EQ(s.call("dictation_mark", R"({"id":"1-d1","kind":"uploaded"})"), "value null");
  EXPECT_EQ(s.call("dictation_mark", R"({"id":"1-d1","kind":"unsent"})"), "value null");
  EXPECT_EQ(s.file(), R"({"id":"1-d1","at":"2023-11-14T22:13:20.123Z","kind":"unsent"})" "\n");
}

TEST(DictationMark, ArgumentRefusals) {
  // One shell serves both calls, because neither may write; the check at the end covers them
  // together.
  HistoryShell s;
  // The kind is wrong as well, but the id is read first and so it is the one reported.
  EXPECT_EQ(s.call("dictation_mark", R"({"kind":7})"),
            "error invalid args `id` for command `dictation_mark`: command dictation_mark missing required key id");
  EXPECT_EQ(s.call("dictation_mark", R"({"id":"1-d1","kind":false})"),
            "error invalid args `kind` for command `dictation_mark`: invalid type: boolean, expected a string");
  EXPECT_FALSE(std::filesystem::exists(s.data.path / kHistoryFile));
}

// The owner each call leaves, seen in the next kept-audio record.
TEST(DictationSetOwner, Table) {
  // A user that is absent, null or blank clears the owner, and the next record then has no `user`
  // key at all. Any other text is kept with its spaces.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"{}", ""},
      {R"({"user":null})", ""},
      {R"({"user":""})", ""},
      {R"({"user":"  "})", ""},
      {R"({"user":"\u2003\n"})", ""},
      {R"({"user":" u "})", R"(,"user":" u ")"},
  };
  for (const auto& [args, user] : rows) {
    HistoryShell s;
    // Without an owner set beforehand, a command that did nothing would pass the rows that expect
    // a cleared one.
    set_history_owner(s.history(), "before");
    EXPECT_EQ(s.call("dictation_set_owner", args), "value null") << args;
    // The owner is copied into the record at the time of the append. "A" shows that `at` is
    // written as given here, without being read as a time.
    ASSERT_TRUE(append_kept_audio(s.history(), s.data.path,
                                  {"1-d1", "A", "dictations/1-d1.ogg", 10, copy_history_owner(s.history())}));
    EXPECT_EQ(s.file(), R"({"id":"1-d1","at":"A","audio":"dictations/1-d1.ogg","ms":10)" + user + "}\n") << args;
  }
}

TEST(DictationSetOwner, ANumberIsRefusedAndTheOwnerStays) {
  HistoryShell s;
  set_history_owner(s.history(), "before");
  EXPECT_EQ(s.call("dictation_set_owner", R"({"user":12345})"),
            "error invalid args `user` for command `dictation_set_owner`: invalid type: integer, expected a string");
  // The argument is refused before the owner is touched, so a bad call does not clear it.
  EXPECT_EQ(copy_history_owner(s.history()), "before");
}

TEST(RecordHeard, WritesTheHeardRecordAtTheGivenMoment) {
  HistoryShell s;
  // The shell's clock stands in 2023 while the record says 2000, which shows that the time comes
  // from the argument and not from the clock.
  ASSERT_TRUE(record_heard(*s.shell.app, "1-d1", "hello", "en", 951'782'400'000));
  EXPECT_EQ(s.file(), R"({"id":"1-d1","at":"2000-02-29T00:00:00.000Z","heard":"hello","language":"en"})" "\n");
}

}  // namespace
}  // namespace vesk::dictation
