// Opening and recovering the day over day folders the test builds, with pieces written by the
// project's track writer so that the probe reads real pages.
#include "capture/day_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/day_place.h"
#include "capture/start.h"
#include "capture/track.h"
#include "tests/capture/day_fixtures.h"
#include "tests/capture/day_track_files.h"
#include "tests/capture/track_files.h"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;
using testing::SeamFiles;
using testing::TempFolder;

// Unix seconds. FakeClock starts at 1800000000, more than a year later, so a test in which a
// piece's age matters has to set the clock itself.
constexpr double kFileTime = 1765700000.0;

// Reads raw bytes, so a damaged journal can be compared byte for byte.
std::string text_of(const fs::path& path) {
  const auto bytes = testing::read_bytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A folder that cannot be read gives an empty list, as the error code is dropped. Sorting is
// needed because a directory is listed in no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Keeps the plan's own order, so a comparison also checks how the pieces are sorted.
std::vector<uint32_t> indices_of(const Plan& plan) {
  std::vector<uint32_t> v;
  for (const auto& p : plan.pieces) v.push_back(p.index);
  return v;
}

// A day folder in a temporary place together with the state that is opened over it. The test and
// the state share one SeamFiles, through which a test counts the file calls or refuses some. The
// helpers build files directly, not through the seam, so preparing a day adds nothing to the
// counts.
struct OpenDay {
  TempFolder temp;
  FakeClock clock;
  std::shared_ptr<SeamFiles> files = std::make_shared<SeamFiles>();
  DayState state;

  // The folder is set first because pieces() and meetings() read it from the state, and reading an
  // empty optional is undefined.
  OpenDay() {
    state.folder = temp.path() / "allday";
    state.files = files;
    fs::create_directories(pieces());
    fs::create_directories(meetings());
  }
  fs::path folder() const { return *state.folder; }
  fs::path pieces() const { return folder() / "pieces"; }
  fs::path meetings() const { return folder() / "meetings"; }
  fs::path piece(uint32_t n) const { return pieces() / (std::to_string(n) + ".ogg"); }

  // A real piece of `seconds` whose last write was at `ended`.
  void sound_piece(const fs::path& path, double seconds = 1.0, double ended = kFileTime) {
    ASSERT_TRUE(testing::write_tone_piece(path, seconds));
    // The time is set after writing, since the write itself would move it to the present.
    ASSERT_TRUE(testing::set_modified(path, ended));
  }
  void zeros_piece(const fs::path& path) {
    // Zeros hold no Ogg page, so the probe finds no duration, yet the file is too large to pass
    // for a piece killed before its first flush.
    testing::write_bytes(path, std::vector<uint8_t>(1000, 0));
    ASSERT_TRUE(testing::set_modified(path, kFileTime));
  }
  void journal(const Facts& facts, const Plan& plan) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test can call load().
    std::ofstream(folder() / "day.json", std::ios::binary) << journal_text(facts, plan);
  }
  // Reads the journal back through the project's own reader. On a failure the test is marked
  // failed but goes on with an empty Journal.
  Journal on_disk() const {
    auto read = read_journal(text_of(folder() / "day.json"));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? *read : Journal{};
  }
  // Works on the same state each time, so a second call stands for a later opening in the same
  // run, not for a new start of the program.
  void load() { load_day(state, clock); }
  // Calls that change the disk.
  int writes() const {
    int n = 0;
    // Counts calls, not effects: a refused call, or a remove_if_there that finds nothing, counts
    // too. The lookup is guarded because at() throws for a call that was never made.
    for (const char* call : {"make_folders", "create_file", "write_file", "rename", "remove", "remove_if_there"})
      n += files->calls.count(call) ? files->calls.at(call) : 0;
    return n;
  }
};

// A piece as the journal holds it while it is still being recorded: no end, no duration and no
// judgement.
Piece writing_piece(uint32_t index, double started_at) {
  Piece p;
  p.index = index;
  p.started_at = started_at;
  return p;
}

