/*
 * Starts the wanted halves on their own threads, waits a bounded time for their answers and turns
 * these into one result. The starter and each thread share an opening channel, an `up` flag, a
 * stop flag and the failure slots, held by shared pointers so that a half that is let go can
 * outlive the pair. Early returns of the start leave cleanup to the pair's destructor, which sets
 * the stop flag and joins or lets go of what was already started.
 */
#include "capture/half_threads.h"

#include <charconv>
#include <exception>
#include <utility>

#include "capture/meeting_sound.h"
#include "capture/mic_half.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

const char* half_name(int which) { return which == 0 ? "the microphone" : "the meeting's sound"; }

// Runs a half's open routine and reports how it ended. A fault that escapes the routine ends
// the half like a thread that died: nothing is reported, and the start sees its opening
// channel close.
template <class Open>
void run_half(HalfReporter& reporter, Open open) {
  try {
    if (std::optional<HalfError> failure = open()) report_half_failure(reporter, *failure);
  } catch (const std::exception& e) {
    diag(std::string(half_name(reporter.which)) + " ended on an unexpected fault: " + e.what());
  } catch (...) {
    diag(std::string(half_name(reporter.which)) + " ended on an unexpected fault");
  }
}

// What a half thread owns. It is shared with nobody once the thread runs, and is released
// inside the thread's body, so a half that was let go holds the track, its flags and the
// failure slots by itself for as long as it lives.
struct HalfJob {
  HalfInputs in;
  HalfReporter reporter;
  std::optional<uint32_t> target;
};

struct Spawned {
  HalfThread thread;
  OpeningReceiver receiver;
};

Result<Spawned, CaptureError> spawn_half(const char* thread_name, int which, const HalfInputs& in,
                                         const std::shared_ptr<HalfFailures>& failures,
                                         std::optional<uint32_t> target) {
  auto [sender, receiver] = opening_channel(*in.ports.clock);
  auto job = std::make_shared<HalfJob>(HalfJob{in, HalfReporter{}, target});
  job->reporter.opening.emplace(std::move(sender));
  job->reporter.failures = failures;
  job->reporter.which = which;
  job->reporter.wake = in.ports.wake;
  // Taken before the job moves into the lambda: the caller needs its own hold on the flag to
  // decide later whether the thread can be joined.
  std::shared_ptr<std::atomic<bool>> up = job->reporter.up;
  auto spawned = spawn_named(thread_name, [job = std::move(job)]() mutable {
    // Moving the job out of the lambda's capture ties its release to the end of this body, not to
    // the moment the stored callable is destroyed.
    std::shared_ptr<HalfJob> mine = std::move(job);
    if (mine->reporter.which == 0)
      mic_half_thread(std::move(mine->in), std::move(mine->reporter));
    else
      system_half_thread(std::move(mine->in), std::move(mine->reporter), mine->target);
  });
  if (!spawned) return CaptureError::failed(spawned.error());
  return Spawned{HalfThread{std::move(spawned).value(), std::move(up)}, std::move(receiver)};
}

}  // namespace

Halves::Halves()
    : stop(std::make_shared<std::atomic<bool>>(false)), failures(std::make_shared<HalfFailures>()) {}

// The source keeps no threads and a null stop flag, so its destructor joins nothing; that is why
// join_half checks the flag for null.
Halves::Halves(Halves&& other) noexcept
    : threads(std::exchange(other.threads, {})), stop(std::move(other.stop)), failures(std::move(other.failures)) {}

Halves& Halves::operator=(Halves&& other) noexcept {
  if (this != &other) {
    // The old pair has to be stopped while its own stop flag is still here; replacing the flag
    // first would leave its threads without the signal to end.
    join_half(*this);
    threads = std::exchange(other.threads, {});
    stop = std::move(other.stop);
    failures = std::move(other.failures);
  }
  return *this;
}

Halves::~Halves() { join_half(*this); }

void join_half(Halves& halves) {
  // The flag goes up before any join, since a healthy half leaves its loop only on that flag and
  // the join would not return.
  if (halves.stop) halves.stop->store(true, std::memory_order_seq_cst);
  std::vector<HalfThread> threads = std::exchange(halves.threads, {});
  for (HalfThread& t : threads) {
    if (t.up && t.up->load(std::memory_order_seq_cst)) {
      t.handle.join();
    } else {
      diag("a capture half never came up; not waiting for it");
      t.handle.detach();
    }
  }
}

