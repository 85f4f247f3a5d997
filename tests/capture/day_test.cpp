// The day records, the journal's bytes, reading a journal back, and writing it through
// failures and kills.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>

#include "capture/day.h"
#include "tests/capture/child_run.h"
#include "tests/capture/day_fixtures.h"
#include "tests/capture/track_files.h"
#include "tests/file_modes.h"


namespace vesk::capture {
namespace {

using testing::SeamFiles;
using testing::TempFolder;

// Pins down the journal from its text to the disk. journal_text turns facts and plan into bytes,
// read_journal takes them back or refuses with a position, and write_journal carries them through
// a tmp file and a rename into the day folder. The writing tests compare what lies on the disk
// with journal_text of the same DayState, and SeamFiles, put in as day.files, refuses one named
// call at a time. Failed writes show up in day.unjournaled. The last test runs a writer in a child
// process and kills it before each call.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies byte for byte, so comparisons against journal_text are exact even for bytes that are not
// text.
std::string read_text_file(const std::filesystem::path& path) {
  const auto bytes = testing::read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// directory_iterator gives no fixed order, hence the sort. Comparing the whole list also catches a
// tmp left behind.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DayRecords, VerdictsKeepByTheLowBitAndCopiesShareNothing) {
  EXPECT_FALSE(is_kept(Verdict::writing));
  EXPECT_TRUE(is_kept(Verdict::speech));
  EXPECT_FALSE(is_kept(Verdict::silent));
  EXPECT_TRUE(is_kept(Verdict::unreadable));
  // Fixes the number: 3 is binary 11, so unreadable has the low bit set and counts as kept.
  EXPECT_EQ(static_cast<int>(Verdict::unreadable), 3);

  DayState day = testing::sample_day(0);
  Plan copy = day.plan;
  // Both changes go through optional members of the copy; the original must still have its one
  // span and its former text.
  copy.closed[0].spans->push_back({1, 2});
  copy.pieces[0].meeting->append("x");
  EXPECT_EQ(day.plan.closed[0].spans->size(), 1u);
  EXPECT_EQ(*day.plan.pieces[0].meeting, "meeting-0");
}

TEST(DayRecords, FoldersNeedABoundDayFolder) {
  DayState day;
  EXPECT_EQ(pieces_folder(day).error(), "the day folder is not bound");
  EXPECT_FALSE(meetings_folder(day).ok());
  day.folder = day_folder_in("/data/recordings");
  EXPECT_EQ(*day.folder, std::filesystem::path("/data/recordings/allday"));
  EXPECT_EQ(*pieces_folder(day), std::filesystem::path("/data/recordings/allday/pieces"));
  EXPECT_EQ(*meetings_folder(day), std::filesystem::path("/data/recordings/allday/meetings"));
}

// ---- The journal's bytes ----------------------------------------------------------------

TEST(JournalBytes, APieceJustAddedByTheCapture) {
  Plan plan;
  Piece p;
  p.index = 7;
  p.started_at = 1765700400.5;
  plan.pieces = {p};
  const std::string text = journal_text(Facts{}, plan);
  // Only index and start were set, so the rate, the writing verdict and the nulls are the defaults
  // of Piece. A missing value is written out as null, not left away.
  EXPECT_NE(text.find(R"("pieces":[{"index":7,"startedAt":1765700400.5,"endedAt":null,"durationSec":null,)"
                      R"("rate":48000.0,"verdict":"writing","meeting":null}])"),
            std::string::npos)
      << text;
}

// A whole day: a closed meeting with spans, texts that need escapes or none, and values that
// are not finite in a nullable field (null) and in one that is not (0.0).
Journal golden_day() {
  Journal j;
  j.day.started_at = 1765700400.5;
  j.day.stopped_at = 1765704000.0;
  j.day.ended_by = "person";
  j.day.next_index = 2;
  j.day.limit_sec = kNaN;
  // The bytes of the dash stay as they are, 0x1f has no short escape and becomes a four-digit one,
  // and quote, backslash, tab, backspace, form feed, newline and return take their short form. The
  // slash stays bare.
  j.day.faults = {"piece 1 was already on the disk \xe2\x80\x94 skipped (x)", "a\tb\x1f", "q\"b\\s\b\f\n\r/"};
  Piece p;
  p.index = 1;
  p.started_at = 1765700700.25;
  p.ended_at = 1765701000.0;
  p.verdict = Verdict::silent;
  j.plan.pieces = {p};
  Meeting m;
  m.id = "9b2f6c1e-1d7a-4c3e-8f00-2a6b3c4d5e6f";
  m.started_at = 1765700400.5;
  m.pieces = {0};
  m.placed = true;
  m.duration_sec = 299.5;
  m.wall_sec = 300.0;
  m.closed_by = "silence";
  m.closed_at = 1765701000.0;
  m.spans = std::vector<Span>{{1765700400.5, 299.5}};
  j.plan.closed = {m};
  j.plan.last_heard_at = 1765700700.0;
  j.plan.kept_sec = kNaN;
  j.plan.silent_sec = 300.0;
  j.plan.kept_pieces = 1;
  j.plan.silent_pieces = 1;
  j.plan.meetings_closed = 1;
  return j;
}

TEST(JournalBytes, AWholeDayByteForByteAndBackAgain) {
  const Journal j = golden_day();
  // One piece uses the delimiter j because its text holds a closing parenthesis followed by a
  // quote, which would end a plain raw string. The dash stands in an ordinary literal, since
  // escapes are not read inside a raw one.
  const std::string expected =
      R"({"day":{"startedAt":1765700400.5,"running":false,"stoppedAt":1765704000.0,"endedBy":"person",)"
      R"("nextIndex":2,"limitSec":null,"faults":["piece 1 was already on the disk )"
      "\xe2\x80\x94"
      R"j( skipped (x)","a\tb\u001f","q\"b\\s\b\f\n\r/"]},)j"
      R"("plan":{"pieces":[{"index":1,"startedAt":1765700700.25,"endedAt":1765701000.0,"durationSec":null,)"
      R"("rate":48000.0,"verdict":"silent","meeting":null}],"open":null,)"
      R"("closed":[{"id":"9b2f6c1e-1d7a-4c3e-8f00-2a6b3c4d5e6f","startedAt":1765700400.5,"pieces":[0],)"
      R"("placed":true,"durationSec":299.5,"wallSec":300.0,"closedBy":"silence","closedAt":1765701000.0,)"
      R"("spans":[[1765700400.5,299.5]]}],"lastHeardAt":1765700700.0,"keptSec":0.0,"silentSec":300.0,)"
      R"("keptPieces":1,"silentPieces":1,"meetingsClosed":1}})";

  TempFolder dir;
  DayState day;
  day.facts = j.day;
  day.plan = j.plan;
  day.folder = dir / "allday";
  ASSERT_TRUE(write_journal(day));
  const std::string written = read_text_file(dir / "allday" / "day.json");
  EXPECT_EQ(written, expected);
  EXPECT_EQ(journal_text(j.day, j.plan), expected);

  auto back = read_journal(written);
  ASSERT_TRUE(back.ok()) << back.error();
  // NaN does not survive the trip: the limit was written as null and keptSec as 0.0. Without these
  // two changes the comparison could not succeed, as NaN is not equal even to itself.
  Journal want = j;
  want.day.limit_sec.reset();
  want.plan.kept_sec = 0.0;
  EXPECT_EQ(*back, want);
}

