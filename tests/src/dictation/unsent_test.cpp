// The unsent summary at a fixed moment, the strict line reader under it, the time text read
// back, and which kept audio a page may fetch.
#include <gtest/gtest.h>

#include <random>

#include "src/dictation/history.h"
#include "src/dictation/record_reader.h"
#include "src/dictation/unsent.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictation {
namespace {

using testing::TempFolder;
using testing::write_file;

constexpr uint64_t kNow = 1'800'000'000'000;  // 2027-01-15T08:00:00.000Z
constexpr uint64_t kMinute = 60'000;

// The subtraction is unsigned, so `minutes` must stay within the 30,000,000 that kNow holds.
// ago(10) is 2027-01-15T07:50:00.000Z.
std::string ago(uint64_t minutes) { return format_at(kNow - minutes * kMinute); }

// An owner mark, without which a dictation that has no kept audio naming a user is not listed. Its
// "at" is no time text, which does no harm because the said time comes from other records.
std::string owner(const std::string& id, const std::string& user = "u") {
  // The arguments go in unescaped here and in the helpers below, so they must hold no quote or
  // backslash. The closing line end lets records be joined with a plain +.
  return R"({"id":")" + id + R"(","at":"T","kind":"owner","user":")" + user + "\"}\n";
}
// The record's "said" comes out as the summary's heard and its "text" as pasted, which is why
// item() expects "s" and "t".
std::string said(const std::string& id, const std::string& at, const std::string& text = "t") {
  return R"({"id":")" + id + R"(","at":")" + at + R"(","said":"s","text":")" + text +
         R"(","language":"en","app":null,"bundle":null})" "\n";
}
// The kind is written exactly as given, so a row can also try one that has no effect, such as
// "Uploaded" with a capital.
std::string mark(const std::string& id, const std::string& kind) {
  return R"({"id":")" + id + R"(","at":"T","kind":")" + kind + "\"}\n";
}

// An item as listed, with the said record above and no audio or measurement.
std::string item(const std::string& id, const std::string& at, const std::string& user = "u") {
  // Fields that no record supplied are written as null, not left out. The key order matters too,
  // because the rows compare dumped text. This matches said() only with its default text; other
  // rows spell their item out.
  return R"({"id":")" + id + R"(","user":")" + user + R"(","saidAt":")" + at +
         R"(","heard":"s","pasted":"t","language":"en","ms":null,"audio":null,"waitMs":null,"cleanup":null,"tripped":null,"outcome":null})";
}

// `unsent` and `deletes` are ready-made JSON items with their own commas, and `next` is a bare
// number or null.
std::string summary(const std::string& unsent, const std::string& deletes, const std::string& next = "null") {
  return R"({"unsent":[)" + unsent + R"(],"deletes":[)" + deletes + R"(],"nextDueMs":)" + next + "}";
}

struct Row {
  const char* name;
  // The content of a history file, not a path: collect_unsent works on text alone, so these rows
  // need no folder.
  std::string history;
  std::string expected;
  // Last, so that a row may leave it out. Two rows set it below ten minutes, where the cutoff has
  // to stop at zero: an unsigned 0 - 600'000 would wrap to a huge moment and make every dictation
  // due.
  uint64_t now = kNow;
};

