// Run by the day kill test. `day_kill_day day <day folder> <k>` runs a scripted day over the
// piece files 0 … 4 already in the folder's "pieces", through the real entering, planning,
// filing and journal code, and is killed at the k-th file call that changes the
// disk; it exits 0 when the script ran through. `day_kill_day open <day folder>` opens the day
// as the next run of the program would, and exits 0.
#include <cstdlib>
#include <memory>
#include <string>

#include "capture/day_open.h"
#include "capture/day_place.h"
#include "capture/day_plan.h"
#include "capture/day_runner.h"
#include "capture/shared_mixer.h"
#include "platform/system/child_process.h"
#include "tests/capture/day_fixtures.h"

namespace {

using namespace vesk;
using namespace vesk::capture;

// The clock of both runs: a day later than the day's first piece.
constexpr int64_t kNowMs = 1'800'000'000'000;
constexpr double kT0 = 1'800'000'000.0 - 87'000;

std::string counter_id() {
  static int n = 0;
  return "meeting-" + std::to_string(++n);
}

void judge(DayState& day, Verdict verdict, double ended_at) {
  const FinishedPiece record = day.judge_queue.front();
  day.judge_queue.pop_front();
  (void)plan_day(day.plan, record.index, ended_at, 300.0, verdict, counter_id);
  place_meetings(day);
  (void)write_journal(day);
}

int run_day_script(const std::filesystem::path& folder, int kill_at) {
  FakeClock clock(std::chrono::hours(1), kNowMs);
  int call = 0;
  auto seam = std::make_shared<testing::SeamFiles>();
  seam->before = [&](const std::string& name) -> std::optional<std::string> {
    const bool reads = name == "metadata" || name == "list_folder" || name == "read_file";
    if (!reads && ++call == kill_at) vesk::platform::kill_this_process();
    return std::nullopt;
  };
  Days days;
  {
    auto day = days.day.lock();
    (*day)->folder = folder;
    (*day)->files = seam;
    (*day)->opened = true;
    (*day)->facts.started_at = kT0;
    (*day)->facts.running = true;
    (void)write_journal(**day);
  }
  // The engine reports its five pieces as it closes them; the runner enters them.
  auto track = std::make_unique<MixerTrack>();
  track->piece = PieceCut{folder / "pieces", 5, 0, 0, {}, {}};
  for (uint32_t n = 0; n < 5; ++n)
    track->piece->closed_pieces.push_back({folder / "pieces" / (std::to_string(n) + ".ogg"), 300.0,
                                           double(kT0) + 300.0 * (n + 1), n});
  const TrackHandle shared = share_mixer(std::move(track));
  take_capture_news(days, shared, clock);

  auto day = days.day.lock();
  DayState& d = **day;
  judge(d, Verdict::silent, kT0 + 300);   // 0: held, and a day old
  judge(d, Verdict::speech, kT0 + 600);   // 1 and 2: a meeting …
  judge(d, Verdict::speech, kT0 + 900);
  judge(d, Verdict::silent, kT0 + 1600);  // 3: … closed by the silence, filed; 3 is held
  if (purge_held_pieces(d, clock)) (void)write_journal(d);  // 0 goes
  judge(d, Verdict::speech, kT0 + 1900);  // 4 opens a meeting, which the day's end closes
  d.facts.running = false;
  d.facts.stopped_at = kT0 + 2000;
  d.facts.ended_by = "person";
  (void)close_plan(d.plan, "stop", kT0 + 2000, false, d.facts.started_at, counter_id);
  place_meetings(d);
  (void)purge_held_pieces(d, clock);
  (void)write_journal(d);
  return 0;
}

int open_day(const std::filesystem::path& folder) {
  FakeClock clock(std::chrono::hours(1), kNowMs);
  DayState day;
  day.folder = folder;
  load_day(day, clock);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "day") return run_day_script(argv[2], std::atoi(argv[3]));
  if (argc == 3 && std::string(argv[1]) == "open") return open_day(argv[2]);
  return 64;
}
