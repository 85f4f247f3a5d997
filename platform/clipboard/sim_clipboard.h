// A clipboard that only tests touch: ordered (format, bytes) entries, the sequence number,
// who holds it open, registered formats, and the memory blocks handed out. A test copies as a
// user would, lets another program hold the clipboard for a while on the clock, and makes the
// next opens, the set of one format or the k-th allocation or lock fail. It reports what is
// there, which formats were read, the blocks still alive and whether it is open.
//
// Any thread may call it; one lock guards all of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "platform/clipboard/clipboard.h"

namespace vesk::platform {

class SimClipboard final : public Clipboard {
 public:
  explicit SimClipboard(Clock& clock = system_clock()) : clock_(clock) {}

  bool open() override;
  bool close() override;
  bool empty() override;
  uint32_t enumerate_formats(uint32_t format) override;
  MemoryBlock get_data(uint32_t format) override;
  MemoryBlock set_data(uint32_t format, MemoryBlock block) override;
  uint32_t sequence_number() override;
  uint32_t register_format(const std::u16string& name) override;
  MemoryBlock allocate(size_t bytes) override;
  void* lock(MemoryBlock block) override;
  void unlock(MemoryBlock block) override;
  size_t size(MemoryBlock block) override;
  void free(MemoryBlock block) override;

  using Entry = std::pair<uint32_t, std::vector<uint8_t>>;

  // --- driven by tests ---

  // Another program's copy: replaces the contents, moves the sequence. A format that is a
  // GDI handle (bitmap, palette, metafile) is listed but not readable as memory.
  void user_copy(std::vector<Entry> entries);
  void user_copy_text(const std::u16string& text);
  // Another program holds the clipboard open until the clock has moved on `ms`.
  void hold_by_other(int64_t ms);
  // The `k`-th open from now (counting from 1) finds another program starting to hold the
  // clipboard for `ms`.
  void hold_by_other_at_open(int k, int64_t ms);
  // The next `n` opens fail.
  void fail_opens(int n);
  // Every set of this format fails.
  void fail_set(uint32_t format);
  // The k-th allocation (or lock) from now, counting from 1, fails.
  void fail_allocation(int k);
  void fail_lock(int k);
  // The registered id of a name, registering it when new.
  uint32_t format_of(const std::u16string& name);

  // --- checks ---
  std::vector<Entry> entries() const;
  // The CF_UNICODETEXT entry up to its first 0 unit; none when absent.
  std::optional<std::u16string> text() const;
  std::vector<uint32_t> formats_read() const;
  size_t live_blocks() const;
  bool is_open() const;
  uint32_t sequence() const;
  // Whether the three exclusion formats are there, in order, each a 4-byte 0, right after
  // the text.
  bool excluded_from_history() const;

 private:
  struct Block {
    std::vector<uint8_t> bytes;
    int locks = 0;
  };
  bool held_by_other_locked() const;

  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::pair<uint32_t, MemoryBlock>> contents_;  // blocks the clipboard owns
  std::map<MemoryBlock, Block> blocks_;
  MemoryBlock next_block_ = 0x1000;
  std::map<std::u16string, uint32_t> registered_;
  uint32_t next_format_ = 0xC000;
  uint32_t sequence_ = 1;
  bool open_ = false;
  Nanos other_until_{0};
  int fail_opens_ = 0;
  int hold_at_open_ = 0;
  int64_t hold_at_open_ms_ = 0;
  std::set<uint32_t> fail_sets_;
  int fail_allocation_ = 0;
  int fail_lock_ = 0;
  std::vector<uint32_t> read_;
};

}  // namespace vesk::platform
