// What a half reports: its opening channel carries one message or is seen closed, its failure
// slot keeps the first failure, and a failure wakes the watchdog.
#include "capture/half_report.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "capture/watchdog_cell.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;

HalfError failure(const char* text, HalfErrorKind kind = HalfErrorKind::failed) {
  return {CaptureError::failed(text), kind};
}

// "opened", "failed: <display>", "timed out" or "closed".
std::string received(OpeningReceiver::Outcome o) {
  // Timed out and closed are outcomes of the wait itself. Only past both checks does the outcome
  // hold a message, which is in turn either an opening or an error.
  if (std::holds_alternative<OpeningReceiver::TimedOut>(o)) return "timed out";
  if (std::holds_alternative<OpeningReceiver::Closed>(o)) return "closed";
  const auto& m = std::get<OpeningMessage>(o);
  if (std::holds_alternative<HalfOpened>(m)) return "opened";
  return "failed: " + std::get<HalfError>(m).error.display();
}

// Copies the entry out so the lock is released on return. Index 0 is the microphone and 1 the
// meeting's sound; the lock must not be poisoned.
std::optional<HalfFailure> slot(HalfReporter& r, int which) {
  auto l = r.failures->lock();
  return (**l)[size_t(which)];
}

TEST(HalfReport, AFailureBeforeUpReachesTheWaitingStart) {
  FakeClock clock;
  auto [sender, receiver] = opening_channel(clock);
  HalfReporter r;
  r.opening.emplace(std::move(sender));
  // Selects both the slot that is filled and the wording of the log line, here the meeting's
  // sound.
  r.which = 1;
  DiagCapture log;
  report_half_failure(r, {CaptureError::refused("windows-mic"), HalfErrorKind::denied});
  // The message is already in the channel, so a deadline of this very instant still receives it.
  EXPECT_EQ(received(receiver.receive_until(clock.instant())), "failed: permission denied: windows-mic");
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[vesk] the meeting's sound did not open: permission denied: windows-mic"});
  auto kept = slot(r, 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "permission denied: windows-mic");
  EXPECT_FALSE(kept->was_up);
  EXPECT_EQ(kept->kind, HalfErrorKind::denied);
  EXPECT_FALSE(slot(r, 0));
}

TEST(HalfReport, AfterUpOnlyOpenedIsSentAndTheFailureIsMidMeeting) {
  FakeClock clock;
  auto [sender, receiver] = opening_channel(clock);
  HalfReporter r;
  r.opening.emplace(std::move(sender));
  report_half_opened(r);
  EXPECT_TRUE(r.up->load());
  // Sending uses up the sender. That is why the later failure cannot reach the channel and the
  // last receive finds it closed.
  EXPECT_FALSE(r.opening);
  EXPECT_EQ(received(receiver.receive_until(clock.instant())), "opened");
  DiagCapture log;
  report_half_failure(r, failure("this half delivered nothing for 4s without an error"));
  // Logged like the first, but the slot is already taken and keeps the earlier cause.
  report_half_failure(r, failure("a second failure"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[vesk] the microphone stopped delivering mid-meeting: this half delivered nothing for 4s "
                             "without an error",
                             "[vesk] the microphone stopped delivering mid-meeting: a second failure"}));
  auto kept = slot(r, 0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->text, "this half delivered nothing for 4s without an error");  // the first one stays
  EXPECT_TRUE(kept->was_up);
  EXPECT_EQ(received(receiver.receive_until(clock.instant())), "closed");  // one message, then nothing
}

TEST(HalfReport, AnUnusedSenderClosesTheChannelAndAWaitEndsOnTheClock) {
  FakeClock clock;
  {
    auto [sender, receiver] = opening_channel(clock);
    { OpeningSender gone = std::move(sender); }
    // Nobody advances the clock here, so the answer has to come from the sender's end and not from
    // the 2.5 s deadline.
    EXPECT_EQ(received(receiver.receive_until(clock.instant() + 2500ms)), "closed");
  }
  // Held as a pair so that the unused sender stays alive; otherwise the wait would end as closed
  // instead of timing out.
  auto channel = opening_channel(clock);
  OpeningReceiver& receiver = channel.second;
  std::string said;
  auto waiter = spawn_named("opening-wait", [&] { said = received(receiver.receive_until(clock.instant() + 2500ms)); });
  ASSERT_TRUE(waiter);
  // The waiter reads the clock to form its deadline. Advancing before it sleeps could put that
  // deadline at 5 s, which this test never reaches.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2500ms);
  waiter->join();
  EXPECT_EQ(said, "timed out");
}

TEST(HalfReport, AGoneReceiverIsIgnored) {
  FakeClock clock;
  HalfReporter r;
  {
    auto [sender, receiver] = opening_channel(clock);
    r.opening.emplace(std::move(sender));
  }
  // The receiver has gone out of scope, so the send finds nobody; the half must count as up all
  // the same.
  report_half_opened(r);
  EXPECT_TRUE(r.up->load());
}

TEST(HalfReport, APoisonedSlotLockStoresNothing) {
  HalfReporter r;
  try {
    auto l = r.failures->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  DiagCapture log;
  report_half_failure(r, failure("lost"));
  // The log line is then the only trace of the failure, so it must not depend on getting the lock.
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_TRUE(r.failures->is_poisoned());
}

TEST(HalfReport, AFailureWakesTheWatchdog) {
  if (!watchdog_thread_cell().get()) wake_watchdog();  // nothing registered: nothing happens
  (void)watchdog_thread_cell().set(std::make_shared<Parker>());
  // Read back from the cell instead of using the new parker, since an earlier registration may be
  // the one that stays.
  auto parker = *watchdog_thread_cell().get();
  // A leftover wake would let the final check pass without this report having sent one.
  while (parker->park_for(Nanos(0))) {
  }  // drop a wake left by an earlier report
  HalfReporter r;
  DiagCapture log;
  report_half_failure(r, failure("gone"));
  EXPECT_TRUE(parker->park_for(Nanos(0)));
}

}  // namespace
}  // namespace vesk::capture