Piece speech_piece(uint32_t index, double started_at, double ended_at, std::string meeting) {
  Piece p = writing_piece(index, started_at);
  p.ended_at = ended_at;
  p.duration_sec = ended_at - started_at;
  p.verdict = Verdict::speech;
  p.meeting = std::move(meeting);
  return p;
}

TEST(LoadDay, AFreshFolderWritesNothingAndASecondCallLooksForNothing) {
  OpenDay d;
  fs::remove_all(d.folder());
  d.load();
  EXPECT_TRUE(d.state.opened);
  EXPECT_FALSE(fs::exists(d.folder()));
  EXPECT_EQ(d.state.facts, Facts{});
  EXPECT_EQ(d.writes(), 0);
  // Cleared so that the next count covers the second opening alone; that one may not even list or
  // read.
  d.files->calls.clear();
  d.load();
  EXPECT_EQ(d.files->total_calls(), 0);
  // A folder whose meetings folder holds only a folder has no files either.
  OpenDay e;
  fs::create_directories(e.meetings() / "segments");
  e.load();
  EXPECT_FALSE(fs::exists(e.folder() / "day.json"));
}

TEST(LoadDay, AnUnreadableJournalIsKeptAsideAndTheDayRebuilt) {
  const std::string good = journal_text(Facts{}, Plan{});
  // Four ways to be unreadable: cut off, valid JSON with a plan of the wrong type, a whole journal
  // with one byte too many, and a byte that is not UTF-8.
  const std::string rows[] = {"{\"day\":", R"({"day":{},"plan":5})", good + "x", std::string("\xff")};
  for (const std::string& bytes : rows) {
    SCOPED_TRACE(bytes);
    OpenDay d;
    // The wall clock in milliseconds becomes the ending of the name under which the bad journal is
    // kept.
    d.clock.set_wall_unix_ms(1800000000123);
    d.sound_piece(d.piece(0), 1.0, kFileTime);
    std::ofstream(d.folder() / "day.json", std::ios::binary) << bytes;
    d.load();
    EXPECT_EQ(text_of(d.folder() / "day.json.bad-1800000000123"), bytes);
    // The note goes to the state's unjournaled list and not to the day's faults, which is why the
    // rebuilt journal below has none.
    ASSERT_EQ(d.state.unjournaled.size(), 1u);
    const std::string& note = d.state.unjournaled[0];
    EXPECT_TRUE(note.starts_with("the journal could not be read (")) << note;
    EXPECT_TRUE(note.ends_with(") \u2014 kept as day.json.bad, its pieces recovered from the disk")) << note;
    // Rebuilt from the one piece, which holds sound: a meeting closed "killed" and filed.
    const Journal j = d.on_disk();
    EXPECT_EQ(j.day, d.state.facts);
    EXPECT_FALSE(j.day.running);
    EXPECT_EQ(j.day.ended_by, "killed");
    EXPECT_EQ(j.day.next_index, 1u);
    EXPECT_TRUE(j.day.faults.empty());
    ASSERT_EQ(j.plan.closed.size(), 1u);
    EXPECT_EQ(j.plan.closed[0].closed_by, "killed");
    EXPECT_TRUE(j.plan.closed[0].placed);
    EXPECT_TRUE(fs::exists(d.meetings() / (j.plan.closed[0].id + ".ogg")));
  }
}