TEST(JournalBytes, NonFiniteValuesThatMayNotBeNullAreWrittenAsZero) {
  Facts f;
  f.started_at = std::numeric_limits<double>::infinity();
  Plan plan;
  Piece p;
  p.rate = kNaN;
  // A piece's duration may be missing, so a value that is not finite becomes null, while the
  // meeting's duration_sec below has to be a number and becomes 0.0.
  p.duration_sec = -std::numeric_limits<double>::infinity();
  plan.pieces = {p};
  Meeting m;
  m.id = "m";
  m.started_at = kNaN;
  m.duration_sec = kNaN;
  m.wall_sec = kNaN;
  m.closed_at = kNaN;
  m.spans = std::vector<Span>{{kNaN, kNaN}};
  plan.open = m;
  plan.silent_sec = kNaN;
  const std::string text = journal_text(f, plan);
  EXPECT_NE(text.find(R"("startedAt":0.0,"running")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("durationSec":null,"rate":0.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("startedAt":0.0,"pieces":[],"placed":false,"durationSec":0.0,"wallSec":0.0,)"
                      R"("closedBy":null,"closedAt":null,"spans":[[0.0,0.0]]})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("silentSec":0.0,)"), std::string::npos) << text;
  // A bare NaN or infinity is not JSON, so the replacements are what keep the journal readable.
  EXPECT_TRUE(read_journal(text).ok());
}

