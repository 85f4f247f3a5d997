// The day runner: the thread "vesk-day" that looks at the running day once a second, moves
// the capture engine's finished pieces and faults into the day, ends the day by its limit or
// when its capture is gone, and starts a judge thread "vesk-day-judge" while pieces wait. The
// judge has each piece classified in a scan child and plans it into meetings. The day stop,
// which only the runner performs, closes the capture, judges what is left and closes the plan.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/day.h"
#include "capture/day_scan.h"
#include "common/clock.h"
#include "common/threads.h"
#include "platform/shell/shell.h"

namespace vesk::capture {

inline constexpr const char* kRunnerThread = "vesk-day";
inline constexpr const char* kJudgeThread = "vesk-day-judge";
// The runner's tick: its longest wait for a message.
inline constexpr Nanos kRunnerTick = std::chrono::seconds(1);
// A day without a limit of its own ends after this much written audio.
inline constexpr double kDayLimitSec = 43200.0;
// The day stop looks this often whether the judge has finished.
inline constexpr Nanos kJudgeWaitPoll = std::chrono::milliseconds(50);
// A piece shorter than this has too little sound for the model to score.
inline constexpr double kShortPieceSec = 2.0;
// A window score above this is speech.
inline constexpr int32_t kSpeechScore = 19;

// The owner of the runner's threads, kept by the application: at its end it drops the
// runner's sending end, which ends the runner, and joins it.
class DayRunners {
 public:
  DayRunners() = default;
  DayRunners(const DayRunners&) = delete;
  DayRunners& operator=(const DayRunners&) = delete;
  ~DayRunners();

 private:
  friend void spawn_day_runner(shell::App& app);
  shell::App* app_ = nullptr;
  std::mutex mutex_;
  std::vector<NamedThread> threads_;
};

// Makes the runner's channel, stores its sending end (dropping an earlier one) and starts
// "vesk-day"; a runner that cannot start is not reported.
void spawn_day_runner(shell::App& app);

// The runner's loop; returns once every sending end is gone.
void run_day(shell::App& app, RunnerReceiver receiver);

// Ends the running day with `reason` ("person" or "limit"). Runs on the runner thread only.
void stop_day(shell::App& app, const std::string& reason, bool keep_held);

// Moves the track's finished pieces and fault texts into the day and writes the journal.
void take_capture_news(Days& days, const TrackHandle& track, const Clock& clock);

// Judges queued pieces until the queue is empty.
void judge_pieces(shell::App& app);
// Judges the plan's pieces still "writing", in index order.
void judge_leftovers(shell::App& app);
// Returns once no judge runs.
void wait_for_judge(Days& days, Clock& clock);

// The capture's written time: the larger of the halves' delivered samples / 48000.
double written_seconds(const MixerTrack& track);

// The verdict the scan worker's answer gives; none (no answer) is "speech".
Verdict verdict_of(const std::optional<Scanned>& scanned);

}  // namespace vesk::capture