// How the meeting closes follows from how the day ended: "person" gives "stop", "limit" stays
// "limit", and a day without a recorded end gives "killed". Only a day still marked running gets
// "killed" written as its own end; the last row was not running, so its ended_by and stopped_at
// stay empty.
TEST(LoadDay, ADayLeftRunningOrWithAMeetingOpenIsClosedByItsEnd) {
  struct Row {
    bool running;
    std::optional<std::string> ended_by;
    std::optional<double> stopped_at;
    const char* closed_by;
    std::optional<std::string> ended_after;
  };
  const double last_end = kFileTime + 600;
  const Row rows[] = {
      {true, std::nullopt, std::nullopt, "killed", "killed"},
      {false, "person", kFileTime + 900, "stop", "person"},
      {false, "limit", kFileTime + 950, "limit", "limit"},
      {true, "limit", std::nullopt, "limit", "limit"},
      {false, std::nullopt, std::nullopt, "killed", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.closed_by);
    OpenDay d;
    Facts f;
    f.started_at = kFileTime - 300;
    f.running = row.running;
    f.ended_by = row.ended_by;
    f.stopped_at = row.stopped_at;
    f.next_index = 2;
    Plan plan;
    plan.pieces = {speech_piece(0, kFileTime - 300, kFileTime, "m1"), speech_piece(1, kFileTime + 300, last_end, "m1")};
    Meeting open{"m1", kFileTime - 300, {0, 1}};
    plan.open = open;
    plan.last_heard_at = last_end;
    d.sound_piece(d.piece(0));
    d.sound_piece(d.piece(1));
    d.journal(f, plan);
    d.load();

    // A recorded stop wins, so the "person" row closes at kFileTime + 900. Without one the meeting
    // closes at the last piece's end, kFileTime + 600, and not at the time of opening.
    const double closed_at = row.stopped_at.value_or(last_end);
    const Journal j = d.on_disk();
    EXPECT_FALSE(j.day.running);
    EXPECT_EQ(j.day.ended_by, row.ended_after);
    if (row.running || row.stopped_at) {
      EXPECT_EQ(j.day.stopped_at, closed_at);
    } else {
      EXPECT_FALSE(j.day.stopped_at);
    }
    EXPECT_FALSE(j.plan.open);
    ASSERT_EQ(j.plan.closed.size(), 1u);
    EXPECT_EQ(j.plan.closed[0].closed_by, row.closed_by);
    EXPECT_EQ(j.plan.closed[0].closed_at, closed_at);
    EXPECT_TRUE(j.plan.closed[0].placed);
    // Both pieces have left the plan because their meeting was filed.
    EXPECT_TRUE(j.plan.pieces.empty());
    EXPECT_TRUE(d.state.unjournaled.empty());
  }
}

// Covers the ways in which journal and disk can disagree: a piece without its file, files without
// a journal entry, and an entry whose file holds sound or nothing readable. The plan ends up
// following the disk.
TEST(LoadDay, UnjudgedPiecesAreSettledByWhatTheirFilesHold) {
  OpenDay d;
  Facts f;
  f.started_at = kFileTime - 900;
  f.next_index = 3;
  Plan plan;
  plan.pieces = {writing_piece(1, kFileTime - 600), writing_piece(2, kFileTime - 300)};
  d.journal(f, plan);
  // Piece 1's file is gone; 4 and 5 are not in the journal; 2 holds sound, 5 only zeros.
  d.sound_piece(d.piece(2), 2.0, kFileTime + 10);
  d.sound_piece(d.piece(4), 1.0, kFileTime + 20);
  d.zeros_piece(d.piece(5));
  // No renaming, so nothing is filed and the judged pieces stay in the plan to be seen.
  d.files->before = [](const std::string& call) -> std::optional<std::string> {
    if (call == "rename") return "refused";
    return std::nullopt;
  };
  d.load();
  const Plan& p = d.state.plan;
  EXPECT_EQ(indices_of(p), (std::vector<uint32_t>{2, 4, 5}));
  // The journal said 3, but file 5 exists, so the next index is 5 + 1. Keeping 3 would hand out
  // numbers whose files are already there.
  EXPECT_EQ(d.state.facts.next_index, 6u);
  EXPECT_EQ(p.pieces[0].verdict, Verdict::speech);
  EXPECT_NEAR(*p.pieces[0].duration_sec, 2.0, 0.03);
  // The end of a recovered piece is the file's last write.
  EXPECT_DOUBLE_EQ(*p.pieces[0].ended_at, kFileTime + 10);
  EXPECT_DOUBLE_EQ(p.pieces[0].started_at, kFileTime - 300);  // the journal's, kept
  EXPECT_EQ(p.pieces[1].verdict, Verdict::speech);
  // Piece 4 has no journal entry, so its start is counted back from its end: about kFileTime + 20
  // - 1.
  EXPECT_NEAR(p.pieces[1].started_at, kFileTime + 20 - *p.pieces[1].duration_sec, 1e-6);
  EXPECT_EQ(p.pieces[2].verdict, Verdict::unreadable);
  EXPECT_FALSE(p.pieces[2].duration_sec);
  EXPECT_DOUBLE_EQ(p.pieces[2].started_at, kFileTime);  // nothing probed: its file time
  EXPECT_TRUE(d.state.facts.faults.empty());  // the vanished piece left without one
}