std::optional<uint32_t> source_process_id(const std::optional<std::string>& source_id) {
  if (!source_id) return std::nullopt;
  std::string_view digits = *source_id;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t pid = 0;
  // from_chars takes no sign and no blank for an unsigned number, and refuses an overflow.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // A number that stops short of the end is refused whole: "12a" parses as 12 but leaves "a".
  // "+42" gives 42, while "++42" fails, as only one plus was removed.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

HalfOutcome await_half(std::optional<OpeningReceiver>& receiver, std::string_view name, Nanos deadline) {
  if (!receiver) return {};
  OpeningReceiver::Outcome got = receiver->receive_until(deadline);
  if (auto* message = std::get_if<OpeningMessage>(&got)) {
    if (auto* failure = std::get_if<HalfError>(message)) return {HalfOutcome::State::failed, std::move(*failure)};
    return {HalfOutcome::State::opened, std::nullopt};
  }
  if (std::holds_alternative<OpeningReceiver::TimedOut>(got)) {
    // Slow is not failed: the half stays in the pair and may still open, and a later failure goes
    // to its slot and wakes the watchdog.
    diag(std::string(name) + " has not answered yet; counting it as opening");
    return {HalfOutcome::State::assumed_opening, std::nullopt};
  }
  // The channel closed with no message: the half ended before opening, whether by a fault or by
  // returning without a failure.
  return {HalfOutcome::State::failed,
          HalfError{CaptureError::failed(std::string(name) + " stopped before it opened"), HalfErrorKind::failed}};
}

Result<HalvesStart, CaptureError> settle_halves(const HalfOutcome& mic, const HalfOutcome& system, Halves halves) {
  // One half is enough to start. With the microphone opened and the meeting's sound failed,
  // `mic_up` is true, `system_up` is false and `output_error` holds the reason.
  if (mic.up() || system.up()) {
    HalvesStart start;
    start.mic_up = mic.up();
    start.system_up = system.up();
    if (mic.failure) {
      start.devices.mic_error = mic.failure->error.display();
      start.devices.mic_missing = mic.failure->kind;
    }
    if (system.failure) {
      start.devices.output_error = system.failure->error.display();
      start.devices.output_missing = system.failure->kind;
    }
    start.halves = std::move(halves);
    return start;
  }
  // The pair goes with this scope: its stop flag is set and no half is waited for.
  if (mic.failure) return mic.failure->error;
  // Reached only when the microphone left no failure, so when both halves failed the microphone's
  // error is the one returned.
  if (system.failure) return system.failure->error;
  return CaptureError{CaptureError::Kind::nothing_to_record, "nothing to record: both channels are off"};
}

Result<HalvesStart, CaptureError> start_halves(const CapturePorts& ports, const std::optional<std::string>& program_path,
                                               SharedMixer mixer, const HalvesRequest& request) {
  Halves halves;
  const HalfInputs in{ports, program_path, std::move(mixer), halves.stop};
  std::optional<OpeningReceiver> system_opening, mic_opening;
  if (request.system) {
    auto spawned = spawn_half("vesk-system", 1, in, halves.failures, source_process_id(request.source_id));
    if (!spawned) return std::move(spawned).take_error();
    halves.threads.push_back(std::move(spawned->thread));
    system_opening.emplace(std::move(spawned->receiver));
  }
  if (request.microphone) {
    auto spawned = spawn_half("vesk-mic", 0, in, halves.failures, std::nullopt);
    // The meeting's sound may already be running here; dropping `halves` on return stops it.
    if (!spawned) return std::move(spawned).take_error();
    halves.threads.push_back(std::move(spawned->thread));
    mic_opening.emplace(std::move(spawned->receiver));
  }
  // One deadline for both: a slow meeting sound leaves the microphone only what remains.
  const Nanos deadline = ports.clock->instant() + kHalvesOpenWait;
  // If the meeting's sound takes 2 s of the 2.5 s, the microphone has 0.5 s left. An answer
  // already in the channel still counts after the deadline, since the receiver looks for the
  // message once its wait is over.
  const HalfOutcome system = await_half(system_opening, "system audio", deadline);
  const HalfOutcome mic = await_half(mic_opening, "the microphone", deadline);
  return settle_halves(mic, system, std::move(halves));
}

void mic_half_thread(HalfInputs in, HalfReporter reporter) {
  run_half(reporter, [&] { return open_microphone_half(in, reporter); });
}

void system_half_thread(HalfInputs in, HalfReporter reporter, std::optional<uint32_t> target) {
  run_half(reporter, [&] { return open_meeting_sound(in, target, reporter); });
}

}  // namespace vesk::capture
