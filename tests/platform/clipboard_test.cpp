// The clipboard simulation: the sequence moves on successful empties and sets only, one party
// holds it open at a time, registered names keep their ids, GDI formats are no memory, and the
// scripted failures strike where they are aimed.
#include "platform/clipboard/sim_clipboard.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

TEST(SimClipboard, SequenceMovesOnSuccessfulEmptyAndSetOnly) {
  FakeClock clock;
  SimClipboard clipboard(clock);
  uint32_t start = clipboard.sequence();
  EXPECT_FALSE(clipboard.empty());  // not opened
  MemoryBlock block = clipboard.allocate(2);
  // The refused block stays with the caller, so the same one can be handed over again below, once
  // the clipboard is open.
  EXPECT_EQ(clipboard.set_data(kCfUnicodeText, block), 0u);
  EXPECT_EQ(clipboard.sequence(), start);

  ASSERT_TRUE(clipboard.open());
  EXPECT_FALSE(clipboard.open());  // already held
  EXPECT_TRUE(clipboard.empty());
  // The successful empty accounts for one step and the successful set below for the second; the
  // refused open between them adds none.
  EXPECT_EQ(clipboard.sequence(), start + 1);
  EXPECT_EQ(clipboard.set_data(kCfUnicodeText, block), block);
  EXPECT_EQ(clipboard.sequence(), start + 2);
  // The failure is aimed at format 8 alone. That set answers 0, the sequence stays at start + 2,
  // and the block is not taken over.
  clipboard.fail_set(8);
  MemoryBlock other = clipboard.allocate(4);
  EXPECT_EQ(clipboard.set_data(8, other), 0u);
  EXPECT_EQ(clipboard.sequence(), start + 2);
  (void)clipboard.enumerate_formats(0);
  (void)clipboard.get_data(kCfUnicodeText);
  (void)clipboard.sequence_number();
  EXPECT_EQ(clipboard.sequence(), start + 2);
  EXPECT_TRUE(clipboard.close());
  EXPECT_FALSE(clipboard.close());

  EXPECT_EQ(clipboard.live_blocks(), 1u);  // the refused one is still the caller's
  clipboard.free(other);
  EXPECT_EQ(clipboard.live_blocks(), 0u);
}

TEST(SimClipboard, OtherHoldersRegisteredFormatsAndGdiHandles) {
  FakeClock clock;
  SimClipboard clipboard(clock);
  // The hold lasts 150 ms of the fake clock, its end excluded: an open is refused at 149 and
  // succeeds at 150.
  clipboard.hold_by_other(150);
  EXPECT_FALSE(clipboard.open());
  clock.advance(149ms);
  EXPECT_FALSE(clipboard.open());
  clock.advance(1ms);
  EXPECT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.close());

  // Scripted refusals are used up by attempts, not by time: the clock stands still while two opens
  // fail and the third succeeds.
  clipboard.fail_opens(2);
  EXPECT_FALSE(clipboard.open());
  EXPECT_FALSE(clipboard.open());
  EXPECT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.close());

  // Opens are counted from this call, not from the start of the test: the first succeeds, the
  // second meets the other holder, and 50 ms later the clipboard is free.
  clipboard.hold_by_other_at_open(2, 50);
  EXPECT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.close());
  EXPECT_FALSE(clipboard.open());
  clock.advance(50ms);
  EXPECT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.close());

  uint32_t a = clipboard.register_format(u"A");
  // Windows gives registered formats ids from 0xC000 up, clear of the predefined ones.
  EXPECT_EQ(a, 0xC000u);
  EXPECT_EQ(clipboard.register_format(u"B"), 0xC001u);
  EXPECT_EQ(clipboard.register_format(u"A"), a);

  clipboard.user_copy({{2, {1, 2}}, {8, {3, 4, 5}}});
  ASSERT_TRUE(clipboard.open());
  // Enumeration starts from 0 and takes each answer as the next argument, here 0, 2, 8, until 0
  // ends it.
  EXPECT_EQ(clipboard.enumerate_formats(0), 2u);
  EXPECT_EQ(clipboard.enumerate_formats(2), 8u);
  EXPECT_EQ(clipboard.enumerate_formats(8), 0u);
  // Format 2 is CF_BITMAP, a GDI handle: it is non-zero, yet has no size and cannot be locked,
  // even though two bytes were copied under it.
  MemoryBlock bitmap = clipboard.get_data(2);
  EXPECT_NE(bitmap, 0u);
  EXPECT_EQ(clipboard.size(bitmap), 0u);
  EXPECT_EQ(clipboard.lock(bitmap), nullptr);
  MemoryBlock dib = clipboard.get_data(8);
  EXPECT_EQ(clipboard.size(dib), 3u);
  EXPECT_NE(clipboard.lock(dib), nullptr);
  clipboard.unlock(dib);
  EXPECT_EQ(clipboard.get_data(13), 0u);
  EXPECT_TRUE(clipboard.close());
  // Each format asked for is recorded in order, 13 included although it was absent; enumerating
  // records nothing.
  EXPECT_EQ(clipboard.formats_read(), (std::vector<uint32_t>{2, 8, 13}));
}

TEST(SimClipboard, AllocationAndLockFailuresStrikeTheKthCall) {
  SimClipboard clipboard;
  clipboard.fail_allocation(2);
  MemoryBlock first = clipboard.allocate(1);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(clipboard.allocate(1), 0u);
  MemoryBlock third = clipboard.allocate(1);
  EXPECT_NE(third, 0u);
  // A failed lock holds nothing, so only the second, successful one is paired with an unlock
  // before the free.
  clipboard.fail_lock(1);
  EXPECT_EQ(clipboard.lock(first), nullptr);
  EXPECT_NE(clipboard.lock(first), nullptr);
  clipboard.unlock(first);
  clipboard.free(first);
  clipboard.free(third);
  EXPECT_EQ(clipboard.live_blocks(), 0u);
  EXPECT_EQ(clipboard.text(), std::nullopt);
  clipboard.user_copy_text(u"hi");
  EXPECT_EQ(clipboard.text(), u"hi");
  EXPECT_FALSE(clipboard.excluded_from_history());
}

}  // namespace
}  // namespace vesk::platform
