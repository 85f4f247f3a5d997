// Filing closed meetings in a real day folder, and disposing of held pieces on a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "capture/day_place.h"
#include "tests/capture/day_fixtures.h"
#include "tests/capture/track_files.h"
#include "tests/file_modes.h"

namespace vesk::capture {
namespace {

namespace fs = std::filesystem;
using testing::SeamFiles;
using testing::TempFolder;

// Builds a small day in a temporary folder, runs place_meetings or purge_held_pieces on it, and
// compares the plan in memory, the files on the disk and the journal in day.json. Each piece's
// bytes carry its index, so a test can tell which piece ended up under which name. A test first
// adds pieces and meetings, then disturbs the files or sets a failing hook, and only then makes
// the call, often repeating it to show that work already done is accepted and faults are not told
// twice.
std::vector<uint8_t> bytes_of(uint32_t index) {
  const std::string text = "piece " + std::to_string(index) + " sound";
  return {text.begin(), text.end()};
}

// A bound day folder whose pieces are small real files, with every file call going through a
// seam the test can count and fail.
struct Day {
  TempFolder temp;
  // Shared with state.files, so a test can set the failing hook and read the call counts of the
  // object the code under test really uses.
  std::shared_ptr<SeamFiles> files = std::make_shared<SeamFiles>();
  DayState state;

  // Only the pieces folder is made, and directly through std::filesystem: the setup stays out of
  // the call counts, and a test can tell from a missing meetings folder that placing never
  // started.
  Day() {
    state.folder = temp.path() / "allday";
    state.files = files;
    fs::create_directories(pieces());
  }
  fs::path pieces() const { return *state.folder / "pieces"; }
  fs::path meetings() const { return *state.folder / "meetings"; }
  fs::path piece(uint32_t index) const { return pieces() / (std::to_string(index) + ".ogg"); }
  // Numbers start at 1 with the meeting's second piece, because the first piece becomes the
  // meeting file: for {5, 6, 9}, piece 6 is number 1 and piece 9 is number 2.
  fs::path segment(const std::string& id, int n) const {
    return meetings() / "segments" / id / (std::to_string(n) + ".ogg");
  }

  void add_piece(uint32_t index, Verdict verdict, std::optional<std::string> meeting) {
    Piece p;
    p.index = index;
    p.started_at = 1765700000.0 + 300.0 * index;
    p.ended_at = p.started_at + 300;
    p.duration_sec = 300.0;
    p.verdict = verdict;
    p.meeting = std::move(meeting);
    state.plan.pieces.push_back(p);
    testing::write_bytes(piece(index), bytes_of(index));
  }

  // Meeting `id` of the given speech pieces, closed and not placed.
  void add_meeting(const std::string& id, const std::vector<uint32_t>& indices) {
    Meeting m{id, 1765700000.0, indices};
    m.closed_by = "silence";
    // The list is present but empty, so it does not match the pieces; a test that checks spans has
    // to fill it.
    m.spans = std::vector<Span>{};
    for (uint32_t i : indices) add_piece(i, Verdict::speech, id);
    state.plan.closed.push_back(m);
  }

