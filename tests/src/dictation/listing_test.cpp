// Listing the history: how its records fold into one entry per dictation, which kept audio
// counts, the order, and what a reader sees while others append.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <thread>

#include "src/dictation/history.h"
#include "src/dictation/listing.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using testing::TempFolder;
using testing::write_file;

// "value" + the listing as compact JSON, or "error " + its text.
std::string listed(const std::filesystem::path& data) {
  // Reading is not free of effects: read_history also deletes the kept audio of dictations marked
  // as deleted, so a test that looks at files must expect them to change here.
  auto entries = read_history(data);
  if (!entries) return "error " + entries.error();
  // ordered_json keeps keys in the order they were inserted. The rows compare text, so the key
  // order of entry_json is part of what they check.
  ordered_json out = ordered_json::array();
  for (const HistoryEntry& e : *entries) out.push_back(entry_json(e));
  return out.dump();
}

// One entry with everything but the id and `at` left null.
std::string entry(const std::string& id, const std::string& at, const std::string& rest = "") {
  // The id and `at` are pasted in without JSON escaping, so they must hold no quotes, backslashes
  // or control characters.
  std::string text = R"({"id":")" + id + R"(","at":")" + at + "\"";
  const std::string none = R"("text":null,"heard":null,"language":null,"app":null,"ms":null,"audio":false)";
  // rest replaces the whole tail rather than single fields, so a caller that gives it must spell
  // out all six keys in order, from `text` to `audio`. For example, entry("a", "T") gives id "a",
  // `at` "T", five nulls and `audio` false.
  return text + "," + (rest.empty() ? none : rest) + "}";
}

// One case of the fold: a history file, the files present beside it and the listing they must
// give. The name also steers the loop below, which looks for "no file".
struct FoldRow {
  const char* name;
  std::string history;
  std::vector<std::string> kept;  // files made under the data folder before the listing
  // Left empty, it means that only the order of the ids is checked, against a list written in the
  // loop.
  std::string expected;
};