// The lines are gathered by id. A dictation is listed once it has an owner and a said time at
// least ten minutes old, or at once when a measured mark exists. One that still waits only feeds
// nextDueMs, the earliest said time plus 600'000. An uploaded, refused or gone mark keeps it off
// the list even if a said record follows, while a deleted mark moves it to the deletes, with or
// without an owner.
TEST(CollectUnsent, Table) {
  // When the dictation said nine minutes ago falls due: 540'000 ms back and 600'000 forward is one
  // minute after kNow. The one said exactly ten minutes ago is already listed, so the limit is
  // inclusive.
  const std::string nine = std::to_string(kNow - 9 * kMinute + 600'000);
  // Rows that are easy to misread: an unsent mark cancels the deletion before it, and a later
  // deleted mark brings it back. Items stand in the order of each id's first line, even if that
  // line has a kind that changes nothing. A known field of the wrong type, such as "ms":"5", voids
  // its whole line, so b there gets no audio and no said time. An empty said time keeps a
  // dictation off the list even when it is measured.
  const std::vector<Row> rows = {
      {"nothing", "", summary("", "")},
      {"only line ends", "\n\r\n\n", summary("", "")},
      {"said 9, 10 and 11 minutes ago",
       owner("a") + said("a", ago(9)) + owner("b") + said("b", ago(10)) + owner("c") + said("c", ago(11)),
       summary(item("b", ago(10)) + "," + item("c", ago(11)), "", nine)},
      {"the earlier of two waiting due times",
       owner("a") + said("a", ago(3)) + owner("b") + said("b", ago(7)),
       summary("", "", std::to_string(kNow - 7 * kMinute + 600'000))},
      {"a measured mark lists it at once",
       owner("a") + said("a", ago(1)) +
           R"({"id":"a","at":"T","kind":"measured","waitMs":12,"cleanup":"c","tripped":"t","outcome":"o"})" "\n",
       summary(R"({"id":"a","user":"u","saidAt":")" + ago(1) +
                   R"(","heard":"s","pasted":"t","language":"en","ms":null,"audio":null,"waitMs":12,"cleanup":"c","tripped":"t","outcome":"o"})",
               "")},
      {"the last measured mark counts, its nulls included",
       owner("a") + said("a", ago(1)) + R"({"id":"a","kind":"measured","waitMs":12,"outcome":"o"})" "\n" +
           R"({"id":"a","kind":"measured","cleanup":"c","waitMs":null})" "\n",
       summary(R"({"id":"a","user":"u","saidAt":")" + ago(1) +
                   R"(","heard":"s","pasted":"t","language":"en","ms":null,"audio":null,"waitMs":null,"cleanup":"c","tripped":null,"outcome":null})",
               "")},
      {"no owner: never listed nor counted", said("a", ago(11)) + said("b", ago(1)), summary("", "")},
      {"the owner rules",
       // a: the owner mark after the audio wins; b: the one before it stays; c: an owner
       // mark without a user clears it; d: kept audio supplies one.
       R"({"id":"a","at":")" + ago(20) + R"(","audio":"dictations/a.ogg","ms":5,"user":"ua"})" "\n" + owner("a", "uo") +
           owner("b", "uo") + R"({"id":"b","at":")" + ago(20) + R"(","audio":"dictations/b.ogg","ms":5,"user":"ub"})" "\n" +
           R"({"id":"c","at":")" + ago(20) + R"(","audio":"dictations/c.ogg","user":"uc"})" "\n" +
           R"({"id":"c","kind":"owner"})" "\n" +
           R"({"id":"d","at":")" + ago(20) + R"(","audio":"dictations/d.ogg","user":"ud"})" "\n",
       summary(R"({"id":"a","user":"uo","saidAt":")" + ago(20) +
                   R"(","heard":null,"pasted":null,"language":null,"ms":5,"audio":"dictations/a.ogg","waitMs":null,"cleanup":null,"tripped":null,"outcome":null},)"
                   R"({"id":"b","user":"uo","saidAt":")" + ago(20) +
                   R"(","heard":null,"pasted":null,"language":null,"ms":5,"audio":"dictations/b.ogg","waitMs":null,"cleanup":null,"tripped":null,"outcome":null},)"
                   R"({"id":"d","user":"ud","saidAt":")" + ago(20) +
                   R"(","heard":null,"pasted":null,"language":null,"ms":null,"audio":"dictations/d.ogg","waitMs":null,"cleanup":null,"tripped":null,"outcome":null})",
               "")},
      {"the sent kinds take it out for good",
       owner("a") + said("a", ago(20)) + mark("a", "uploaded") + said("a", ago(20)) + owner("b") + said("b", ago(20)) +
           mark("b", "refused") + owner("c") + said("c", ago(20)) + mark("c", "gone") + owner("d") + said("d", ago(20)) +
           mark("d", "Uploaded") + mark("d", "unsent"),
       summary(item("d", ago(20)), "")},
      {"deleted, unsent, deleted again",
       owner("a") + said("a", ago(20)) + mark("a", "deleted") +  // listed with its owner
           said("b", ago(20)) + mark("b", "deleted") +            // no owner: null
           owner("c") + mark("c", "deleted") + mark("c", "unsent") +
           owner("d", "ud") + mark("d", "deleted") + mark("d", "unsent") + mark("d", "deleted") +
           owner("e") + said("e", ago(20)) + mark("e", "uploaded") + mark("e", "deleted"),
       summary("", R"({"id":"a","user":"u"},{"id":"b","user":null},{"id":"d","user":"ud"},{"id":"e","user":"u"})")},
      {"order by first line, whatever comes later",
       R"({"id":"b","kind":"something else"})" "\n" + owner("a") + said("a", ago(30)) + owner("b") + said("b", ago(20)) +
           said("a", ago(40)),
       summary(item("b", ago(20)) + "," + item("a", ago(40)), "")},
      {"two said lines: the later gives heard, pasted and saidAt; a later heard changes neither",
       owner("a") + said("a", ago(30), "first") + said("a", ago(20), "second") +
           R"({"id":"a","at":")" + ago(10) + R"(","heard":"h","language":"de"})" "\n",
       summary(R"({"id":"a","user":"u","saidAt":")" + ago(20) +
                   R"(","heard":"s","pasted":"second","language":"de","ms":null,"audio":null,"waitMs":null,"cleanup":null,"tripped":null,"outcome":null})",
               "")},
      {"a heard record first: heard and saidAt from it, then said replaces heard",
       owner("a") + R"({"id":"a","at":")" + ago(30) + R"(","heard":"h1","language":"en"})" "\n" +
           R"({"id":"a","at":")" + ago(5) + R"(","heard":"h2"})" "\n" + owner("b") +
           R"({"id":"b","at":")" + ago(30) + R"(","heard":"h1","language":"en"})" "\n" +
           R"({"id":"b","said":"s","text":null})" "\n",
       summary(R"({"id":"a","user":"u","saidAt":")" + ago(30) +
                   R"(","heard":"h1","pasted":null,"language":"en","ms":null,"audio":null,"waitMs":null,"cleanup":null,"tripped":null,"outcome":null},)"
                   R"({"id":"b","user":"u","saidAt":")" + ago(30) +
                   R"(","heard":"s","pasted":null,"language":"en","ms":null,"audio":null,"waitMs":null,"cleanup":null,"tripped":null,"outcome":null})",
               "")},
      {"a line with a kind changes only what its kind says",
       owner("a") + said("a", ago(20)) +
           R"({"id":"a","at":")" + ago(1) + R"(","kind":"uploaded2","said":"x","text":"y","audio":"z","user":"v"})" "\n",
       summary(item("a", ago(20)), "")},
      {"unreadable lines are skipped and the lines after them read",
       owner("a") + R"({"id":"a","at":")" + ago(20) + R"(","said":"s","said":"again","text":"t"})" "\n" +  // repeated key
           owner("b") + R"({"id":"b","at":")" + ago(20) + R"(","audio":"dictations/b.ogg","ms":"5"})" "\n" +  // ms a text
           R"({"id":null,"at":"T","kind":"owner","user":"x"})" "\n" + R"({"id":"","kind":"deleted"})" "\n" +
           R"({"id":"c","kind":"deleted"} tail)" "\n" + R"({"id":"c","kind":"deleted"}{})" "\n" + "[" + mark("c", "deleted") +
           R"({"id":"d","kind":"deleted","ms":-1})" "\n" + R"({"id":"d","kind":"deleted","waitMs":1.5})" "\n" +
           R"({"id":"d","kind":"deleted","at":5})" "\n" + R"({"id":"d","kind":7})" "\n" + "garbled\n" +
           owner("e") + said("e", ago(20)),
       summary(item("e", ago(20)), "")},
      {"a repeated key inside a nested value is no repeat of the record's",
       owner("a") + R"({"id":"a","at":")" + ago(20) +
           R"(","said":"s","text":"t","language":"en","extra":{"k":1,"k":2}})" "\n",
       summary(item("a", ago(20)), "")},
      {"an empty saidAt is never listed",
       // a: kept audio without at; b: a heard record without at sets it before one with at;
       // c: a said record with an empty at, measured.
       R"({"id":"a","audio":"dictations/a.ogg","user":"u"})" "\n" + owner("b") + R"({"id":"b","heard":"h"})" "\n" +
           R"({"id":"b","at":")" + ago(20) + R"(","heard":"h2"})" "\n" + owner("c") + said("c", "") +
           R"({"id":"c","kind":"measured"})" "\n",
       summary("", "")},
      {"a said line without at keeps the said time before it",
       owner("a") + said("a", ago(20)) + R"({"id":"a","said":"later","text":"t2"})" "\n",
       summary(R"({"id":"a","user":"u","saidAt":")" + ago(20) +
                   R"(","heard":"later","pasted":"t2","language":"en","ms":null,"audio":null,"waitMs":null,"cleanup":null,"tripped":null,"outcome":null})",
               "")},
      {"a waiting saidAt that is no time text is neither listed nor counted",
       owner("a") + said("a", "2099-01-01T00:00:00.00Z") + owner("b") + said("b", "2099-01-01T00:00:00.000 ") +
           owner("c") + said("c", "2099-01-01T00:00:00.0000Z") + owner("d") + said("d", "2099-01-01T00:00:00.000Z"),
       summary("", "", std::to_string(*parse_at("2099-01-01T00:00:00.000Z") + 600'000))},
      {"a clock before 1970: the cutoff is the epoch itself",
       owner("a") + said("a", format_at(0)) + owner("b") + said("b", format_at(1)) + owner("c") + said("c", format_at(1)) +
           R"({"id":"c","kind":"measured"})" "\n",
       summary(item("a", format_at(0)) + "," +
                   R"({"id":"c","user":"u","saidAt":"1970-01-01T00:00:00.001Z","heard":"s","pasted":"t","language":"en","ms":null,"audio":null,"waitMs":null,"cleanup":null,"tripped":null,"outcome":null})",
               "", "600001"),
       0},
      {"less than ten minutes after the epoch the cutoff stops at it",
       owner("a") + said("a", format_at(0)) + owner("b") + said("b", format_at(1)),
       summary(item("a", format_at(0)), "", "600001"), 5 * kMinute},
      {"CRLF lines and a last line without its end",
       owner("a") + said("a", ago(20)).substr(0, said("a", ago(20)).size() - 1) + "\r\n" + owner("b") +
           said("b", ago(20)).substr(0, said("b", ago(20)).size() - 1),
       summary(item("a", ago(20)) + "," + item("b", ago(20)), "")},
  };
  // Comparing the dumped text checks key order, item order and explicit nulls along with the
  // values. EXPECT lets the remaining rows run after a failure, and the row's name tells which one
  // it was.
  for (const Row& row : rows) EXPECT_EQ(summary_json(collect_unsent(row.history, row.now)).dump(), row.expected) << row.name;
}

TEST(ParseAt, ReadsBackWhatFormatAtWrote) {
  // A fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937_64 random(47);
  // Both bounds are inclusive, but a random draw will hardly ever hit them, so the loop at the end
  // of the test tries them by themselves.
  std::uniform_int_distribution<uint64_t> moments(0, 253'402'300'799'999);
  for (int n = 0; n < 2000; ++n) {
    const uint64_t t = moments(random);
    // ASSERT stops at the first mismatch instead of reporting up to 2000 of them. An empty result
    // fails as well, since it equals no number.
    ASSERT_EQ(parse_at(format_at(t)), t) << format_at(t);
  }
  for (uint64_t t : {uint64_t{0}, uint64_t{951'782'400'000}, uint64_t{253'402'300'799'999}})
    EXPECT_EQ(parse_at(format_at(t)), t) << t;
}

// The text must be 24 bytes long and end in a capital Z, with each number at its fixed place. The
// separators are not looked at, and a sum before 1970 gives nothing.
TEST(ParseAt, Table) {
  // Fields are simply added up, so minute -1 and second 60 cancel out to 0. A sign takes one of
  // the field's own places: "+01" as milliseconds is 1, while "0-1" is refused.
  const std::vector<std::pair<std::string, std::optional<uint64_t>>> rows = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"2027-01-15T08:00:00.000Z", kNow},
      {"1970-01-01T00:00:00.00Z", std::nullopt},    // 23 bytes
      {"1970-01-01T00:00:00.0000Z", std::nullopt},  // 25 bytes
      {"1970-01-01T00:00:00.000z", std::nullopt},
      {"1970-01-01T00:00:00.000 ", std::nullopt},
      {"", std::nullopt},
      {"1969-12-31T23:59:59.999Z", std::nullopt},  // before 1970
      {"-001-01-01T00:00:00.000Z", std::nullopt},
      {"197a-01-01T00:00:00.000Z", std::nullopt},
      {"1970-+1-01T00:00:00.000Z", 0},             // a field may carry its sign
      {"1970-01-01T00:00:+1.000Z", 1000},
      {"1970-01-01T00:00:00.+01Z", 1},
      {"1970-01-01T00:-1:60.000Z", 0},             // fields are not checked for range
      {"1970-01-01T00:00:00.0-1Z", std::nullopt},  // a sign only at a field's start
      {"1970-01-01T00:00:00.-  Z", std::nullopt},
      {"1970x01x01x00x00x01x000Z", 1000},          // only the fields' positions count
  };
  // The optional keeps a valid 0, the epoch itself, apart from a refused text; several rows expect
  // the one and several the other.
  for (const auto& [text, expected] : rows) EXPECT_EQ(parse_at(text), expected) << text;
}

// Accepts exactly one JSON object, with white space around it at most. Only the outermost object's
// keys must be unique: a repeat inside a nested object passes, and a repeat at the top is caught
// even when other keys lie between.
TEST(ReadUniqueObject, Table) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {R"({"a":1,"b":[1,{"c":2}]})", true},
      {" \t{\"a\":1}\r ", true},
      {R"({})", true},
      {R"({"a":1,"a":1})", false},
      {R"({"a":{"b":1},"c":2,"a":null})", false},
      {R"({"a":{"b":1,"b":2}})", true},
      {R"([{"a":1,"a":2}])", false},
      {R"({"a":1} x)", false},
      {R"({"a":1}{"b":2})", false},
      {R"([1])", false},
      {R"("a")", false},
      {"", false},
      {"{\"a\":1", false},
      {"{\"a\":\"\xff\"}", false},
  };
  // `whole` says whether the text should be accepted.
  for (const auto& [text, whole] : rows) {
    auto got = read_unique_object(text);
    EXPECT_EQ(got.has_value(), whole) << text;
    // Both conditions are needed: `got` must hold a value before it is read, and json::parse is to
    // see only texts that are expected to be whole.
    if (got && whole) {
      // An accepted object must equal what json::parse makes of the same text, so a repeated
      // nested key has to resolve the same way in both.
      EXPECT_EQ(*got, json::parse(text)) << text;
    }
  }
}