TEST(LoadDay, APieceKilledBeforeItHeldAudioIsDroppedWithOneFault) {
  OpenDay d;
  Facts f;
  f.started_at = kFileTime - 900;
  f.running = true;
  f.next_index = 4;
  Plan plan;
  plan.pieces = {writing_piece(1, kFileTime - 600), writing_piece(2, kFileTime - 300), writing_piece(3, kFileTime - 60)};
  d.journal(f, plan);
  d.sound_piece(d.piece(1), 2.0, kFileTime - 300);
  // Piece 2 holds only its two header pages, piece 3 nothing at all: both were killed before
  // their first flush. Piece 5, not in the journal, is a kill of that kind too.
  {
    auto headers = create_piece_file(d.pieces(), 2);
    ASSERT_TRUE(headers.ok());
  }
  // Ties the constant to what the writer really produces. If the header pages changed size, the
  // recovery would no longer recognise such a piece, and this line would show why.
  ASSERT_EQ(fs::file_size(d.piece(2)), kHeaderOnlyBytes);
  testing::write_bytes(d.piece(3), {});
  testing::write_bytes(d.piece(5), {});
  d.zeros_piece(d.piece(6));  // unreadable, but not empty: kept as it is
  d.load();
  // The files are gone and the pieces have left the plan by now, so the faults must not be noted
  // twice.
  d.load();  // a second opening of the same run adds nothing
  EXPECT_FALSE(fs::exists(d.piece(2)));
  EXPECT_FALSE(fs::exists(d.piece(3)));
  EXPECT_FALSE(fs::exists(d.piece(5)));
  EXPECT_EQ(d.state.facts.faults,
            (std::vector<std::string>{"piece 2 held no audio \u2014 dropped", "piece 3 held no audio \u2014 dropped",
                                      "piece 5 held no audio \u2014 dropped"}));
  // A surviving piece is either still in the plan or already in a closed meeting, so both are
  // gathered before comparing.
  std::vector<uint32_t> known = indices_of(d.state.plan);
  for (const Meeting& m : d.state.plan.closed) known.insert(known.end(), m.pieces.begin(), m.pieces.end());
  std::sort(known.begin(), known.end());
  EXPECT_EQ(known, (std::vector<uint32_t>{1, 6}));
  EXPECT_EQ(d.on_disk().day.faults, d.state.facts.faults);
}

// The name before a lowercase ".ogg" must be a whole number that fits 32 bits: 4294967295 is taken
// and 4294967296 is not. A leading plus and leading zeros are allowed, so the path can differ from
// the name built from the index. The list is ordered by number, with 9 before 12, where ordering
// by name would turn them round.
TEST(ListPieceFiles, TakesNumberedOggFilesOnly) {
  TempFolder dir;
  for (const char* name : {"12.ogg", "0.ogg", "notes.ogg", "4.OGG", "-1.ogg", "4294967296.ogg", "+.ogg", "+5.ogg",
                           "007.ogg", "3.ogg", "3.ogg.tmp", "1.5.ogg", "4294967295.ogg", ".ogg", "8"})
    testing::write_bytes(dir / name, {1});
  fs::create_directories(dir / "9.ogg");  // an entry of any kind
  SeamFiles files;
  std::vector<std::pair<uint32_t, std::string>> got;
  for (const auto& [index, path] : list_piece_files(files, dir.path()))
    got.emplace_back(index, path.filename().string());
  const std::vector<std::pair<uint32_t, std::string>> want = {
      {0, "0.ogg"}, {3, "3.ogg"}, {5, "+5.ogg"}, {7, "007.ogg"}, {9, "9.ogg"}, {12, "12.ogg"}, {4294967295u, "4294967295.ogg"}};
  EXPECT_EQ(got, want);
  // A missing folder counts as one without pieces, not as an error.
  EXPECT_TRUE(list_piece_files(files, dir / "missing").empty());
}

