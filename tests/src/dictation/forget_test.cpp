// Forgetting one dictation: the rewritten file byte for byte, the marks it adds, what a
// failure at each step leaves, and what is written for the id afterwards.
#include <gtest/gtest.h>

#include "tests/file_modes.h"
#include <sys/stat.h>

#include <cerrno>

#include "common/diag.h"
#include "src/dictation/forget.h"
#include "src/dictation/history.h"
#include "src/dictation/listing.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using testing::file_text;
using testing::TempFolder;
using testing::write_file;

// Runs forget_dictation, and forget_task which takes its time from a clock, on real files in a
// fresh temporary folder and compares the history text left behind. fixture() is the input and
// kept() the part that must survive, so an expected file is kept() plus the marks added at its
// end. Failures come from giving History a FailingFiles as its file layer. The tests check three
// things together: the history file, the audio beside it, and h.forgotten_ids, which gains the id
// once the rewrite is in place and from then on makes appends drop that dictation's content.
constexpr const char* kAt = "2026-12-16T04:00:00.000Z";

// Every kind of line the rewrite tells apart, some ending in CRLF.
std::string fixture(bool owner_mark) {
  // A raw string takes no escapes, so each line end is an ordinary literal joined on after it. The
  // ids are picked to catch loose matching: XX starts with X but is another dictation, the torn
  // lines are not JSON yet still name an id, and the array holds X one level down. The last line
  // has no line end at all.
  std::string text;
  if (owner_mark) text += R"({"id":"X","at":"T0","kind":"owner","user":"u-0"})" "\r\n";
  text += R"({"id":"X","at":"T1","said":"s","text":"t","language":"en","app":null,"bundle":null})" "\r\n"
          R"({"id":"Y","at":"T1","heard":"y","language":"en"})" "\r\n"
          R"({"id":"X","at":"T2","audio":"dictations/X.ogg","ms":5,"user":"u-7"})" "\n"
          R"(torn {"id":"X","at":"T2","said":"half)" "\n"
          R"(torn {"id":"Y","at":"T2")" "\n"
          "\n"
          "\r\n"
          R"({"id":"X","at":"T3","kind":"unsent"})" "\n"
          R"({"id":"X","at":"T3","kind":"measured","waitMs":1,"cleanup":null,"tripped":null,"outcome":"pasted"})" "\n"
          R"({"id":"X","at":"T4","kind":"uploaded"})" "\n"
          R"({"at":"T4","id":"X","kind":"deleted"})" "\n"
          R"({"id":"Y","at":"T5","audio":"dictations/Y.ogg","ms":1,"user":"u-y"})" "\n"
          R"({"id":"X","at":"T5","outcome":"pasted"})" "\n"
          R"({"id":"X","kind":5})" "\n"
          R"({"id":"XX","at":"T6","heard":"xx"})" "\n"
          R"([{"id":"X"}])" "\n"
          R"({"id":"X","at":"T7","heard":"last, without its end"})";
  return text;
}

// What stays of it, with LF line ends.
std::string kept(bool owner_mark) {
  // Marks of X that tell ownership stay (owner, unsent, deleted), and so does everything of Y and
  // XX, in the old order. The Y line that ended in CRLF comes out with LF, and the two blank lines
  // are gone.
  std::string text;
  if (owner_mark) text += R"({"id":"X","at":"T0","kind":"owner","user":"u-0"})" "\n";
  text += R"({"id":"Y","at":"T1","heard":"y","language":"en"})" "\n"
          R"(torn {"id":"Y","at":"T2")" "\n"
          R"({"id":"X","at":"T3","kind":"unsent"})" "\n"
          R"({"at":"T4","id":"X","kind":"deleted"})" "\n"
          R"({"id":"Y","at":"T5","audio":"dictations/Y.ogg","ms":1,"user":"u-y"})" "\n"
          R"({"id":"XX","at":"T6","heard":"xx"})" "\n";
  return text;
}