TEST(JournalBytes, TextsThatAreNotUtf8AreRepairedNotRefused) {
  Facts f;
  // The lone 0xff becomes ef bf bd, the UTF-8 form of U+FFFD. read_journal refuses a text with a
  // raw 0xff, so without the repair one odd file name in a fault would make the whole journal
  // unreadable.
  f.faults = {"cannot read /data/a\xff.ogg"};
  const std::string text = journal_text(f, Plan{});
  EXPECT_NE(text.find("\"faults\":[\"cannot read /data/a\xef\xbf\xbd.ogg\"]"), std::string::npos) << text;
  auto back = read_journal(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->day.faults.at(0), "cannot read /data/a\xef\xbf\xbd.ogg");
}

// ---- Reading a journal back -------------------------------------------------------------

TEST(JournalReading, AnEmptyDayTakesEveryDefault) {
  auto j = read_journal(R"({"day":{},"plan":{"pieces":[],"closed":[]}})");
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->day.started_at, 0.0);
  EXPECT_FALSE(j->day.running);
  EXPECT_FALSE(j->day.stopped_at);
  EXPECT_FALSE(j->day.ended_by);
  EXPECT_EQ(j->day.next_index, 0u);
  EXPECT_FALSE(j->day.limit_sec);
  EXPECT_TRUE(j->day.faults.empty());
  EXPECT_EQ(j->plan, Plan{});

  // A meeting's own defaults, and a piece's.
  auto m = read_journal(
      R"({"day":{},"plan":{"pieces":[{"index":1,"startedAt":2,"rate":48000,"verdict":"speech"}],)"
      R"("closed":[{"id":"m","startedAt":2,"pieces":[1]}]}})");
  ASSERT_TRUE(m.ok()) << m.error();
  const Meeting& meeting = m->plan.closed.at(0);
  EXPECT_FALSE(meeting.placed);
  EXPECT_EQ(meeting.duration_sec, 0.0);
  EXPECT_EQ(meeting.wall_sec, 0.0);
  EXPECT_FALSE(meeting.closed_by);
  EXPECT_FALSE(meeting.closed_at);
  // Having no spans is a state of its own, not an empty list.
  EXPECT_FALSE(meeting.spans);
  const Piece& piece = m->plan.pieces.at(0);
  EXPECT_FALSE(piece.ended_at);
  EXPECT_FALSE(piece.duration_sec);
  EXPECT_FALSE(piece.meeting);
}

// The columns in the table of cases depend on the length of this text: day_with puts 28 characters
// before its 120, so without the 15 of the rate the closing brace stands at 28 + 105 = 133. A
// change here moves those numbers.
const std::string kPiece =
    R"({"index":7,"startedAt":1765700400.5,"endedAt":null,"durationSec":null,"rate":48000.0,"verdict":"writing","meeting":null})";
const std::string kMeeting = R"({"id":"m1","startedAt":1.5,"pieces":[7],"spans":[[1.5,300.0]]})";

std::string day_with(const std::string& pieces, const std::string& closed = "") {
  return R"({"day":{},"plan":{"pieces":[)" + pieces + R"(],"closed":[)" + closed + "]}}";
}