  Journal journal() const {
    const auto bytes = testing::read_bytes(*state.folder / "day.json");
    auto read = read_journal(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    // A journal that cannot be read fails the expectation above and gives an empty one, so the
    // error is never dereferenced as a value.
    return read.ok() ? *read : Journal{};
  }
};

std::vector<uint32_t> indices_of(const Plan& plan) {
  std::vector<uint32_t> v;
  for (const auto& p : plan.pieces) v.push_back(p.index);
  return v;
}

TEST(PlacingMeetings, PiecesBecomeTheMeetingFileAndNumberedSegments) {
  Day day;
  day.add_meeting("X", {5, 6, 9});
  day.add_piece(7, Verdict::silent, std::nullopt);

  place_meetings(day.state);

  EXPECT_EQ(testing::read_bytes(day.meetings() / "X.ogg"), bytes_of(5));
  EXPECT_EQ(testing::read_bytes(day.segment("X", 1)), bytes_of(6));
  EXPECT_EQ(testing::read_bytes(day.segment("X", 2)), bytes_of(9));
  for (uint32_t i : {5u, 6u, 9u}) EXPECT_FALSE(fs::exists(day.piece(i))) << i;
  EXPECT_TRUE(fs::exists(day.piece(7)));
  EXPECT_TRUE(day.state.plan.closed[0].placed);
  // Once a meeting is placed its pieces leave the plan; the silent piece 7 belongs to no meeting
  // and stays.
  EXPECT_EQ(indices_of(day.state.plan), std::vector<uint32_t>{7});
  EXPECT_TRUE(day.state.facts.faults.empty());
  EXPECT_TRUE(day.state.unjournaled.empty());
  // Made folders are private.
  if (vesk::testing::kModesKept) {
    // The mask drops the set-uid, set-gid and sticky bits, which a folder can inherit from its
    // parent, so only the read, write and execute bits are compared.
    EXPECT_EQ(fs::status(day.meetings() / "segments" / "X").permissions() & fs::perms::all, fs::perms::owner_all);
  }
  // The journal written last knows the meeting is placed.
  EXPECT_EQ(day.journal().plan, day.state.plan);
}

TEST(PlacingMeetings, NothingUnplacedWritesNothing) {
  for (bool with_placed : {false, true}) {
    SCOPED_TRACE(with_placed);
    Day day;
    if (with_placed) {
      day.add_meeting("done", {1});
      // The meeting's piece is still in the plan and on the disk, yet the placed flag alone is
      // enough to leave it untouched.
      day.state.plan.closed[0].placed = true;
    }
    place_meetings(day.state);
    EXPECT_EQ(day.files->total_calls(), 0);
    EXPECT_FALSE(fs::exists(*day.state.folder / "day.json"));
  }
}

TEST(PlacingMeetings, APlacingCutShortAfterTheFirstRenameIsFinished) {
  Day day;
  day.add_meeting("X", {5, 6, 9});
  fs::create_directories(day.meetings());
  // The disk as an interruption leaves it: piece 5 has moved while the plan still calls the
  // meeting unplaced. A missing source with a file at its destination has to count as moved, not
  // as lost.
  fs::rename(day.piece(5), day.meetings() / "X.ogg");

  place_meetings(day.state);

  EXPECT_TRUE(day.state.facts.faults.empty());
  EXPECT_TRUE(day.state.plan.closed[0].placed);
  EXPECT_EQ(testing::read_bytes(day.meetings() / "X.ogg"), bytes_of(5));
  EXPECT_EQ(testing::read_bytes(day.segment("X", 2)), bytes_of(9));
  EXPECT_TRUE(day.state.plan.pieces.empty());
}

TEST(PlacingMeetings, APieceInBothPlacesIsLeftAsItIs) {
  Day day;
  day.add_meeting("X", {5, 6});
  fs::create_directories(day.meetings());
  testing::write_bytes(day.meetings() / "X.ogg", {'o', 'l', 'd'});

  place_meetings(day.state);

  EXPECT_EQ(day.state.facts.faults,
            std::vector<std::string>{"both piece 5 and its place in X exist \xe2\x80\x94 left as they are"});
  EXPECT_EQ(testing::read_bytes(day.piece(5)), bytes_of(5));
  EXPECT_EQ(testing::read_bytes(day.meetings() / "X.ogg"), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // The other pieces still move; the meeting waits for the next call.
  EXPECT_EQ(testing::read_bytes(day.segment("X", 1)), bytes_of(6));
  EXPECT_FALSE(day.state.plan.closed[0].placed);
  // Piece 6 has moved but stays in the plan, since pieces are forgotten only when their whole
  // meeting is placed.
  EXPECT_EQ(indices_of(day.state.plan), (std::vector<uint32_t>{5, 6}));
}

// A piece on neither place cannot come back: it leaves its meeting once, said once, and the
// meeting is filed with the pieces that exist, numbered by their new places.
TEST(PlacingMeetings, APieceGoneFromBothPlacesLeavesItsMeetingOnceAndTheRestIsFiled) {
  Day day;
  day.add_meeting("X", {5, 6, 9});
  // The spans and durations as the closing made them: 300 s each.
  Meeting& x = day.state.plan.closed[0];
  for (uint32_t i : {5u, 6u, 9u}) x.spans->push_back({1765700000.0 + 300.0 * i, 300.0});
  x.duration_sec = x.wall_sec = 900.0;
  day.add_meeting("Y", {1, 2});  // its first piece goes: the next one is the meeting file
  day.add_meeting("Z", {3, 4, 8});
  fs::remove(day.piece(6));
  fs::remove(day.piece(1));
  fs::remove(day.piece(4));
  // An earlier call, cut short, filed piece 8 under its old number.
  fs::create_directories(day.segment("Z", 2).parent_path());
  // Piece 8 is third in {3, 4, 8}, hence number 2. With piece 4 gone it is second, so the file
  // must be found under 2.ogg and moved to 1.ogg instead of being reported missing.
  fs::rename(day.piece(8), day.segment("Z", 2));

  for (int call = 1; call <= 3; ++call) {
    SCOPED_TRACE(call);
    place_meetings(day.state);
    EXPECT_EQ(day.state.facts.faults,
              (std::vector<std::string>{"piece 6 of X is not on the disk", "piece 1 of Y is not on the disk",
                                        "piece 4 of Z is not on the disk"}));
    ASSERT_EQ(day.state.plan.closed.size(), 3u);
    for (const Meeting& m : day.state.plan.closed) EXPECT_TRUE(m.placed) << m.id;
  }
  const Meeting& filed = day.state.plan.closed[0];
  EXPECT_EQ(filed.pieces, (std::vector<uint32_t>{5, 9}));
  EXPECT_EQ(*filed.spans, (std::vector<Span>{{1765701500.0, 300.0}, {1765702700.0, 300.0}}));
  EXPECT_DOUBLE_EQ(filed.duration_sec, 600.0);
  EXPECT_DOUBLE_EQ(filed.wall_sec, 600.0);
  EXPECT_EQ(testing::read_bytes(day.meetings() / "X.ogg"), bytes_of(5));
  EXPECT_EQ(testing::read_bytes(day.segment("X", 1)), bytes_of(9));
  EXPECT_FALSE(fs::exists(day.segment("X", 2)));
  EXPECT_EQ(day.state.plan.closed[1].pieces, std::vector<uint32_t>{2});
  EXPECT_EQ(testing::read_bytes(day.meetings() / "Y.ogg"), bytes_of(2));
  // Y has one piece left, which is the meeting file, so there is no segment and no folder for
  // segments.
  EXPECT_FALSE(fs::exists(day.meetings() / "segments" / "Y"));
  EXPECT_EQ(day.state.plan.closed[2].pieces, (std::vector<uint32_t>{3, 8}));
  EXPECT_EQ(testing::read_bytes(day.segment("Z", 1)), bytes_of(8));
  EXPECT_FALSE(fs::exists(day.segment("Z", 2)));
  EXPECT_TRUE(day.state.plan.pieces.empty());
  // The journal on the disk says the same.
  const Journal j = day.journal();
  ASSERT_EQ(j.plan.closed.size(), 3u);
  EXPECT_EQ(j.plan.closed[0], filed);
}

TEST(PlacingMeetings, AMeetingWithNoPieceLeftStaysAsItIsAndIsToldOnce) {
  Day day;
  day.add_meeting("X", {1, 2});
  day.add_meeting("Y", {3});
  fs::remove(day.piece(1));
  fs::remove(day.piece(2));
  // X can never be filed, but it neither blocks Y after it nor adds its two faults again on the
  // later calls.
  for (int call = 1; call <= 3; ++call) place_meetings(day.state);
  EXPECT_EQ(day.state.facts.faults,
            (std::vector<std::string>{"piece 1 of X is not on the disk", "piece 2 of X is not on the disk"}));
  ASSERT_EQ(day.state.plan.closed.size(), 2u);
  EXPECT_FALSE(day.state.plan.closed[0].placed);
  EXPECT_EQ(day.state.plan.closed[0].pieces, (std::vector<uint32_t>{1, 2}));
  EXPECT_TRUE(day.state.plan.closed[1].placed);
}

TEST(PlacingMeetings, FaultsStopAtFiftyInTheirOrder) {
  Day day;
  day.add_meeting("X", {1, 2});
  day.add_meeting("Y", {3});
  for (uint32_t i : {1u, 2u, 3u}) fs::remove(day.piece(i));
  // With 48 faults there is room for two of the three new ones, so the fault for piece 3 of Y is
  // dropped and the earlier ones are kept.
  day.state.facts.faults.assign(48, "earlier");

  place_meetings(day.state);

  ASSERT_EQ(day.state.facts.faults.size(), 50u);
  EXPECT_EQ(day.state.facts.faults[48], "piece 1 of X is not on the disk");
  EXPECT_EQ(day.state.facts.faults[49], "piece 2 of X is not on the disk");
}

TEST(PlacingMeetings, AJournalThatCannotBeWrittenMovesNoFile) {
  Day day;
  day.add_meeting("X", {5, 6});
  // Text returned by the hook makes that call fail with it as the message; nullopt lets the call
  // through.
  day.files->before = [](const std::string& call) -> std::optional<std::string> {
    if (call == "create_file") return "No space left on device (os error 28)";
    return std::nullopt;
  };

  place_meetings(day.state);

  EXPECT_TRUE(fs::exists(day.piece(5)));
  EXPECT_TRUE(fs::exists(day.piece(6)));
  EXPECT_FALSE(fs::exists(day.meetings()));
  EXPECT_EQ(day.files->calls["rename"], 0);
  // Not even a look at the pieces happens before the journal is written. The failure is held in
  // unjournaled rather than among the faults.
  EXPECT_EQ(day.files->calls["metadata"], 0);
  EXPECT_FALSE(day.state.plan.closed[0].placed);
  EXPECT_TRUE(day.state.facts.faults.empty());
  EXPECT_EQ(day.state.unjournaled.size(), 1u);
}

TEST(PlacingMeetings, AFailedMoveKeepsTheMeetingUnplaced) {
  Day day;
  day.add_meeting("X", {5, 6, 9});
  int renames = 0;
  // The journal's own rename comes first, then pieces 5 and 6.
  day.files->before = [&](const std::string& call) -> std::optional<std::string> {
    if (call == "rename" && ++renames == 3) return "Permission denied (os error 13)";
    return std::nullopt;
  };

  place_meetings(day.state);

  EXPECT_EQ(day.state.facts.faults,
            std::vector<std::string>{"could not move piece 6 into X: Permission denied (os error 13)"});
  EXPECT_FALSE(day.state.plan.closed[0].placed);
  EXPECT_TRUE(fs::exists(day.piece(6)));
  // The failure of piece 6 does not stop piece 9, which still gets the number of its place in the
  // meeting.
  EXPECT_TRUE(fs::exists(day.segment("X", 2)));
  EXPECT_EQ(indices_of(day.state.plan), (std::vector<uint32_t>{5, 6, 9}));
  EXPECT_EQ(day.journal().plan, day.state.plan);

  // The hook is still set, but its counter has passed 3 and it no longer fails. Pieces 5 and 9 are
  // accepted where they are and only piece 6 has to move.
  place_meetings(day.state);
  EXPECT_TRUE(day.state.plan.closed[0].placed);
  EXPECT_EQ(day.state.facts.faults.size(), 1u);
}

TEST(PlacingMeetings, PiecePathsNeedABoundFolder) {
  DayState day;
  EXPECT_EQ(piece_path(day, 7).error(), "the day folder is not bound");
  day.folder = "/data/allday";
  EXPECT_EQ(*piece_path(day, 7), fs::path("/data/allday/pieces/7.ogg"));
  EXPECT_EQ(*piece_path(day, 4294967295u), fs::path("/data/allday/pieces/4294967295.ogg"));

  Plan plan;
  for (uint32_t i : {4u, 1u, 9u, 1u, 3u}) plan.pieces.push_back(Piece{.index = i});
  // Both entries with index 1 go, the unknown 8 is ignored, and the remaining pieces keep their
  // order.
  forget_pieces(plan, {1, 3, 8});
  EXPECT_EQ(indices_of(plan), (std::vector<uint32_t>{4, 9}));
}

// ---- Disposing of held pieces --------------------------------------------------------

TEST(HeldPieces, AreDeletedOnceADayOld) {
  constexpr int64_t kNowMs = 1'800'000'000'000;
  constexpr double kNow = kNowMs / 1000.0;
  FakeClock clock(std::chrono::hours(1), kNowMs);
  Day day;
  const auto held = [&](uint32_t index, std::optional<double> ended_at) {
    day.add_piece(index, Verdict::silent, std::nullopt);
    day.state.plan.pieces.back().ended_at = ended_at;
  };
  held(1, kNow - 86399);
  // Exactly 86400 s is already due, while piece 1, one second younger, is not. Piece 3 has no end
  // time and so never comes due.
  held(2, kNow - 86400);
  held(3, std::nullopt);
  day.add_piece(4, Verdict::speech, "M");
  day.add_piece(5, Verdict::silent, "notes");
  // Only pieces 4 and 5 exist with such an index here. Both are old enough, but each belongs to a
  // meeting, so neither may be deleted.
  for (auto& p : day.state.plan.pieces) {
    if (p.index >= 4) p.ended_at = kNow - 200000;
  }
  held(6, kNow - 90000);
  fs::remove(day.piece(6));
  held(7, kNow - 90000);
  fs::remove(day.piece(7));
  // A folder that is not empty at the piece's path makes the deletion fail, so piece 7 stays in
  // the plan. Piece 6, whose file is simply gone, leaves without a fault.
  fs::create_directories(day.piece(7) / "inside");

  EXPECT_TRUE(purge_held_pieces(day.state, clock));
  EXPECT_EQ(indices_of(day.state.plan), (std::vector<uint32_t>{1, 3, 4, 5, 7}));
  EXPECT_FALSE(fs::exists(day.piece(2)));
  for (uint32_t i : {1u, 3u, 4u, 5u}) EXPECT_TRUE(fs::exists(day.piece(i))) << i;
  EXPECT_EQ(day.state.facts.faults,
            std::vector<std::string>{"could not delete held piece 7: " +
                                     testing::said_with_code(testing::folder_not_empty_code())});

  // Nothing new is due and piece 7 still cannot go: the fault again, and no piece left.
  EXPECT_FALSE(purge_held_pieces(day.state, clock));
  EXPECT_EQ(day.state.facts.faults.size(), 2u);

  fs::remove(day.piece(7) / "inside");
  // One more second brings piece 1 to exactly 86400 s. Piece 7 goes too, now that its folder is
  // empty.
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(purge_held_pieces(day.state, clock));
  EXPECT_EQ(indices_of(day.state.plan), (std::vector<uint32_t>{3, 4, 5}));
  EXPECT_EQ(day.state.facts.faults.size(), 2u);
  EXPECT_FALSE(fs::exists(day.piece(1)));
}

TEST(HeldPieces, NoneDueTouchesNoFile) {
  FakeClock clock(std::chrono::hours(1), 1'800'000'000'000);
  Day day;
  day.add_piece(1, Verdict::silent, std::nullopt);
  day.state.plan.pieces[0].ended_at = 1'800'000'000.0 - 10;
  EXPECT_FALSE(purge_held_pieces(day.state, clock));
  EXPECT_EQ(day.files->total_calls(), 0);
  // A clock before 1970 reads as 0.
  clock.set_wall_unix_ms(-5'000'000);
  // Against 0 the piece is 86400.5 s old and due; against the raw clock of -5000 s it would be
  // only 81400.5 s old and be kept.
  day.state.plan.pieces[0].ended_at = -86400.5;
  EXPECT_TRUE(purge_held_pieces(day.state, clock));
  EXPECT_EQ(day.files->calls["remove_if_there"], 1);
}

}  // namespace
}  // namespace vesk::capture