TEST(LoadDay, PiecesWithoutAJournalMakeADayThatEndsKilled) {
  OpenDay d;
  d.sound_piece(d.piece(0), 1.0, kFileTime + 100);
  d.sound_piece(d.piece(3), 1.0, kFileTime + 50);  // the earliest start
  d.sound_piece(d.piece(12), 1.0, kFileTime + 200);
  d.sound_piece(d.pieces() / "+5.ogg", 1.0, kFileTime + 300);
  d.sound_piece(d.pieces() / "007.ogg", 1.0, kFileTime + 400);
  for (const char* name : {"notes.ogg", "4.OGG", "-1.ogg", "4294967296.ogg", "+.ogg"}) d.zeros_piece(d.pieces() / name);
  d.load();
  const Journal j = d.on_disk();
  EXPECT_EQ(j.day.next_index, 13u);
  // Piece 3 was last written at +50 and lasts 1 s, so the day starts at +49, before piece 0, which
  // starts at +99.
  EXPECT_NEAR(j.day.started_at, kFileTime + 50 - 1.0, 0.03);
  EXPECT_FALSE(j.day.running);
  EXPECT_EQ(j.day.ended_by, "killed");
  // The end comes from piece 12. "+5.ogg" and "007.ogg" were written later, at +300 and +400, but
  // are looked for as 5.ogg and 7.ogg, which do not exist, so their times do not count.
  EXPECT_EQ(j.day.stopped_at, kFileTime + 200);
  // 0, 3 and 12 hold sound and are filed; 5 and 7 have no file under their own names, so
  // they leave the plan and their files stay as they were.
  std::vector<uint32_t> filed;
  for (const Meeting& m : j.plan.closed) {
    EXPECT_TRUE(m.placed);
    filed.insert(filed.end(), m.pieces.begin(), m.pieces.end());
  }
  // The order is by index: piece 0 comes before piece 3 although it started later.
  EXPECT_EQ(filed, (std::vector<uint32_t>{0, 3, 12}));
  EXPECT_TRUE(j.plan.pieces.empty());
  EXPECT_EQ(names_in(d.pieces()), (std::vector<std::string>{"+.ogg", "+5.ogg", "-1.ogg", "007.ogg", "4.OGG",
                                                           "4294967296.ogg", "notes.ogg"}));
}