// The rows pin how records with the same id merge. Lines that do not parse to an object with a
// text id are skipped one by one. `ms` counts only as an unsigned integer up to 2^64-1, and a
// later audio record without a valid one resets it to null. `audio` is true only when the id is
// valid, the recorded path is exactly dictations/<id>.ogg and the file exists.
TEST(ReadHistory, FoldTable) {
  // Shared by several rows. Its `said` and `text` differ, so the entry shows both, with `said`
  // under the name `heard`.
  const std::string said_en = R"({"id":"a","at":"T1","said":"s","text":"t","language":"en","app":"Notes","bundle":null})";
  // The row with two said lines shows most of the merging at once. `at` 5 is no text, so the first
  // usable one, T2, is taken. `text` and `heard` come from the later said line, t2 and s2. Its
  // null app leaves A1 standing. The language goes en, fr, de and stays there, since neither the
  // null on the audio record nor the "xx" on the outcome record counts.
  const std::vector<FoldRow> rows = {
      {"no file", "", {}, "[]"},
      {"an empty file", "\n", {}, "[]"},
      {"a line that is not UTF-8 is skipped, the rest read", said_en + "\n{\"id\":\"b\",\"heard\":\"\xff\"}\n", {},
       "[" + entry("a", "T1", R"("text":"t","heard":"s","language":"en","app":"Notes","ms":null,"audio":false)") + "]"},
      {"garbled, empty, array and trailing-text lines are skipped",
       "garbled{\n\n" R"([{"id":"b","heard":"x"}])" "\n" R"({"id":"c","heard":"x"} tail)" "\n"
       R"({"id":"d","heard":"y"}{"id":"e","heard":"z"})" "\n" R"("a")" "\n" R"({"id":7,"heard":"n"})" "\n"
       R"({"heard":"no id"})" "\n" R"({"id":"a","at":"T1","heard":"hi","language":"en"})" "\n" R"({"id":"f","at":"T)",
       {}, "[" + entry("a", "T1", R"("text":"hi","heard":null,"language":"en","app":null,"ms":null,"audio":false)") + "]"},
      {"CRLF lines read as LF lines", said_en + "\r\n" R"({"id":"a","at":"T2","audio":"x","ms":3})" "\r\n", {},
       "[" + entry("a", "T1", R"("text":"t","heard":"s","language":"en","app":"Notes","ms":3,"audio":false)") + "]"},
      {"heard only: its transcript is the text", R"({"id":"a","at":"T1","heard":" h ","language":"de"})" "\n", {},
       "[" + entry("a", "T1", R"("text":" h ","heard":null,"language":"de","app":null,"ms":null,"audio":false)") + "]"},
      {"a said that differs from the text only in white space",
       R"({"id":"a","at":"T1","said":" \u00a0t\u3000\n","text":"t\t","language":"en","app":null})" "\n", {},
       "[" + entry("a", "T1", R"("text":"t\t","heard":null,"language":"en","app":null,"ms":null,"audio":false)") + "]"},
      {"a said that differs otherwise is heard as stored",
       R"({"id":"a","at":"T1","said":" x ","text":"t","language":"en","app":null})" "\n", {},
       "[" + entry("a", "T1", R"("text":"t","heard":" x ","language":"en","app":null,"ms":null,"audio":false)") + "]"},
      {"a blank transcript is no heard", R"({"id":"a","at":"T1","said":"  ","text":"t"})" "\n", {},
       "[" + entry("a", "T1", R"("text":"t","heard":null,"language":null,"app":null,"ms":null,"audio":false)") + "]"},
      {"the transcript comes from said, not from a heard record",
       R"({"id":"a","at":"T1","heard":"h","language":"en"})" "\n" R"({"id":"a","at":"T2","said":"s","text":"t"})" "\n",
       {}, "[" + entry("a", "T1", R"("text":"t","heard":"s","language":"en","app":null,"ms":null,"audio":false)") + "]"},
      {"two said lines: the later counts, a null app keeps the earlier; language last, at first",
       R"({"id":"a","at":5,"said":"s1","text":"t1","language":"en","app":"A1"})" "\n"
       R"({"id":"a","at":"T2","heard":"h","language":"fr"})" "\n"
       R"({"id":"a","at":"T3","said":"s2","text":"t2","language":"de","app":null})" "\n"
       R"({"id":"a","at":"T4","audio":"x","ms":1,"language":null})" "\n"
       R"({"id":"a","at":"T5","outcome":"pasted","language":"xx"})" "\n",
       {}, "[" + entry("a", "T2", R"("text":"t2","heard":"s2","language":"de","app":"A1","ms":1,"audio":false)") + "]"},
      {"a key given twice counts with its last value",
       R"({"id":"a","at":"T1","said":"s","text":"one","text":"two"})" "\n", {},
       "[" + entry("a", "T1", R"("text":"two","heard":"s","language":null,"app":null,"ms":null,"audio":false)") + "]"},
      {"ms 12.5 after an integer is null", R"({"id":"a","at":"T","audio":"x","ms":4})" "\n" R"({"id":"a","audio":"x","ms":12.5})" "\n",
       {}, "[" + entry("a", "T") + "]"},
      {"ms -1 is null", R"({"id":"a","at":"T","audio":"x","ms":4})" "\n" R"({"id":"a","audio":"x","ms":-1})" "\n", {},
       "[" + entry("a", "T") + "]"},
      {"a missing ms is null", R"({"id":"a","at":"T","audio":"x","ms":4})" "\n" R"({"id":"a","audio":"x"})" "\n", {},
       "[" + entry("a", "T") + "]"},
      {"ms 1e3, -0 and 2^64 are null, 2^64-1 counts",
       R"({"id":"a","at":"T","audio":"x","ms":1e3})" "\n" R"({"id":"b","at":"T","audio":"x","ms":-0})" "\n"
       R"({"id":"c","at":"T","audio":"x","ms":18446744073709551616})" "\n"
       R"({"id":"d","at":"T","audio":"x","ms":18446744073709551615})" "\n",
       {}, "[" + entry("d", "T", R"("text":null,"heard":null,"language":null,"app":null,"ms":18446744073709551615,"audio":false)") +
               "," + entry("c", "T") + "," + entry("b", "T") + "," + entry("a", "T") + "]"},
      {"kept audio that names its own file counts",
       R"({"id":"a","at":"T","audio":"dictations/a.ogg","ms":9})" "\n", {"dictations/a.ogg"},
       "[" + entry("a", "T", R"("text":null,"heard":null,"language":null,"app":null,"ms":9,"audio":true)") + "]"},
      {"a wrong audio path, a missing file or an id that is no id: no audio",
       R"({"id":"a","at":"T","audio":"other/a.ogg"})" "\n" R"({"id":"b","at":"T","audio":"dictations\\b.ogg"})" "\n"
       R"({"id":"c","at":"T","audio":"dictations/c.ogg"})" "\n" R"({"id":"d.e","at":"T","audio":"dictations/d.e.ogg"})" "\n"
       R"({"id":"f","at":"T","audio":"dictations//f.ogg"})" "\n",
       {"other/a.ogg", "dictations\\b.ogg", "dictations/d.e.ogg", "dictations/f.ogg"},
       "[" + entry("f", "T") + "," + entry("d.e", "T") + "," + entry("c", "T") + "," + entry("b", "T") + "," +
           entry("a", "T") + "]"},
      {"a later audio text replaces the earlier one",
       R"({"id":"a","at":"T","audio":"dictations/a.ogg"})" "\n" R"({"id":"a","audio":"dictations/old.ogg"})" "\n",
       {"dictations/a.ogg"}, "[" + entry("a", "T") + "]"},
      {"a deletion mark placed first hides the dictation",
       R"({"at":"T0","id":"a","kind":"deleted"})" "\n" + said_en + "\n" R"({"id":"a","at":"T","audio":"dictations/a.ogg","ms":1})" "\n"
       R"({"id":"b","at":"T","heard":"b"})" "\n",
       {"dictations/a.ogg"},
       "[" + entry("b", "T", R"("text":"b","heard":null,"language":null,"app":null,"ms":null,"audio":false)") + "]"},
      {"marks and outcomes list nothing",
       R"({"id":"a","at":"T","kind":"owner","user":"u"})" "\n" R"({"id":"a","at":"T","outcome":"pasted"})" "\n"
       R"({"id":"a","at":"T","kind":"measured","waitMs":1})" "\n",
       {}, "[]"},
      {"ties on at put the greater id first, byte by byte; an empty at goes last",
       R"({"id":"B","at":"2026-01-01T00:00:00.000Z","heard":"x"})" "\n"
       R"({"id":"c","heard":"x"})" "\n"
       R"({"id":"a","at":"2026-01-01T00:00:00.000Z","heard":"x"})" "\n"
       R"({"id":"\u00e9","at":"2026-01-01T00:00:00.000Z","heard":"x"})" "\n"
       R"({"id":"d","at":"2026-01-02T00:00:00.000Z","heard":"x"})" "\n",
       {}, ""},
  };
  for (const FoldRow& row : rows) {
    // A fresh folder for each row, since files kept for one row could turn another row's `audio`
    // true.
    TempFolder data;
    // The row is found by its name: renamed, it would write an empty file and no longer cover a
    // missing one.
    if (std::string(row.name) != "no file") write_file(data.path / kHistoryFile, row.history);
    // The content does not matter to the listing, which only asks whether a regular file is there.
    for (const std::string& kept : row.kept) write_file(data.path / kept, "OggS");
    const std::string got = listed(data.path);
    if (row.expected.empty()) {
      auto entries = read_history(data.path);
      ASSERT_TRUE(entries) << row.name;
      std::vector<std::string> ids;
      for (const auto& e : *entries) ids.push_back(e.id);
      EXPECT_EQ(ids, (std::vector<std::string>{"d", "\u00e9", "a", "B", "c"})) << row.name;
      continue;
    }
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

TEST(ReadHistory, ADeletionMarkDeletesTheKeptAudioWhereverItStands) {
  TempFolder data;
  // The mark for a stands before the record that names its audio, so deleting cannot depend on the
  // order of lines. The mark for ../x is no valid id; joined blindly, dictations/../x.ogg would
  // reach x.ogg in the data folder.
  write_file(data.path / kHistoryFile,
             R"({"at":"T0","id":"a","kind":"deleted"})" "\n"
             R"({"id":"a","at":"T","audio":"dictations/a.ogg","ms":1})" "\n"
             R"({"at":"T0","id":"../x","kind":"deleted"})" "\n"
             R"({"id":"b","at":"T","audio":"dictations/b.ogg","ms":1})" "\n");
  write_file(data.path / "dictations/a.ogg", "OggS");
  write_file(data.path / "dictations/b.ogg", "OggS");
  write_file(data.path / "x.ogg", "not ours to delete");
  // The listing itself does the deleting, so this call must come before the checks on the files.
  ASSERT_TRUE(read_history(data.path));
  EXPECT_FALSE(std::filesystem::exists(data.path / "dictations/a.ogg"));
  EXPECT_TRUE(std::filesystem::exists(data.path / "dictations/b.ogg"));
  EXPECT_TRUE(std::filesystem::exists(data.path / "x.ogg"));
}

TEST(ReadHistory, KeptAudioMustBeARegularFileLinksFollowed) {
  TempFolder data;
  write_file(data.path / kHistoryFile,
             R"({"id":"a","at":"T","audio":"dictations/a.ogg"})" "\n"
             R"({"id":"b","at":"T","audio":"dictations/b.ogg"})" "\n"
             R"({"id":"c","at":"T","audio":"dictations/c.ogg"})" "\n");
  write_file(data.path / "elsewhere.ogg", "OggS");
  // The name is right but it is a folder, so a has no audio.
  std::filesystem::create_directories(data.path / "dictations/a.ogg");
  // A link to a regular file counts as kept audio, because the check looks at the link's target.
  std::filesystem::create_symlink(data.path / "elsewhere.ogg", data.path / "dictations/b.ogg");
  // gone.ogg is never made, so this link leads nowhere and c has no audio.
  std::filesystem::create_symlink(data.path / "gone.ogg", data.path / "dictations/c.ogg");
  auto entries = read_history(data.path);
  ASSERT_TRUE(entries);
  std::map<std::string, bool> audio;
  for (const auto& e : *entries) audio[e.id] = e.audio;
  EXPECT_EQ(audio, (std::map<std::string, bool>{{"a", false}, {"b", true}, {"c", false}}));
}

TEST(ReadHistory, AnUnreadableFileFailsWithItsText) {
  TempFolder data;
  // A folder in the history's place exists but cannot be read as a file. That is an error, unlike
  // a missing file, which lists as empty.
  std::filesystem::create_directories(data.path / kHistoryFile);
  EXPECT_EQ(listed(data.path), "error history read: Is a directory");
}

TEST(ReadKeptAudio, AnswersTheBytesOfListedAudioOnly) {
  TempFolder data;
  // The NUL in the middle needs the explicit length of 7, and 0xff is not valid UTF-8, so the
  // bytes must pass through without being treated as text.
  const std::string bytes("OggS\0\xff\x01", 7);
  write_file(data.path / kHistoryFile,
             R"({"id":"a","at":"T","audio":"dictations/a.ogg","ms":1})" "\n"
             R"({"id":"b","at":"T","heard":"no audio"})" "\n"
             R"({"id":"c","at":"T","audio":"dictations/c.ogg","ms":1})" "\n"
             R"({"at":"T","id":"c","kind":"deleted"})" "\n");
  write_file(data.path / "dictations/a.ogg", bytes);
  // b's file exists but no record names it, so it must still be refused: the listing decides, not
  // the folder.
  write_file(data.path / "dictations/b.ogg", bytes);
  write_file(data.path / "dictations/c.ogg", bytes);
  auto a = read_kept_audio(data.path, "a");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, bytes);
  // Three ways to have no audio share one answer: b has no audio record, c is marked as deleted
  // and zz is not in the history.
  for (const char* id : {"b", "c", "zz"}) {
    auto got = read_kept_audio(data.path, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error(), "this dictation has no kept audio") << id;
  }
  EXPECT_FALSE(std::filesystem::exists(data.path / "dictations/c.ogg"));  // the listing's own deletion
  // These are refused for their form, with a different text from that of an unknown id. 65
  // characters are too many, and a dot or a slash is not allowed, which keeps an id from leading
  // out of the dictations folder.
  for (std::string id : {std::string(""), std::string(65, 'a'), std::string("a.b"), std::string("a/b"),
                         std::string("../a")}) {
    auto got = read_kept_audio(data.path, id);
    ASSERT_FALSE(got) << id;
    EXPECT_EQ(got.error(), "not a dictation id") << id;
  }
}