// Only the first match is replaced. A pattern that is not found fails the test and leaves the text
// alone, since replace at npos would throw.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// An empty failure is what marks a case that has to read, so a row fills either same_as or
// failure.
struct ReadCase {
  const char* what;
  std::string bytes;
  // A journal that must read the same; or else the failure: its whole text where `whole`,
  // otherwise its beginning.
  std::string same_as;
  std::string failure;
  bool whole = false;
};

TEST(JournalReading, CasesTable) {
  // Rows whose change must make no difference are mostly compared with this text or the next.
  const std::string piece = day_with(kPiece);
  const std::string with_meeting = day_with(kPiece, kMeeting);
  // Numbers are read by the type of their field. index has to be a plain integer from 0 to
  // 4294967295, so 7.0, 7e0, -1 and even -0 are refused, whereas a time or a rate may be an
  // integer or have an exponent: 17657004005e-1 equals 1765700400.5. Unknown keys are skipped,
  // nested ones too, and may be doubled; index and plan may not. A meeting id names a file, so an
  // empty one, dots alone, separators and NUL are refused.
  const std::vector<ReadCase> cases = {
      {"no plan", R"({"day":{}})", "", "missing field `plan` at line 1 column 10", true},
      {"no plan, on a later line", "{\"day\":{}\n\r\t }", "", "missing field `plan` at line 2 column 4", true},
      {"a plan without pieces", R"({"day":{},"plan":{"closed":[]}})", "", "missing field `pieces` at line 1 column 30",
       true},
      {"a plan without closed", R"({"day":{},"plan":{"pieces":[]}})", "", "missing field `closed` at line 1 column 30",
       true},
      {"a piece without rate", day_with(replaced(kPiece, R"("rate":48000.0,)", "")), "",
       "missing field `rate` at line 1 column 133", true},
      {"verdict maybe", day_with(replaced(kPiece, R"("writing")", R"("maybe")")), "",
       "unknown variant `maybe`, expected one of `writing`, `speech`, `silent`, `unreadable` at line 1 column 124",
       true},
      {"a doubled index", day_with(replaced(kPiece, R"("index":7,)", R"("index":7,"index":8,)")), "",
       "duplicate field `index` at line 1 column 40", true},
      {"a doubled plan", R"({"day":{},"plan":{"pieces":[],"closed":[]},"plan":{}})", "",
       "duplicate field `plan` at line 1 column 44", true},
      {"a doubled unknown key", day_with(replaced(kPiece, R"("index":7,)", R"("x":1,"index":7,"x":[2],)")), piece},
      {"a span of one number", day_with(kPiece, replaced(kMeeting, "[[1.5,300.0]]", "[[1.0]]")), "",
       "invalid length 1, expected a pair of two numbers"},
      {"a span of three numbers", day_with(kPiece, replaced(kMeeting, "[[1.5,300.0]]", "[[1,2,3]]")), "",
       "invalid length 3"},
      {"a span of a text", day_with(kPiece, replaced(kMeeting, "[[1.5,300.0]]", R"([[1,"2"]])")), "",
       "invalid type: a text, expected a number"},
      {"spans null", day_with(kPiece, replaced(kMeeting, "[[1.5,300.0]]", "null")),
       day_with(kPiece, replaced(kMeeting, R"(,"spans":[[1.5,300.0]])", ""))},
      {"spans written as integers", day_with(kPiece, replaced(kMeeting, "[[1.5,300.0]]", "[[1.5,300]]")),
       with_meeting},
      {"index 7.0", day_with(replaced(kPiece, R"("index":7,)", R"("index":7.0,)")), "",
       "invalid type: a number with a fraction or an exponent, expected an unsigned 32-bit integer"},
      {"index 7e0", day_with(replaced(kPiece, R"("index":7,)", R"("index":7e0,)")), "", "invalid type"},
      {"index -1", day_with(replaced(kPiece, R"("index":7,)", R"("index":-1,)")), "", "integer out of range"},
      {"index -0", day_with(replaced(kPiece, R"("index":7,)", R"("index":-0,)")), "", "integer out of range"},
      {"index 4294967296", day_with(replaced(kPiece, R"("index":7,)", R"("index":4294967296,)")), "",
       "integer out of range"},
      {"index 4294967295",
       day_with(replaced(kPiece, R"("index":7,)", R"("index":4294967295,)")) + " \r\n\t",
       day_with(replaced(kPiece, R"("index":7,)", R"("index":4294967295,)"))},
      {"rate 48000", day_with(replaced(kPiece, "48000.0", "48000")), piece},
      {"startedAt as an integer", day_with(replaced(kPiece, "1765700400.5", "17657004005e-1")), piece},
      {"endedAt absent", day_with(replaced(kPiece, R"("endedAt":null,)", "")), piece},
      {"running null", R"({"day":{"running":null},"plan":{"pieces":[],"closed":[]}})", "",
       "invalid type: null, expected a boolean"},
      {"rate null", day_with(replaced(kPiece, "48000.0", "null")), "", "invalid type: null, expected a number"},
      {"faults of a number", R"({"day":{"faults":[1]},"plan":{"pieces":[],"closed":[]}})", "",
       "invalid type: an integer, expected a text"},
      {"unknown keys at every depth",
       R"({"x":{"a":[{"b":{"c":[1,{"d":null}]}}]},"day":{"zz":[[["plan"]]],"running":false},"plan":{"pieces":[)" +
           replaced(kPiece, R"("index":7,)", R"("index":7,"extra":{"a":{"b":{"c":1,"index":2}}},)") +
           R"(],"closed":[)" + replaced(kMeeting, R"("id":"m1",)", R"("id":"m1","more":[[{"x":[]}]],)") +
           R"(],"deep":{"pieces":{"pieces":[]}}},"y":"\u00e9"})",
       with_meeting},
      {"trailing x", piece + "x", "", "trailing characters at line 1 column 164", true},
      {"a text with a lone 0xff byte", day_with(replaced(kPiece, R"("meeting":null)", "\"meeting\":\"a\xff\"")), "",
       "invalid UTF-8 in a text at line 1 column 146", true},
      {"a key with a lone 0xff byte", R"({"day":{},"plan":{"pieces":[],"closed":[]},")" "\xff" R"(":1})", "",
       "invalid UTF-8 in a text"},
      {"a BOM before the journal", "\xef\xbb\xbf" + piece, "", "expected a value at line 1 column 1", true},
      {"a journal cut short", piece.substr(0, 60), "", "EOF while parsing"},
      {"an array at the top", "[]", "", "invalid type: a list, expected the journal as an object"},
      {"empty bytes", "", "", "EOF while parsing a value at line 1 column 1", true},
      {"the id ../x", day_with(kPiece, replaced(kMeeting, R"("m1")", R"("../x")")), "",
       "invalid meeting id: not a plain file name"},
      {"the id .", day_with(kPiece, replaced(kMeeting, R"("m1")", R"(".")")), "", "invalid meeting id"},
      {"the id a/b", day_with(kPiece, replaced(kMeeting, R"("m1")", R"("a/b")")), "", "invalid meeting id"},
      {"the id a\\b", day_with(kPiece, replaced(kMeeting, R"("m1")", R"("a\\b")")), "", "invalid meeting id"},
      {"an id holding NUL", day_with(kPiece, replaced(kMeeting, R"("m1")", R"("a\u0000")")), "",
       "invalid meeting id"},
      {"an empty id", day_with(kPiece, replaced(kMeeting, R"("m1")", R"("")")), "", "invalid meeting id"},
      {"an open meeting with a bad id",
       R"({"day":{},"plan":{"pieces":[],"open":{"id":"..","startedAt":1,"pieces":[]},"closed":[]}})", "",
       "invalid meeting id"},
  };
  // Holds for each refusal, also where a row gives only the beginning of the message. The dot does
  // not match a newline, so the message has to be one line.
  const std::regex suffix(".* at line [0-9]+ column [0-9]+$");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = read_journal(c.bytes);
    if (c.failure.empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      // The expected journal goes through the reader too, so a row needs only a text and no
      // Journal built by hand.
      auto want = read_journal(c.same_as);
      ASSERT_TRUE(want.ok()) << want.error();
      EXPECT_EQ(*got, *want);
      // What was read writes back as the journal it is the same as.
      EXPECT_EQ(journal_text(got->day, got->plan), journal_text(want->day, want->plan));
      continue;
    }
    ASSERT_FALSE(got.ok());
    if (c.whole) {
      EXPECT_EQ(got.error(), c.failure);
    }
    // rfind from position 0 tests for a beginning only. It runs for the whole messages as well,
    // which pass it too when they are equal.
    EXPECT_EQ(got.error().rfind(c.failure, 0), 0u) << got.error();
    EXPECT_TRUE(std::regex_match(got.error(), suffix)) << got.error();
  }
}

