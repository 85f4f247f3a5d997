// Lock rules: the runner and the judge take the day lock, the runner lock, the capture state
// lock and a track's lock one at a time and never two at once. The track's lock is let go
// before the day lock is taken, the capture state lock before a capture is stopped, and the
// day lock for the whole run of every scan child. A lock found poisoned skips the step that
// wanted it; the thread goes on.
#include "capture/day_runner.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "capture/day_open.h"
#include "capture/day_place.h"
#include "capture/day_plan.h"
#include "capture/day_status.h"
#include "capture/meeting_id.h"
#include "capture/state.h"
#include "capture/stop.h"

namespace vesk::capture {

namespace fs = std::filesystem;

namespace {

// Stamped on every piece entered here. `plan_day` closes a meeting where the rate changes, so
// pieces sharing this value never split a meeting among themselves.
constexpr double kPieceRate = 48000.0;

// Once `kMaxDayFaults` texts are held, a further one is dropped, so the earliest faults are the
// ones that stay.
void add_fault(Facts& facts, std::string text) {
  if (facts.faults.size() < kMaxDayFaults) facts.faults.push_back(std::move(text));
}

bool has_piece(const Plan& plan, uint32_t index) {
  return std::any_of(plan.pieces.begin(), plan.pieces.end(), [&](const Piece& p) { return p.index == index; });
}

// Only ever raises the next index: with 5 stored, index 7 makes it 8, and a later index 3 leaves
// it at 8. The highest 32-bit index stays as it is instead of wrapping round to 0.
void raise_next_index(Facts& facts, uint32_t index) {
  const uint32_t after = index == std::numeric_limits<uint32_t>::max() ? index : index + 1;
  facts.next_index = std::max(facts.next_index, after);
}

std::optional<Scanned> scan(shell::App& app, const fs::path& piece) {
  Days& days = app.state<Days>();
  if (days.scan) return days.scan(piece);
  ScanSettings settings;
  settings.clock = &day_clock(app);
  return spawn_scan(piece, settings);
}

// One side's rating by itself.
Verdict rate_side(const std::optional<std::vector<int32_t>>& scores, double duration_sec) {
  // A side without scores counts as speech, so doubt keeps the piece.
  if (!scores) return Verdict::speech;
  // An empty list is different from no list: a piece shorter than `kShortPieceSec` is kept as
  // speech, while a longer one is unreadable and gets filed in a meeting of its own.
  if (scores->empty()) return duration_sec < kShortPieceSec ? Verdict::speech : Verdict::unreadable;
  // A negative score, which the worker never writes, counts as speech too.
  const bool heard = std::any_of(scores->begin(), scores->end(), [](int32_t s) { return s > kSpeechScore || s < 0; });
  return heard ? Verdict::speech : Verdict::silent;
}

struct Judged {
  Verdict verdict = Verdict::speech;
  std::optional<double> duration_sec;  // the answer's, else the probe's
};

// Called with no day lock held, since the scan may take long. The probe fills in the duration
// only: a scan that answered without one leaves the verdict unreadable, even if the probe then
// finds a length.
Judged judge_file(shell::App& app, const fs::path& path) {
  const std::optional<Scanned> scanned = scan(app, path);
  Judged j;
  j.verdict = verdict_of(scanned);
  if (scanned && scanned->duration_sec) {
    j.duration_sec = scanned->duration_sec;
  } else {
    j.duration_sec = probe_duration(path);
  }
  return j;
}

// One tick of a running day; `judge` is the last judge thread the runner started.
void tick(shell::App& app, NamedThread& judge) {
  Days& days = app.state<Days>();
  Clock& clock = day_clock(app);
  double limit = kDayLimitSec;
  std::optional<CaptureId> capture_id;
  TrackHandle track;
  {
    auto day = days.day.lock();
    if (!day) return;
    if (!(*day)->facts.running || (*day)->stopping) return;
    if ((*day)->facts.limit_sec) limit = *(*day)->facts.limit_sec;
    capture_id = (*day)->capture_id;
    track = (*day)->track;
  }
  if (!capture_id || !track) return;

  bool person = false;
  {
    auto running = app.state<CaptureState>().running.lock();
    // A poisoned state lock tells nothing about the capture, so the day goes on.
    if (running) {
      // The capture counts as ended by a person when none is running, when another one has taken
      // its place, or when its stop is already pending.
      const std::optional<RunningCapture>& c = **running;
      person = !c || c->serial != *capture_id || c->pending_stop;
    }
  }
  take_capture_news(days, track, clock);
  if (person) {
    stop_day(app, "person", false);
    return;
  }

  double written = 0;
  if (auto mixer = track->lock()) written = written_seconds(**mixer);
  if (written >= limit) {
    stop_day(app, "limit", false);
    return;
  }

  {
    // The flag is set under the same lock that checks it, so no second judge starts beside a
    // running one. `wait_for_judge` watches the same flag.
    auto day = days.day.lock();
    if (!day || (*day)->judging || (*day)->judge_queue.empty()) return;
    (*day)->judging = true;
  }
  // The judge before this one cleared `judging` as its last step; it has all but returned.
  if (judge.joinable()) judge.join();
  // A piece queued after the judge found the queue empty, but before the flag is cleared, waits
  // for the next tick or for `stop_day` to drain the queue.
  auto started = spawn_named(kJudgeThread, [&app] {
    judge_pieces(app);
    if (auto day = app.state<Days>().day.lock()) (*day)->judging = false;
  });
  if (started) {
    judge = std::move(*started);
  } else if (auto day = days.day.lock()) {
    (*day)->judging = false;  // tried again at the next tick
  }
}

}  // namespace

// The order matters: the sending end must go before the joins, or a runner waiting on its channel
// would never return. The threads are moved out first so that `mutex_` is not held during the
// joins.
DayRunners::~DayRunners() {
  std::vector<NamedThread> threads;
  {
    std::lock_guard<std::mutex> l(mutex_);
    threads = std::move(threads_);
  }
  if (app_) {
    // The runner ends once its channel has no sending end left.
    app_->state<Days>().runner.lock_ignoring_poison()->reset();
  }
  for (NamedThread& t : threads)
    if (t.joinable()) t.join();
}

void spawn_day_runner(shell::App& app) {
  DayRunners* owner = app.extension<DayRunners>();
  if (!owner) {
    app.add_extension(std::make_shared<DayRunners>());
    owner = app.extension<DayRunners>();
  }
  owner->app_ = &app;
  auto [sender, receiver] = runner_channel();
  {
    auto runner = app.state<Days>().runner.lock_ignoring_poison();
    runner->emplace(sender);  // an earlier runner ends once its sending end goes
  }
  auto started = spawn_named(kRunnerThread, [&app, r = std::make_shared<RunnerReceiver>(std::move(receiver))] {
    run_day(app, std::move(*r));
  });
  if (!started) return;
  std::lock_guard<std::mutex> l(owner->mutex_);
  owner->threads_.push_back(std::move(*started));
}

void run_day(shell::App& app, RunnerReceiver receiver) {
  Clock& clock = day_clock(app);
  NamedThread judge;
  for (;;) {
    const Nanos now = clock.instant();
    std::optional<Nanos> deadline;
    // Near the end of the clock's range the sum would overflow, so the deadline is then left
    // unset.
    if (now <= Nanos::max() - kRunnerTick) deadline = now + kRunnerTick;
    auto got = receiver.receive_until(clock, deadline);
    if (auto* message = std::get_if<RunnerMessage>(&got)) {
      // The stop runs on the runner's own thread, so no tick can overlap it, and the reply is
      // given only after `stop_day` has returned.
      stop_day(app, message->reason, message->keep_held);
      try {
        message->reply.set_value();
      } catch (const std::future_error&) {
      }
      continue;
    }
    if (std::holds_alternative<RunnerReceiver::Disconnected>(got)) break;
    tick(app, judge);
  }
  if (judge.joinable()) judge.join();
}

// Moves finished pieces from the track to the judge queue in two steps: the lists are emptied
// under the track's lock, then entered in the plan under the day's. Emptying them means a later
// call does not queue the same piece again.
void take_capture_news(Days& days, const TrackHandle& track, const Clock& clock) {
  std::vector<ClosedPiece> closed;
  std::vector<std::string> notes;
  std::optional<uint32_t> writing;
  {
    auto mixer = track->lock();
    if (!mixer) return;
    MixerTrack& t = **mixer;
    if (t.piece) {
      closed = std::exchange(t.piece->closed_pieces, {});
      notes = std::exchange(t.piece->notes, {});
      // A finished track has no piece file open.
      if (!t.closed && t.writer) writing = t.piece->index;
    }
  }
  auto day = days.day.lock();
  if (!day) return;
  DayState& d = **day;
  for (std::string& note : notes) add_fault(d.facts, std::move(note));
  std::optional<double> last_end;
  for (const ClosedPiece& c : closed) {
    const double ended_at = c.closed_at;
    // A piece seen earlier while it was being written is already in the plan and keeps the start
    // noted then. Otherwise the start is worked back: closed at 1000 with 30 seconds of sound
    // gives 970.
    if (!has_piece(d.plan, c.index)) {
      Piece p;
      p.index = c.index;
      p.started_at = ended_at - c.duration_sec;
      p.rate = kPieceRate;
      d.plan.pieces.push_back(p);
    }
    raise_next_index(d.facts, c.index);
    d.judge_queue.push_back(FinishedPiece{c.path, c.duration_sec, ended_at, c.index});
    last_end = ended_at;
  }
  // The piece still being written enters the plan early, so the journal knows of it before it is
  // finished. It starts where the last piece of this batch ended, or now when none did. A stopping
  // day takes in no such piece.
  if (writing && !d.stopping && !has_piece(d.plan, *writing)) {
    Piece p;
    p.index = *writing;
    p.started_at = last_end.value_or(unix_now(clock));
    p.rate = kPieceRate;
    d.plan.pieces.push_back(p);
    raise_next_index(d.facts, *writing);
  }
  (void)write_journal(d);
}

// Pieces are planned strictly in queue order, because `plan_day` measures gaps from the last piece
// heard. The lock is let go during the scan, so new pieces can be queued meanwhile.
void judge_pieces(shell::App& app) {
  Days& days = app.state<Days>();
  for (;;) {
    FinishedPiece record;
    {
      auto day = days.day.lock();
      if (!day || (*day)->judge_queue.empty()) return;
      record = std::move((*day)->judge_queue.front());
      (*day)->judge_queue.pop_front();
    }
    Judged j = judge_file(app, record.path);
    // Last resort for the duration: first the scan's, then the probe's, then the length the
    // capture itself counted.
    if (!j.duration_sec) j.duration_sec = record.duration_sec;
    auto day = days.day.lock();
    if (!day) return;
    (void)plan_day((*day)->plan, record.index, record.ended_at, j.duration_sec, j.verdict, mint_meeting_id);
    place_meetings(**day);
    (void)write_journal(**day);
  }
}

// Judges pieces still marked `writing` in the plan, which have no queue entry to supply an end
// time or a length. It runs after the queue is drained, or a queued piece could be planned twice
// and counted twice in the sums.
void judge_leftovers(shell::App& app) {
  Days& days = app.state<Days>();
  Clock& clock = day_clock(app);
  std::vector<std::pair<uint32_t, fs::path>> leftovers;
  std::shared_ptr<DayFiles> files;
  {
    auto day = days.day.lock();
    if (!day) return;
    files = (*day)->files ? (*day)->files : system_day_files();
    for (const Piece& p : (*day)->plan.pieces) {
      if (p.verdict != Verdict::writing) continue;
      if (auto path = piece_path(**day, p.index)) leftovers.emplace_back(p.index, std::move(*path));
    }
  }
  // The plan's order need not be index order, and gaps only come out right when pieces are planned
  // in sequence.
  std::stable_sort(leftovers.begin(), leftovers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [index, path] : leftovers) {
    // With no readable file there is nothing to judge, so the piece leaves the plan without a
    // fault.
    if (!files->metadata(path)) {
      if (auto day = days.day.lock()) forget_pieces((*day)->plan, {index});
      continue;
    }
    // The file's last write stands in for the piece's end. A duration that neither scan nor probe
    // gives stays empty, and the plan's sums count it as 0.
    const Judged j = judge_file(app, path);
    auto day = days.day.lock();
    if (!day) continue;
    (void)plan_day((*day)->plan, index, modified_unix_time(*files, path, clock), j.duration_sec, j.verdict,
                   mint_meeting_id);
    (void)write_journal(**day);
  }
}

void wait_for_judge(Days& days, Clock& clock) {
  for (;;) {
    {
      auto day = days.day.lock();
      if (!day || !(*day)->judging) return;
    }
    // Sleeps with the day lock released, because the judge needs that lock to finish its piece and
    // clear the flag.
    clock.sleep_for(kJudgeWaitPoll);
  }
}

void stop_day(shell::App& app, const std::string& reason, bool keep_held) {
  Days& days = app.state<Days>();
  Clock& clock = day_clock(app);
  std::optional<CaptureId> capture_id;
  TrackHandle track;
  {
    auto day = days.day.lock();
    if (!day) return;
    DayState& d = **day;
    // A second stop changes nothing, so the first reason and stop time stand.
    if (!d.facts.running || d.stopping) return;
    d.stopping = true;
    d.facts.stopped_at = unix_now(clock);
    d.facts.ended_by = reason;
    // On the disk before the capture is touched: a crash from here on still ends the day.
    (void)write_journal(d);
    capture_id = d.capture_id;
    track = d.track;
  }

  if (capture_id) {
    auto stopped = stop_capture_if(app, *capture_id);
    if (!stopped) {
      if (auto day = days.day.lock()) add_fault((*day)->facts, "closing the capture: " + stopped.error());
    }
  }
  // Taken again after the capture is stopped, so that pieces closed by the stop itself still reach
  // the queue.
  if (track) take_capture_news(days, track, clock);
  // The running judge must finish before this thread drains the queue, or two threads could plan
  // pieces out of order.
  wait_for_judge(days, clock);
  judge_pieces(app);
  judge_leftovers(app);

  auto day = days.day.lock();
  if (!day) return;
  DayState& d = **day;
  // A meeting closed by a person's stop is marked "stop", while `ended_by` keeps "person". Other
  // reasons, such as "limit", pass through unchanged.
  const std::string_view close_reason = reason == "person" ? std::string_view("stop") : std::string_view(reason);
  (void)close_plan(d.plan, close_reason, d.facts.stopped_at, keep_held, d.facts.started_at, mint_meeting_id);
  d.facts.running = false;
  d.stopping = false;
  d.capture_id.reset();
  d.track.reset();
  // Placing and purging follow `close_plan`: held pieces it grouped into "notes" meetings now
  // belong to a meeting, so the purge no longer takes them.
  place_meetings(d);
  (void)purge_held_pieces(d, clock);
  (void)write_journal(d);
}

double written_seconds(const MixerTrack& track) {
  // The longer side counts, not the sum: 480000 and 240000 samples delivered make 10 seconds, not
  // 15.
  return double(std::max(track.delivered[0], track.delivered[1])) / 48000.0;
}

Verdict verdict_of(const std::optional<Scanned>& scanned) {
  // A scan that gave no answer keeps the piece as speech, whereas an answer without a duration
  // makes it unreadable.
  if (!scanned) return Verdict::speech;
  if (!scanned->duration_sec) return Verdict::unreadable;
  const double d = *scanned->duration_sec;
  const Verdict left = rate_side(scanned->left, d);
  const Verdict right = rate_side(scanned->right, d);
  // Speech on one side outweighs an unreadable other side, so the piece joins the open meeting
  // instead of ending it. Silent needs both sides silent.
  if (left == Verdict::speech || right == Verdict::speech) return Verdict::speech;
  if (left == Verdict::unreadable || right == Verdict::unreadable) return Verdict::unreadable;
  return Verdict::silent;
}

}  // namespace vesk::capture