TEST(ReadKeptAudio, PassesOnTheListingsFailureAndTheReadFailure) {
  TempFolder data;
  EXPECT_EQ(read_kept_audio(data.path, "a").error(), "this dictation has no kept audio");  // no history
  write_file(data.path / kHistoryFile, "\xfe\n");
  // The bad line is skipped, so this is again an empty listing and not a read failure.
  EXPECT_EQ(read_kept_audio(data.path, "a").error(), "this dictation has no kept audio");

  // The record and the file must both be good, or the call would stop at "no kept audio" and never
  // reach the read.
  write_file(data.path / kHistoryFile, R"({"id":"a","at":"T","audio":"dictations/a.ogg","ms":1})" "\n");
  write_file(data.path / "dictations/a.ogg", "OggS");
#ifdef _WIN32
  GTEST_SKIP() << "a file's modes are no refusal on Windows";
#else
  ::chmod((data.path / "dictations/a.ogg").c_str(), 0);
  // Root passes over file modes, so the read would succeed and there would be no error to compare.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without permissions";
#endif
  // The listing still counts the file, as finding a regular file needs no right to read it. Only
  // the read that follows fails, hence the "audio read" prefix.
  EXPECT_EQ(read_kept_audio(data.path, "a").error(), "audio read: Permission denied");
}