TEST(JournalReading, ARateWrittenAsAnIntegerWritesBackWithItsPoint) {
  auto j = read_journal(day_with(replaced(kPiece, "48000.0", "48000")));
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->plan.pieces.at(0).rate, 48000.0);
  // The table writes both sides with the same function and could not notice a missing point; here
  // the text itself is checked.
  EXPECT_NE(journal_text(j->day, j->plan).find(R"("rate":48000.0,)"), std::string::npos);
}

// ---- Writing the journal ----------------------------------------------------------------

class JournalWrites : public ::testing::Test {
 protected:
  JournalWrites() {
    // Called with the name of each file call; a returned text makes that call fail with it. refuse
    // is read through this at call time, so a test can change it between two writes, and its empty
    // default refuses nothing.
    seam->before = [this](const std::string& call) -> std::optional<std::string> {
      if (call == refuse) return "refused by the test (os error 5)";
      return std::nullopt;
    };
    day = testing::sample_day(0);
    // The day and the fixture share one seam, so the counters the tests read are those of
    // write_journal's own calls.
    day.files = seam;
    day.folder = folder;
  }

  std::string journal() const { return read_text_file(folder / "day.json"); }

  TempFolder dir;
  // None of the three levels exists at first. dir has to be declared before this member, as
  // members are initialised in the order of declaration.
  std::filesystem::path folder = dir / "a" / "b" / "allday";
  std::shared_ptr<SeamFiles> seam = std::make_shared<SeamFiles>();
  std::string refuse;
  DayState day;
};