// Blank lines vanish from the file too but are not part of this count. With them it would be 11.
constexpr uint64_t kRemoved = 9;  // said, audio, torn X, measured, uploaded, outcome, kind 5, array, heard

TEST(ForgetDictation, RewritesTheFileWithoutTheDictationAndAddsTheOwnerAndDeletionMarks) {
  TempFolder data;
  write_file(data.path / kHistoryFile, fixture(false));
  write_file(data.path / "dictations/X.ogg", "OggS");
  write_file(data.path / "dictations/Y.ogg", "OggS");
  History h;
  // The fixture has no owner mark, so the new one takes its user from X's kept audio record, u-7.
  // Without it the file would no longer tell whose dictation this was, because the audio record
  // itself is removed.
  auto forgot = forget_dictation(h, data.path, "X", kAt);
  ASSERT_TRUE(forgot) << forgot.error();
  EXPECT_EQ(forgot->lines, kRemoved);
  EXPECT_EQ(forget_json(*forgot).dump(), R"({"lines":9,"audio":true})");
  // Both marks go after everything kept, owner first. The old deletion mark of T4 stays where it
  // was, so the file ends up with two of them for X.
  EXPECT_EQ(file_text(data.path / kHistoryFile),
            kept(false) + R"({"id":"X","at":"2026-12-16T04:00:00.000Z","kind":"owner","user":"u-7"})" "\n"
                          R"({"at":"2026-12-16T04:00:00.000Z","id":"X","kind":"deleted"})" "\n");
  // Only X's own audio goes. Y.ogg shows that the folder is not swept, and the missing forget file
  // shows that it was renamed into place and not copied.
  EXPECT_FALSE(std::filesystem::exists(data.path / "dictations/X.ogg"));
  EXPECT_TRUE(std::filesystem::exists(data.path / "dictations/Y.ogg"));
  EXPECT_FALSE(std::filesystem::exists(data.path / kForgetFile));
  if (vesk::testing::kModesKept) {
    // A rename brings the new file's own mode along, whatever the old file had, so the forget file
    // must itself be private to the owner.
    EXPECT_EQ(std::filesystem::status(data.path / kHistoryFile).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_EQ(h.forgotten_ids.lock_ignoring_poison()->count("X"), 1u);
}

TEST(ForgetDictation, WithAnOwnerMarkPresentOnlyTheDeletionMarkIsAdded) {
  TempFolder data;
  write_file(data.path / kHistoryFile, fixture(true));
  History h;
  auto forgot = forget_dictation(h, data.path, "X", kAt);
  ASSERT_TRUE(forgot) << forgot.error();
  // No X.ogg was written in this test, so audio is false while the count is still 9: the extra
  // owner line is kept, not removed. The user stays u-0 from that line, although the audio record
  // says u-7.
  EXPECT_EQ(forget_json(*forgot).dump(), R"({"lines":9,"audio":false})");
  EXPECT_EQ(file_text(data.path / kHistoryFile),
            kept(true) + R"({"at":"2026-12-16T04:00:00.000Z","id":"X","kind":"deleted"})" "\n");
}

TEST(ForgetDictation, WithoutAUserOnlyTheDeletionMarkIsAdded) {
  TempFolder data;
  // Neither line can supply an owner: the audio record has no user, and the user in the second
  // line does not count because that line is not a kept audio record.
  write_file(data.path / kHistoryFile,
             R"({"id":"a","at":"T","audio":"dictations/a.ogg","ms":1})" "\n"
             R"({"id":"a","at":"T","user":"not kept audio","heard":"h"})" "\n");
  History h;
  auto forgot = forget_dictation(h, data.path, "a", "AT");
  ASSERT_TRUE(forgot);
  EXPECT_EQ(forgot->lines, 2u);
  EXPECT_EQ(file_text(data.path / kHistoryFile), R"({"at":"AT","id":"a","kind":"deleted"})" "\n");
}

TEST(ForgetDictation, ASecondForgetFindsNothingAndLaterRecordsKeepOnlyOwnership) {
  TempFolder data;
  write_file(data.path / kHistoryFile, fixture(false));
  History h;
  ASSERT_TRUE(forget_dictation(h, data.path, "X", kAt));
  const std::string after = file_text(data.path / kHistoryFile);

  // What is left of X is only its owner, unsent and deleted marks. Those are not removable, so X
  // counts as not found and no further deletion mark piles up.
  auto again = forget_dictation(h, data.path, "X", kAt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "no such dictation");
  EXPECT_EQ(file_text(data.path / kHistoryFile), after);

  // The append answers success although it writes nothing, so a late said record of a forgotten
  // dictation is not an error for its caller. The unsent mark after it is written, since it tells
  // ownership and no content.
  ASSERT_TRUE(append_said(h, data.path, {"X", "T9", "s", "t", "en", {}, {}}));
  EXPECT_EQ(file_text(data.path / kHistoryFile), after);
  ASSERT_TRUE(append_mark(h, data.path, {"X", "T9", "unsent"}));
  EXPECT_EQ(file_text(data.path / kHistoryFile), after + R"({"id":"X","at":"T9","kind":"unsent"})" "\n");

  // A new run has forgotten nothing, but the file still has nothing to remove.
  History next;
  EXPECT_EQ(forget_dictation(next, data.path, "X", kAt).error(), "no such dictation");
}

TEST(ForgetDictation, RefusalsTouchNothing) {
  TempFolder data;
  History h;
  // The missing history file is reported before anything is created, with the system's text for
  // the error after the prefix.
  EXPECT_EQ(forget_dictation(h, data.path, "a", kAt).error(), "history read: No such file or directory");
  // A torn letter of another dictation is no reason to refuse, nor one to find this one.
  const std::string before = "{\"id\":\"c\",\"heard\":\"\xc3\"}\n" R"({"id":"a","at":"T","heard":"h"})" "\n";
  write_file(data.path / kHistoryFile, before);
  write_file(data.path / "dictations/b.ogg", "OggS");
  // Audio alone does not make a dictation: with no line for b in the history the call refuses, and
  // b.ogg must stay.
  EXPECT_EQ(forget_dictation(h, data.path, "b", kAt).error(), "no such dictation");
  EXPECT_TRUE(std::filesystem::exists(data.path / "dictations/b.ogg"));
  for (std::string id : {std::string(""), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
                         std::string("../a")}) {
    // The id becomes part of the audio file's name, so one with a dot or a slash could name a file
    // elsewhere. The other two are the length limits passed by one: empty, and 65 characters where
    // 64 is the longest.
    EXPECT_EQ(forget_dictation(h, data.path, id, kAt).error(), "not a dictation id") << id;
  }
  EXPECT_EQ(file_text(data.path / kHistoryFile), before);
  // A refused id must not be remembered as forgotten, or later records of it would be dropped.
  EXPECT_TRUE(h.forgotten_ids.lock_ignoring_poison()->empty());
}

TEST(ForgetTask, StampsTheMarksWithTheWallClock) {
  TempFolder data;
  write_file(data.path / kHistoryFile, R"({"id":"a","at":"T","heard":"h"})" "\n");
  FakeClock clock;
  // 1,700,000,000 seconds after the epoch is 22:13:20 on 14 November 2023, and the remaining 123
  // become the milliseconds. The second half sets a clock before 1970, where -5 is held at 0;
  // turned into an unsigned number it would give a year far in the future.
  clock.set_wall_unix_ms(1'700'000'000'123);
  History h;
  ASSERT_TRUE(forget_task(h, clock, data.path, "a"));
  EXPECT_EQ(file_text(data.path / kHistoryFile), R"({"at":"2023-11-14T22:13:20.123Z","id":"a","kind":"deleted"})" "\n");
  write_file(data.path / kHistoryFile, R"({"id":"b","at":"T","heard":"h"})" "\n");
  clock.set_wall_unix_ms(-5);
  ASSERT_TRUE(forget_task(h, clock, data.path, "b"));
  EXPECT_EQ(file_text(data.path / kHistoryFile), R"({"at":"1970-01-01T00:00:00.000Z","id":"b","kind":"deleted"})" "\n");
}

// One call of the file layer fails as a busy, full or failing disk makes it.
class FailingFiles : public HistoryFiles {
 public:
  // Listed by file call, not in the order a forgetting makes them: remove is for the kept audio
  // and comes after the rename. The chosen step fails each time it is called, not just once.
  enum class Step { remove, create, write, sync, rename, folder };
  FailingFiles(Step step, int error) : step_(step), error_(error) {}
  int remove(const std::filesystem::path& f) override { return step_ == Step::remove ? error_ : HistoryFiles::remove(f); }
  int create_empty(const std::filesystem::path& f, File& file) override {
    if (step_ == Step::create) return error_;
    int e = HistoryFiles::create_empty(f, file);
    // Counts a file only when it was really opened, and close() takes one off, so open_ is 0 again
    // exactly when each opened file was closed once.
    if (!e) ++open_;
    return e;
  }
  int write(File& file, std::string_view bytes) override {
    if (step_ != Step::write) return HistoryFiles::write(file, bytes);
    // Half of it goes out before the disk fills.
    (void)HistoryFiles::write(file, bytes.substr(0, bytes.size() / 2));
    return error_;
  }
  int sync(File& file) override { return step_ == Step::sync ? error_ : HistoryFiles::sync(file); }
  int rename(const std::filesystem::path& a, const std::filesystem::path& b) override {
    // The real rename is not called in the failing case, so the old history stays under its name.
    return step_ == Step::rename ? error_ : HistoryFiles::rename(a, b);
  }
  int sync_folder(const std::filesystem::path& f) override {
    return step_ == Step::folder ? error_ : HistoryFiles::sync_folder(f);
  }
  void close(File& file) override {
    --open_;
    HistoryFiles::close(file);
  }
  int open_ = 0;

 private:
  Step step_;
  int error_;
};

TEST(ForgetDictation, FaultTable) {
  using Step = FailingFiles::Step;
  // One row for each step up to the rename, with the whole error text. Creating and writing share
  // the prefix "history rewrite", while sync and rename have their own.
  struct Row {
    Step step;
    int error;
    std::string expected;
  };
  // Each fails before the new file is in place: the history and the kept audio both stay.
  const std::vector<Row> rows = {
      {Step::create, EACCES, "history rewrite: Permission denied"},
      {Step::write, ENOSPC, "history rewrite: No space left on device"},
      {Step::sync, EIO, "history sync: Input/output error"},
      {Step::rename, EXDEV, "history rename: Invalid cross-device link"},
  };
  for (const Row& row : rows) {
    TempFolder data;
    const std::string before = fixture(false);
    write_file(data.path / kHistoryFile, before);
    write_file(data.path / "dictations/X.ogg", "OggS");
    auto files = std::make_shared<FailingFiles>(row.step, row.error);
    History h(files);
    auto forgot = forget_dictation(h, data.path, "X", kAt);
    ASSERT_FALSE(forgot) << row.expected;
    EXPECT_EQ(forgot.error(), row.expected);
    EXPECT_EQ(file_text(data.path / kHistoryFile), before) << row.expected;
    EXPECT_TRUE(std::filesystem::exists(data.path / "dictations/X.ogg")) << row.expected << ": the audio went";
    EXPECT_EQ(files->open_, 0) << row.expected << ": the forget file was left open";
    EXPECT_TRUE(h.forgotten_ids.lock_ignoring_poison()->empty()) << row.expected;
    // Nothing is forgotten: the next said record of the id is written.
    *h.history_lock.lock_ignoring_poison() = std::make_shared<HistoryFiles>();
    // The real file layer has just been put in place of the failing one, under the lock that
    // guards it, so this append tests only what the failed forgetting left in h. If X had been
    // marked forgotten, the append would succeed and write nothing.
    const SaidRecord later{"X", "T9", "s", "t", "en", {}, {}};
    ASSERT_TRUE(append_said(h, data.path, later)) << row.expected;
    // The fixture ends without a line end, so the append first supplies one. That is the "\n"
    // between the old text and the new record.
    EXPECT_EQ(file_text(data.path / kHistoryFile), before + "\n" + *history_line(record_json(later))) << row.expected;
  }
}

// Once the new file is in place the dictation is forgotten: a failure after it is told in the
// diagnostics and answers no failure. Audio that could not go is answered as not deleted, and
// the next listing deletes it.
TEST(ForgetDictation, AFailureAfterTheRenameIsToldAndTheForgettingDone) {
  struct Row {
    FailingFiles::Step step;
    int error;
    std::string answer;
    std::string told;
  };
  const std::vector<Row> rows = {
      {FailingFiles::Step::folder, EIO, R"({"lines":9,"audio":true})",
       "vesk: the history's folder could not be flushed after a forgetting: Input/output error"},
      {FailingFiles::Step::remove, EBUSY, R"({"lines":9,"audio":false})",
       "vesk: the kept audio of a forgotten dictation could not be deleted yet: Device or resource busy"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.told);
    TempFolder data;
    write_file(data.path / kHistoryFile, fixture(false));
    write_file(data.path / "dictations/X.ogg", "OggS");
    History h(std::make_shared<FailingFiles>(row.step, row.error));
    DiagCapture diag;
    auto forgot = forget_dictation(h, data.path, "X", kAt);
    ASSERT_TRUE(forgot) << forgot.error();
    EXPECT_EQ(forget_json(*forgot).dump(), row.answer);
    // Exactly one line is told, and it names neither the id nor the user.
    EXPECT_EQ(diag.lines(), std::vector<std::string>{row.told});
    EXPECT_EQ(file_text(data.path / kHistoryFile),
              kept(false) + R"({"id":"X","at":"2026-12-16T04:00:00.000Z","kind":"owner","user":"u-7"})" "\n"
                            R"({"at":"2026-12-16T04:00:00.000Z","id":"X","kind":"deleted"})" "\n");
    EXPECT_EQ(h.forgotten_ids.lock_ignoring_poison()->count("X"), 1u);
    // read_history is given just the folder, not h, so the failing layer has no part in it and the
    // leftover audio can go. In the folder row the audio was already gone.
    ASSERT_TRUE(read_history(data.path));
    EXPECT_FALSE(std::filesystem::exists(data.path / "dictations/X.ogg"));
  }
}

// A forget file a failed forgetting left behind is emptied by the next one.
TEST(ForgetDictation, AStaleForgetFileIsReplaced) {
  // The stale file is far longer than the new history. If it were opened without being emptied,
  // its tail of j bytes would follow the new lines and be renamed into the history with them.
  TempFolder data;
  write_file(data.path / kHistoryFile, R"({"id":"a","at":"T","heard":"h"})" "\n" R"({"id":"b","at":"T","heard":"h"})" "\n");
  write_file(data.path / kForgetFile, std::string(100'000, 'j'));
  History h;
  ASSERT_TRUE(forget_dictation(h, data.path, "a", "AT"));
  EXPECT_EQ(file_text(data.path / kHistoryFile),
            R"({"id":"b","at":"T","heard":"h"})" "\n" R"({"at":"AT","id":"a","kind":"deleted"})" "\n");
}

}  // namespace
}  // namespace vesk::dictation