// With no journal, a filed meeting is known only from its files. Its id is the file's name, and
// the times the journal would have held can only be estimated or left empty.
TEST(LoadDay, AMeetingFileWithSegmentsIsRebuiltAsAPlacedMeeting) {
  OpenDay d;
  const fs::path segments = d.meetings() / "segments" / "X";
  fs::create_directories(segments);
  d.sound_piece(d.meetings() / "X.ogg", 2.0, kFileTime + 300);
  d.sound_piece(segments / "1.ogg", 1.0);
  d.sound_piece(segments / "2.ogg", 3.0);
  // Names the journal reader would refuse, and files that are no meeting.
  testing::write_bytes(d.meetings() / std::string("\xff.ogg"), {1});
  testing::write_bytes(d.meetings() / "Y.OGG", {1});
  d.load();
  const Journal j = d.on_disk();
  ASSERT_EQ(j.plan.closed.size(), 1u);
  const Meeting& m = j.plan.closed[0];
  EXPECT_EQ(m.id, "X");
  // The meeting file stands as piece 0, and the two segments as 1 and 2.
  EXPECT_EQ(m.pieces, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(m.placed);
  EXPECT_EQ(m.closed_by, "killed");
  EXPECT_FALSE(m.closed_at);
  EXPECT_FALSE(m.spans);
  // 2 s in the meeting file plus segments of 1 s and 3 s. The wall time is set to the same sum, as
  // nothing on disk tells of gaps.
  EXPECT_NEAR(m.duration_sec, 6.0, 0.06);
  EXPECT_DOUBLE_EQ(m.wall_sec, m.duration_sec);
  // Only the meeting file's own 2 s are taken from its last write; the segments do not move the
  // start.
  EXPECT_NEAR(m.started_at, kFileTime + 300 - 2.0, 0.03);
  // A rebuilt meeting is listed as closed but does not raise the day's count of closed meetings.
  EXPECT_EQ(j.plan.meetings_closed, 0u);
  // No pieces: the day did not run, and starts now.
  EXPECT_FALSE(j.day.running);
  EXPECT_FALSE(j.day.ended_by);
  EXPECT_DOUBLE_EQ(j.day.started_at, 1800000000.0);
}

TEST(LoadDay, ADayRecordedByACaptureOfThisRunIsNotSettled) {
  OpenDay d;
  Facts f;
  f.started_at = kFileTime;
  f.running = true;
  f.next_index = 2;
  Plan plan;
  plan.pieces = {writing_piece(1, kFileTime)};
  d.journal(f, plan);
  d.sound_piece(d.piece(1));
  d.sound_piece(d.piece(2));
  // With a capture id set, the day is still being recorded in this process. Settling it would
  // judge a piece that is still being written, so the journal stays as it was: running, piece 1
  // unjudged and file 2 not taken in.
  d.state.capture_id = 5;
  d.load();
  EXPECT_EQ(d.on_disk().day, f);
  EXPECT_EQ(d.on_disk().plan, plan);
}

TEST(LoadDay, ALaterOpeningFilesAndPurgesButWritesOnlyWhenSomethingLeft) {
  OpenDay d;
  Facts f;
  f.started_at = kFileTime;
  Plan plan;
  Piece held = writing_piece(4, kFileTime - 300);
  held.verdict = Verdict::silent;
  held.ended_at = kFileTime;
  held.duration_sec = 300;
  plan.pieces = {held};
  d.journal(f, plan);
  d.sound_piece(d.piece(4));
  // One second after the held piece ended, far too early for it to be disposed of.
  d.clock.set_wall_unix_ms(int64_t(kFileTime * 1000) + 1000);
  d.load();
  ASSERT_EQ(indices_of(d.state.plan), (std::vector<uint32_t>{4}));
  d.files->calls.clear();
  d.load();
  EXPECT_EQ(d.writes(), 0);
  // A day later the held piece is due: it goes, and the journal says so.
  d.clock.set_wall_unix_ms(int64_t((kFileTime + 86400) * 1000));
  d.load();
  EXPECT_TRUE(d.on_disk().plan.pieces.empty());
  EXPECT_FALSE(fs::exists(d.piece(4)));
}

// A file's time is used only when it can be read and is not before 1970; otherwise the clock
// stands in. The clock is held at 0 as well, so -2500 ms gives 0 and not -2.5.
TEST(FileTimes, ComeFromTheFileOrTheClock) {
  TempFolder dir;
  SeamFiles files;
  FakeClock clock;
  testing::write_bytes(dir / "a", {1});
  // A quarter second is exact in a double, so this also shows that fractions of a second are kept.
  ASSERT_TRUE(testing::set_modified(dir / "a", 1765700000.25));
  EXPECT_DOUBLE_EQ(modified_unix_time(files, dir / "a", clock), 1765700000.25);
  ASSERT_TRUE(testing::set_modified(dir / "a", -5.0));
  EXPECT_DOUBLE_EQ(modified_unix_time(files, dir / "a", clock), 1800000000.0);
  EXPECT_DOUBLE_EQ(modified_unix_time(files, dir / "gone", clock), 1800000000.0);
  clock.set_wall_unix_ms(-2500);
  EXPECT_DOUBLE_EQ(modified_unix_time(files, dir / "gone", clock), 0.0);
  EXPECT_DOUBLE_EQ(unix_now(clock), 0.0);
  EXPECT_FALSE(probe_duration(dir / "gone"));
  // A file that exists but holds a single byte has no duration either, just like a missing one.
  EXPECT_FALSE(probe_duration(dir / "a"));
}

}  // namespace
}  // namespace vesk::capture