// Appends are not waited for: a line being written may be read in part, and is skipped then.
TEST(ReadHistory, ReadingWhileFourThreadsAppendNeverListsHalfARecord) {
  TempFolder data;
  History history;
  constexpr int kThreads = 4, kEach = 40;
  // The id stands at both ends of 3000 x's, so a record cut short or mixed with another cannot
  // match. For t0-0 that makes 3008 characters.
  auto text_of = [](const std::string& id) { return id + std::string(3000, 'x') + id; };
  // Starts at the full count, before any thread runs, so the reader cannot see 0 until every
  // writer has finished.
  std::atomic<int> writing{kThreads};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int n = 0; n < kEach; ++n) {
        // Thread and number together make each id unique, so no two records fold into one entry
        // and the final count is exact.
        const std::string id = "t" + std::to_string(t) + "-" + std::to_string(n);
        // EXPECT and not ASSERT: a failed ASSERT would return from the lambda before the count
        // below is lowered, and the reader would loop for ever.
        EXPECT_TRUE(append_said(history, data.path, {id, "2026-01-01T00:00:00.000Z", "s", text_of(id), "en", "A", {}}));
      }
      writing.fetch_sub(1, std::memory_order_seq_cst);
    });
  size_t reads = 0, most = 0;
  // The second condition makes sure of one read even if the writers finish before the loop is
  // first tested.
  while (writing.load(std::memory_order_seq_cst) > 0 || reads == 0) {
    auto entries = read_history(data.path);
    ASSERT_TRUE(entries) << entries.error();
    ++reads;
    most = std::max(most, entries->size());
    for (const HistoryEntry& e : *entries) {
      // An entry may be absent while its line is still being written, but one that is listed must
      // be whole.
      ASSERT_EQ(e.text, text_of(e.id)) << e.id;
      ASSERT_EQ(e.heard, "s");
      ASSERT_EQ(e.app, "A");
      ASSERT_EQ(e.at, "2026-01-01T00:00:00.000Z");
    }
  }
  // All appends are complete after the joins, so the read below has no half-written line to skip.
  for (auto& w : writers) w.join();
  auto all = read_history(data.path);
  ASSERT_TRUE(all);
  // 4 threads with 40 records each give 160: no append was lost or damaged by the others.
  EXPECT_EQ(all->size(), static_cast<size_t>(kThreads * kEach));
  // Puts the number of reads into the test report, since it varies with timing and is not checked.
  RecordProperty("reads", static_cast<int>(reads));
}

}  // namespace
}  // namespace vesk::dictation