TEST_F(JournalWrites, WithoutAFolderNothingIsWrittenOrNoted) {
  day.folder.reset();
  // A day without a folder is no failure to note: false comes back without a single file call.
  EXPECT_FALSE(write_journal(day));
  EXPECT_EQ(seam->total_calls(), 0);
  EXPECT_TRUE(day.unjournaled.empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST_F(JournalWrites, ADeletedDayFolderIsMadeAgainWithItsParents) {
  ASSERT_TRUE(write_journal(day)) << ::testing::PrintToString(day.unjournaled);
  EXPECT_EQ(journal(), journal_text(day.facts, day.plan));
  std::filesystem::remove_all(dir / "a");
  // Changes the state, so that the second journal differs from the one just deleted.
  day.facts.next_index = 40;
  ASSERT_TRUE(write_journal(day));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"day.json"});
  EXPECT_EQ(journal(), journal_text(day.facts, day.plan));
  if (vesk::testing::kModesKept) {
    // The folder is 0700 and the file 0600, which leaves the journal to its owner alone.
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(std::filesystem::status(folder / "day.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // A tmp left behind with a wider mode is made private again.
  testing::write_bytes(folder / "day.json.tmp", {1});
  // On POSIX, opening an existing file leaves its mode as it was, and the rename carries that mode
  // to day.json, so the write has to narrow it itself.
  std::filesystem::permissions(folder / "day.json.tmp", std::filesystem::perms::all);
  ASSERT_TRUE(write_journal(day));
  if (vesk::testing::kModesKept) {
    EXPECT_EQ(std::filesystem::status(folder / "day.json").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  EXPECT_TRUE(day.unjournaled.empty());
}

TEST_F(JournalWrites, ARenameOntoAFolderKeepsItAndLeavesTheNewStateInTheTmp) {
  // A folder that is not empty makes the real rename fail, without the seam refusing anything.
  std::filesystem::create_directories(folder / "day.json");
  testing::write_bytes(folder / "day.json" / "kept", {1, 2});
  // A failed write may add to unjournaled but must leave facts and plan as they were.
  const DayState before = day;
  EXPECT_FALSE(write_journal(day));
  EXPECT_EQ(testing::read_bytes(folder / "day.json" / "kept"), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(read_text_file(folder / "day.json.tmp"), journal_text(day.facts, day.plan));
  ASSERT_EQ(day.unjournaled.size(), 1u);
  EXPECT_EQ(day.unjournaled[0].rfind("the journal could not be written: renaming day.json.tmp to day.json: ", 0), 0u)
      << day.unjournaled[0];
  EXPECT_EQ(seam->open_files, 0);
  EXPECT_EQ(day.facts, before.facts);
  EXPECT_EQ(day.plan, before.plan);

  // With the way clear, the next write succeeds and no tmp is left over.
  std::filesystem::remove_all(folder / "day.json");
  day.plan.kept_pieces = 9;
  ASSERT_TRUE(write_journal(day));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"day.json"});
  EXPECT_EQ(journal(), journal_text(day.facts, day.plan));
}

// Every step of a write can fail; each leaves the former journal whole, closes the file, and
// notes one text naming the step.
TEST_F(JournalWrites, EachFailingStepKeepsTheFormerJournal) {
  ASSERT_TRUE(write_journal(day));
  const std::string former = journal();
  // Compared again after the loop, to prove that the state really moved on while day.json stayed
  // the same.
  const std::string former_state = journal_text(day.facts, day.plan);
  struct Step {
    const char* call;
    const char* text;
    bool tmp_left;  // only a whole tmp stays: a full disk must not leave an empty one behind
  };
  // The rows follow the order of the calls. The tmp is whole only when rename is reached, and that
  // row stands last, so its leftover is not there when the others check for none.
  const Step steps[] = {
      {"make_folders", "making the day folder", false}, {"create_file", "creating day.json.tmp", false},
      {"write_file", "writing day.json.tmp", false},    {"sync_file", "flushing day.json.tmp", false},
      {"close_file", "closing day.json.tmp", false},    {"rename", "renaming day.json.tmp to day.json", true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.call);
    day.unjournaled.clear();
    // Gives each round a new text, so a write that went through after all would show in day.json.
    day.facts.next_index += 1;
    const DayState before = day;
    refuse = step.call;
    EXPECT_FALSE(write_journal(day));
    EXPECT_EQ(journal(), former);
    // The count has to be back at 0 even when close_file itself is refused.
    EXPECT_EQ(seam->open_files, 0);
    EXPECT_EQ(std::filesystem::exists(folder / "day.json.tmp"), step.tmp_left);
    if (step.tmp_left) {
      EXPECT_EQ(read_text_file(folder / "day.json.tmp"), journal_text(day.facts, day.plan));
    }
    EXPECT_EQ(day.unjournaled,
              std::vector<std::string>{fmt::format("the journal could not be written: {}: refused by the test (os error 5)",
                                                   step.text)});
    EXPECT_EQ(day.facts, before.facts);
    EXPECT_EQ(day.plan, before.plan);
  }
  EXPECT_NE(former_state, journal_text(day.facts, day.plan));

  // The folder flush comes after the rename: the new journal is in place but may not survive a
  // power cut, so the write still counts as failed.
  refuse = "sync_folder";
  day.unjournaled.clear();
  EXPECT_FALSE(write_journal(day));
  EXPECT_EQ(day.unjournaled, std::vector<std::string>{"the journal could not be written: flushing the day folder: "
                                                      "refused by the test (os error 5)"});
}

TEST_F(JournalWrites, TwentyFailuresAreNotedAndTheNextGoodWriteLeavesOnlyTheJournal) {
  refuse = "rename";
  // Runs past kMaxUnjournaled, where the list stops growing.
  for (int k = 0; k < 25; ++k) {
    day.facts.next_index = uint32_t(k);
    EXPECT_FALSE(write_journal(day));
  }
  EXPECT_EQ(day.unjournaled.size(), kMaxUnjournaled);
  // Each failed write replaces the tmp of the one before, so it now holds next_index 24.
  EXPECT_EQ(read_text_file(folder / "day.json.tmp"), journal_text(day.facts, day.plan));

  refuse.clear();
  day.facts.next_index = 77;
  ASSERT_TRUE(write_journal(day));
  // A good write does not clear the notes of earlier failures; they stay in the day.
  EXPECT_EQ(day.unjournaled.size(), kMaxUnjournaled);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"day.json"});
  auto back = read_journal(journal());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->day.next_index, 77u);
}

TEST(JournalSeam, TheSystemCallsReportTheSystemsText) {
  TempFolder dir;
  DayFiles files;
  auto missing = files.create_file(dir / "no" / "such");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), testing::said_with_code(testing::folder_missing_code()));
  testing::write_bytes(dir / "plain", {1, 2, 3});
  auto blocked = files.make_folders(dir / "plain" / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), not_a_folder_error().text());
  ASSERT_TRUE(files.make_folders(dir / "x" / "y").ok());
  // Making folders that are there already succeeds, which write_journal needs because it makes
  // this call on each write.
  ASSERT_TRUE(files.make_folders(dir / "x" / "y").ok());

  auto facts = files.metadata(dir / "plain");
  ASSERT_TRUE(facts.ok());
  EXPECT_TRUE(facts->is_file);
  EXPECT_EQ(facts->size, 3u);
  EXPECT_TRUE(files.metadata(dir / "x")->is_folder);
  auto names = files.list_folder(dir.path());
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"plain", "x"}));
  ASSERT_TRUE(files.remove(dir / "plain").ok());
  // Removing what is not there is an error, not a silent success.
  EXPECT_EQ(files.remove(dir / "plain").error(), system_error(not_found_code()).text());
  EXPECT_FALSE(files.list_folder(dir / "plain").ok());
}