TEST(OpenHistory, ReadsUnderTheLockAndTreatsNoFileAsEmpty) {
  TempFolder data;
  History h;
  // TempFolder has created the folder but no history in it, and that gives empty text instead of
  // an error.
  EXPECT_EQ(*open_history(h, data.path), "");
  // write_file replaces the old content, so each step below knows exactly what the file holds.
  write_file(data.path / kHistoryFile, "a\n");
  EXPECT_EQ(*open_history(h, data.path), "a\n");
  // Bytes that are not UTF-8 are the summary's to pass over, line by line.
  write_file(data.path / kHistoryFile, "\xc0\n");
  // The byte C0 never occurs in valid UTF-8, yet the text comes back byte for byte: opening the
  // history does not check the encoding.
  EXPECT_EQ(*open_history(h, data.path), "\xc0\n");
  // The bad byte stands alone on the first line and inside a JSON string on the second. The call
  // must still return, with nothing waiting to fall due.
  EXPECT_EQ(collect_unsent("\xc0\n{\"id\":\"a\",\"heard\":\"\xc0\"}\n", 0).next_due_ms, std::nullopt);
}

// The only accepted shape is "dictations/", an id and ".ogg", joined onto the data folder. The
// test creates no such file, so acceptance does not depend on one being there.
TEST(HistoryAudioPath, AcceptsOnlyKeptAudioOfADictationId) {
  const std::filesystem::path data = "/data";
  EXPECT_EQ(*history_audio_path(data, "dictations/18bcfe56800-d7.ogg"), "/data/dictations/18bcfe56800-d7.ogg");
  // These cover absolute and drive paths, dot segments, doubled and trailing slashes, backslashes,
  // other folders, deeper folders, wrong letter case, unfinished ".part" files, a missing id and
  // an id of 65 characters.
  const std::vector<std::string> refused = {
       "", "/a", "a//b", "a/", "../a", "a/../b", "a\\b", "C:/a", "dictations/x.ogg.part", ".window-state.json",
        "dictations/../x.ogg", "dictations/.x.ogg.part", "dictations/x.ogg/", "dictations//x.ogg", "dictations/.ogg",
        "Dictations/x.ogg", "dictations/x.OGG", "dictations/x/y.ogg", "dictations/x", "recordings/x.ogg",
        "dictations/" + std::string(65, 'a') + ".ogg"};
  for (const std::string& audio : refused) {
    auto got = history_audio_path(data, audio);
    // ASSERT, because an accepted path would hold no error for the next line to read.
    ASSERT_FALSE(got) << audio;
    // The message repeats the refused text unchanged, so for the empty string it ends right after
    // the colon and space.
    EXPECT_EQ(got.error(), "not a path inside the history: " + audio);
  }
}

}  // namespace
}  // namespace vesk::dictation
