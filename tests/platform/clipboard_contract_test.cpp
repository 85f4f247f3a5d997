// The clipboard port's contract table: the same rows against the simulation here and against
// the system's clipboard on Windows, opened with no owner window as the paste opens it. The
// rows walk the paste's road: the user's clipboard saved, replaced by a text and the formats
// that keep it out of the history, and written back, with the sequence number telling each
// change.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/platform/desk_rigs.h"

namespace vesk::platform {
namespace {

using Entry = std::pair<uint32_t, std::vector<uint8_t>>;

// A text as CF_UNICODETEXT holds it: its UTF-16 units (little-endian, as this machine is) and
// a 0 unit.
std::vector<uint8_t> text_bytes(const std::u16string& text) {
  const auto* at = reinterpret_cast<const uint8_t*>(text.c_str());
  return {at, at + (text.size() + 1) * sizeof(char16_t)};
}

// Puts the bytes on the open clipboard in a movable block; false when it did not go on (the
// block is then freed).
bool put(Clipboard& clipboard, uint32_t format, const std::vector<uint8_t>& bytes) {
  const MemoryBlock block = clipboard.allocate(bytes.size());
  if (!block) return false;
  void* at = clipboard.lock(block);
  if (!at) {
    clipboard.free(block);
    return false;
  }
  std::memcpy(at, bytes.data(), bytes.size());
  clipboard.unlock(block);
  if (clipboard.set_data(format, block) != block) {
    clipboard.free(block);
    return false;
  }
  return true;
}

// Every memory format of the open clipboard with its bytes, in the order listed. The system
// may hand out a block larger than its data: the first `bytes` of it are the data.
std::vector<Entry> read_all(Clipboard& clipboard) {
  std::vector<Entry> entries;
  for (uint32_t format = clipboard.enumerate_formats(0); format; format = clipboard.enumerate_formats(format)) {
    if (is_handle_format(format)) continue;
    const MemoryBlock block = clipboard.get_data(format);
    if (!block) continue;
    const size_t size = clipboard.size(block);
    const auto* at = static_cast<const uint8_t*>(clipboard.lock(block));
    if (!at) continue;
    entries.emplace_back(format, std::vector<uint8_t>(at, at + size));
    clipboard.unlock(block);
  }
  return entries;
}

// Whether the entries begin with these formats, in this order, each holding at least these
// bytes at its start. The system may add formats of its own after them (a text's other forms).
::testing::AssertionResult begin_with(const std::vector<Entry>& got, const std::vector<Entry>& expected) {
  if (got.size() < expected.size()) return ::testing::AssertionFailure() << got.size() << " formats";
  for (size_t i = 0; i < expected.size(); ++i) {
    if (got[i].first != expected[i].first)
      return ::testing::AssertionFailure() << "format " << i << " is " << got[i].first << ", not " << expected[i].first;
    const auto& bytes = got[i].second;
    if (bytes.size() < expected[i].second.size() ||
        !std::equal(expected[i].second.begin(), expected[i].second.end(), bytes.begin()))
      return ::testing::AssertionFailure() << "format " << got[i].first << " holds other bytes";
  }
  return ::testing::AssertionSuccess();
}

// Opens the clipboard, finds it still showing `before` (tested while it is held, as a write-back
// tests it), replaces its contents with the entries as one change and reads them back. Answers
// the number the change left.
uint32_t change_to(Clipboard& clipboard, const std::vector<Entry>& entries, uint32_t before) {
  EXPECT_TRUE(clipboard.open());
  EXPECT_EQ(clipboard.sequence_number(), before) << "nothing moved it since";
  EXPECT_TRUE(clipboard.empty());
  for (const auto& [format, bytes] : entries) EXPECT_TRUE(put(clipboard, format, bytes)) << format;
  EXPECT_TRUE(clipboard.close());
  const uint32_t after = clipboard.sequence_number();
  EXPECT_GT(after, before);
  EXPECT_TRUE(clipboard.open());
  EXPECT_TRUE(begin_with(read_all(clipboard), entries));
  EXPECT_EQ(clipboard.sequence_number(), after) << "reading moves nothing";
  EXPECT_TRUE(clipboard.close());
  return after;
}

TEST(ClipboardContract, ASavedClipboardIsReplacedAndWrittenBackAsTheSequenceTells) {
  auto rig = rigs::make_clipboard_rig();
  Clipboard& clipboard = rig->clipboard();
  const uint32_t marker = clipboard.register_format(u"Vesk contract marker");
  ASSERT_GE(marker, 0xC000u) << "registered formats take the ids from 0xC000";
  EXPECT_EQ(clipboard.register_format(u"Vesk contract marker"), marker);
  EXPECT_NE(clipboard.register_format(u"Vesk contract other marker"), marker);

  rig->copy_as_other(u"before");
  const uint32_t copied = clipboard.sequence_number();

  // Saved: opening and reading change nothing.
  ASSERT_TRUE(clipboard.open());
  const std::vector<Entry> saved = read_all(clipboard);
  ASSERT_TRUE(clipboard.close());
  EXPECT_TRUE(begin_with(saved, {{kCfUnicodeText, text_bytes(u"before")}}));
  EXPECT_EQ(clipboard.sequence_number(), copied);

  // Replaced by the text and a registered format of four zero bytes, then written back.
  const std::vector<Entry> pasted = {{kCfUnicodeText, {0x61, 0, 0x62, 0, 0, 0}}, {marker, {0, 0, 0, 0}}};
  const uint32_t paste = change_to(clipboard, pasted, copied);
  const uint32_t restored = change_to(clipboard, saved, paste);

  // A copy of somebody else's moves the number on: a write-back that tests it leaves the copy.
  rig->copy_as_other(u"theirs");
  EXPECT_GT(clipboard.sequence_number(), restored);
}

TEST(ClipboardContract, AnotherHolderKeepsItShutAndOnlyTheOpenerMayEmptyOrClose) {
  auto rig = rigs::make_clipboard_rig();
  Clipboard& clipboard = rig->clipboard();
  EXPECT_FALSE(clipboard.close()) << "not open";
  EXPECT_FALSE(clipboard.empty()) << "not open";
  rig->hold_as_other();
  EXPECT_FALSE(clipboard.open());
  rig->let_go();
  ASSERT_TRUE(clipboard.open());
  EXPECT_TRUE(clipboard.close());
}

TEST(ClipboardContract, MovableBlocksHoldWhatWasWrittenUntilFreed) {
  auto rig = rigs::make_clipboard_rig();
  Clipboard& clipboard = rig->clipboard();
  for (const size_t bytes : {size_t(1), size_t(4), size_t(6), size_t(70'000)}) {
    const MemoryBlock block = clipboard.allocate(bytes);
    ASSERT_NE(block, 0u) << bytes;
    auto* at = static_cast<uint8_t*>(clipboard.lock(block));
    ASSERT_NE(at, nullptr) << bytes;
    for (size_t i = 0; i < bytes; ++i) at[i] = uint8_t(i * 7);
    clipboard.unlock(block);
    EXPECT_GE(clipboard.size(block), bytes);
    const auto* again = static_cast<const uint8_t*>(clipboard.lock(block));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[bytes - 1], uint8_t((bytes - 1) * 7)) << bytes;
    clipboard.unlock(block);
    clipboard.free(block);
  }
}

}  // namespace
}  // namespace vesk::platform