// ---- Killed while writing ---------------------------------------------------------------

// Kills a writer before each of its file calls in turn: "day.json" always reads back as the
// whole former or the whole new journal, until the write goes through.
TEST(JournalKill, EveryCallLeavesTheFormerOrTheNewJournal) {
  // The only two texts the test accepts on the disk: sample_day(0) as the former journal and
  // sample_day(1) as the new one.
  const std::string a = journal_text(testing::sample_day(0).facts, testing::sample_day(0).plan);
  const std::string b = journal_text(testing::sample_day(1).facts, testing::sample_day(1).plan);
  int kills = 0;
  bool whole = false;
  // k is the number of the call before which the child dies. With seven calls, runs 1 to 7 are
  // killed and run 8 goes through and ends the loop; 40 only bounds it should no run finish.
  for (int k = 1; k <= 40 && !whole; ++k) {
    SCOPED_TRACE(k);
    // A fresh folder for each run, so no tmp of an earlier kill is met.
    TempFolder dir;
    const testing::ChildRun run = testing::run_child(VESK_DAY_KILL_CHILD, {path_text(dir / "allday"), std::to_string(k)});
    ASSERT_TRUE(run.started) << run.failure;
    const int status = run.exit_code;
    const std::string found = read_text_file(dir / "allday" / "day.json");
    // Checked before the exit code is looked at: a readable day.json must be there after each run,
    // killed or not.
    ASSERT_TRUE(read_journal(found).ok());
    if (status == platform::kKilledExit) {
      ++kills;
      // Up to the rename it is a; killed just before sync_folder, the rename is already done and
      // it is b.
      EXPECT_TRUE(found == a || found == b) << found;
    } else {
      ASSERT_EQ(status, 0);
      EXPECT_EQ(found, b);
      whole = true;
    }
  }
  EXPECT_TRUE(whole);
  // make_folders, create_file, write_file, sync_file, close_file, rename, sync_folder.
  EXPECT_EQ(kills, 7);
}

}  // namespace
}  // namespace vesk::capture
