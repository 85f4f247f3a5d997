// Waits that end without the browser: a newer hand-off of the same kind, the deadline; and
// waits of different kinds that go on side by side.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "common/runtime.h"
#include "src/signin/callback_listener.h"
#include "src/signin/hand_off.h"
#include "tests/src/signin/callback_fixture.h"

namespace vesk::signin {
namespace {

using namespace testing;

// A new slot stands at generation 0 and each start raises it by one, so the first ticket carries 1
// and the second 2. A ticket is current only while its number equals the slot's, which is how an
// older wait learns that it was overtaken.
TEST(HandOffSlot, EachStartIsTheNewestUntilTheNextOfItsSlot) {
  HandOffSlot slot, other;
  EXPECT_EQ(slot.current(), 0u);
  const HandOffTicket first = start_hand_off(slot);
  EXPECT_EQ(first.generation, 1u);
  EXPECT_TRUE(is_current(slot, first.generation));
  const HandOffTicket second = start_hand_off(slot);
  EXPECT_EQ(second.generation, 2u);
  EXPECT_FALSE(is_current(slot, first.generation));
  EXPECT_TRUE(is_current(slot, second.generation));
  // A start on another slot must not age this one's ticket, since each slot counts on its own.
  start_hand_off(other);
  EXPECT_TRUE(is_current(slot, second.generation));
}

// Addresses are compared, not contents: repeated calls must give the same object, or a later
// hand-off could not overtake an earlier one. Calendar and mailbox share a slot and so overtake
// each other.
TEST(HandOffSlot, TheProcessHasThreeSlots) {
  EXPECT_EQ(&sign_in_slot(), &sign_in_slot());
  EXPECT_NE(&sign_in_slot(), &link_slot());
  EXPECT_NE(&sign_in_slot(), &calendar_and_mailbox_slot());
  EXPECT_NE(&link_slot(), &calendar_and_mailbox_slot());
}

class HandOffWait : public ::testing::Test {
 protected:
  Runtime rt_{2, 1};
};

// The first hand-off waits on its slot; a second starts on another (or the same) slot.
struct SupersedeCase {
  const char* name;
  // The slots are process-wide and keep their count from row to row, so the rows never compare
  // generations with fixed numbers.
  HandOffSlot& (*first)();
  HandOffSlot& (*second)();
  bool superseded;
};

TEST_F(HandOffWait, ANewerHandOffOfTheSameSlotEndsTheWait) {
  for (const SupersedeCase& c : {
           SupersedeCase{"sign-in then sign-in", sign_in_slot, sign_in_slot, true},
           SupersedeCase{"calendar then mailbox, one slot", calendar_and_mailbox_slot, calendar_and_mailbox_slot, true},
           SupersedeCase{"link then link", link_slot, link_slot, true},
           SupersedeCase{"sign-in then calendar", sign_in_slot, calendar_and_mailbox_slot, false},
           SupersedeCase{"calendar then link", calendar_and_mailbox_slot, link_slot, false},
           SupersedeCase{"link then sign-in", link_slot, sign_in_slot, false},
       }) {
    SCOPED_TRACE(c.name);
    CallbackSettings settings = any_port();
    // Ten minutes keeps the idle connection from running into its own read timeout, so an early
    // end can only come from the newer start.
    settings.read_timeout = std::chrono::seconds(600);
    Waiting first = start_waiting(rt_, start_hand_off(c.first()), settings);
    ASSERT_NE(first.port, 0);
    asio::io_context io;
    tcp::socket idle = connect_to(io, first.port);  // held by the serving loop when the wait ends

    // The start alone has to end the older wait: its outcome is collected before the newer wait
    // has even begun.
    const HandOffTicket second = start_hand_off(c.second());
    if (c.superseded) {
      ASSERT_TRUE(first.ended());
      auto outcome = first.outcome.get();
      ASSERT_FALSE(outcome.ok());
      EXPECT_EQ(outcome.error(), "canceled|why=superseded");
      // The port must be free again by the time the outcome can be read.
      EXPECT_TRUE(can_bind(first.port));
      EXPECT_EQ(read_to_close(idle), "");  // the connection went with the wait
      // The newer one waits and is served as usual.
      Waiting newer = start_waiting(rt_, second);
      EXPECT_TRUE(round_trip(newer.port, request_for("/callback?code=new")).has_value());
      ASSERT_TRUE(newer.ended());
      auto served = newer.outcome.get();
      ASSERT_TRUE(served.ok()) << served.error();
      EXPECT_EQ(served->code, "new");
    } else {
      // With so long a read timeout the idle connection could occupy the serving loop, so it is
      // closed before the real return is sent.
      idle.close();
      EXPECT_TRUE(round_trip(first.port, request_for("/callback?code=first")).has_value());
      ASSERT_TRUE(first.ended());
      auto outcome = first.outcome.get();
      ASSERT_TRUE(outcome.ok()) << outcome.error();
      EXPECT_EQ(outcome->code, "first");
    }
  }
}

TEST_F(HandOffWait, HandOffsOfDifferentKindsWaitSideBySide) {
  Waiting signing_in = start_waiting(rt_, start_hand_off(sign_in_slot()));
  Waiting calendar = start_waiting(rt_, start_hand_off(calendar_and_mailbox_slot()));
  ASSERT_NE(signing_in.port, 0);
  ASSERT_NE(calendar.port, 0);
  EXPECT_NE(signing_in.port, calendar.port);
  start_hand_off(link_slot());

  // The returns come in the opposite order to the starts, and the differing codes show that each
  // reached its own wait.
  EXPECT_TRUE(round_trip(calendar.port, request_for("/callback?code=cal")).has_value());
  EXPECT_TRUE(round_trip(signing_in.port, request_for("/callback?code=me")).has_value());
  ASSERT_TRUE(calendar.ended());
  ASSERT_TRUE(signing_in.ended());
  auto cal = calendar.outcome.get();
  auto me = signing_in.outcome.get();
  ASSERT_TRUE(cal.ok()) << cal.error();
  ASSERT_TRUE(me.ok()) << me.error();
  EXPECT_EQ(cal->code, "cal");
  EXPECT_EQ(me->code, "me");
}

TEST_F(HandOffWait, EveryWaitEndsWhenTheNewerStartRacesItsBeginning) {
  // The newer start lands anywhere: before the wait binds, between binding and waiting, or
  // while it waits. Each must end the older wait, whichever thread is where.
  HandOffSlot slot;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    // The ticket is taken before the job is spawned, so the start below is newer in every
    // interleaving: round 0 uses generations 1 and 2, round 1 uses 3 and 4.
    const HandOffTicket ticket = start_hand_off(slot);
    auto state = std::make_shared<WaitState>();
    state->ticket = ticket;
    state->settings = any_port();
    // The future is taken before the spawn, because afterwards another thread may be using the
    // state.
    auto outcome = state->outcome.get_future();
    auto job = bind_and_wait(state);
    rt_.spawn(std::move(job));
    // Nothing orders this start against the spawned job; that gap is the race under test.
    start_hand_off(slot);
    ASSERT_EQ(outcome.wait_for(kLimit), std::future_status::ready) << "round " << round;
    auto ended = outcome.get();
    ASSERT_FALSE(ended.ok()) << "round " << round;
    ASSERT_EQ(ended.error(), "canceled|why=superseded") << "round " << round;
  }
}

TEST_F(HandOffWait, TheDeadlineEndsTheWaitWithTheCallersText) {
  HandOffSlot slot;
  CallbackSettings settings = any_port();
  // The deadline is far shorter than the read timeout, so it alone can end this wait while a
  // silent connection is open.
  settings.deadline = std::chrono::milliseconds(200);
  settings.read_timeout = std::chrono::seconds(600);
  Waiting w = start_waiting(rt_, start_hand_off(slot), settings, "connecting the calendar timed out \xE2\x80\x94 try again");
  ASSERT_NE(w.port, 0);
  asio::io_context io;
  tcp::socket idle = connect_to(io, w.port);
  ASSERT_TRUE(w.ended());
  auto outcome = w.outcome.get();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "connecting the calendar timed out \xE2\x80\x94 try again");
  EXPECT_TRUE(can_bind(w.port));
  EXPECT_EQ(read_to_close(idle), "");
  EXPECT_TRUE(is_current(slot, slot.current()));
}

}  // namespace
}  // namespace vesk::signin
