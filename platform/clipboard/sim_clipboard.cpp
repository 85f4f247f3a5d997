/*
 * Holds a clipboard in memory as an ordered list of format and block id, with the bytes in a
 * separate map keyed by that id. A program's write goes open, empty, allocate, lock, unlock,
 * set_data, close; set_data moves ownership of a block to the list. Outside an open, the
 * interface's calls on the contents answer 0 or false, while the test-driven copies and the checks
 * skip that gate. Countdowns set by a test are used up by open, allocate and lock.
 */
#include "platform/clipboard/sim_clipboard.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vesk::platform {

// The caller holds mutex_. A hold ends by the clock alone: 50 ms set at 100 ms is over at exactly
// 150.
bool SimClipboard::held_by_other_locked() const { return clock_.instant() < other_until_; }

bool SimClipboard::open() {
  std::lock_guard lock(mutex_);
  // Counted before the failures below, so a refused open uses up a step too. With k = 2 the first
  // open leaves 1; the second reaches 0, starts the hold and is itself refused by it.
  if (hold_at_open_ > 0 && --hold_at_open_ == 0)
    other_until_ = clock_.instant() + std::chrono::milliseconds(hold_at_open_ms_);
  if (fail_opens_ > 0) {
    --fail_opens_;
    return false;
  }
  if (open_ || held_by_other_locked()) return false;
  open_ = true;
  return true;
}

bool SimClipboard::close() {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  open_ = false;
  return true;
}

bool SimClipboard::empty() {
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  // Owned blocks die with their entries, so pointers lock gave into them end here. A GDI entry has
  // an id but no block, and erasing that does nothing.
  for (auto& [format, block] : contents_) blocks_.erase(block);
  contents_.clear();
  ++sequence_;
  return true;
}

uint32_t SimClipboard::enumerate_formats(uint32_t format) {
  std::lock_guard lock(mutex_);
  if (!open_) return 0;
  size_t next = 0;
  if (format != 0) {
    auto at = std::find_if(contents_.begin(), contents_.end(), [&](auto& e) { return e.first == format; });
    // A format that is not listed ends the walk, just as the last one does.
    if (at == contents_.end()) return 0;
    next = size_t(at - contents_.begin()) + 1;
  }
  return next < contents_.size() ? contents_[next].first : 0;
}

MemoryBlock SimClipboard::get_data(uint32_t format) {
  std::lock_guard lock(mutex_);
  if (!open_) return 0;
  // Logged before the lookup, so asking for an absent format shows in formats_read too.
  read_.push_back(format);
  for (auto& [f, block] : contents_)
    if (f == format) return block;
  return 0;
}

MemoryBlock SimClipboard::set_data(uint32_t format, MemoryBlock block) {
  std::lock_guard lock(mutex_);
  // A refusal changes nothing, and the block stays the caller's to free.
  if (!open_ || fail_sets_.contains(format) || !blocks_.contains(block)) return 0;
  auto at = std::find_if(contents_.begin(), contents_.end(), [&](auto& e) { return e.first == format; });
  if (at != contents_.end()) {
    // The clipboard owned the old block, so it goes; the entry keeps its place in the enumeration
    // order.
    blocks_.erase(at->second);
    at->second = block;
  } else {
    contents_.emplace_back(format, block);
  }
  // Each set counts, as does empty: emptying and setting two formats moves the number by 3.
  ++sequence_;
  return block;
}

uint32_t SimClipboard::sequence_number() {
  std::lock_guard lock(mutex_);
  return sequence_;
}

uint32_t SimClipboard::register_format(const std::u16string& name) { return format_of(name); }

uint32_t SimClipboard::format_of(const std::u16string& name) {
  std::lock_guard lock(mutex_);
  auto [at, added] = registered_.try_emplace(name, next_format_);
  if (added) ++next_format_;
  return at->second;
}

MemoryBlock SimClipboard::allocate(size_t bytes) {
  std::lock_guard lock(mutex_);
  // A count of 1 fails this very call; at 0 the countdown is off.
  if (fail_allocation_ > 0 && --fail_allocation_ == 0) return 0;
  MemoryBlock block = next_block_++;
  // At least one byte, so a request for 0 still gives lock a real address; size then reports 1.
  blocks_[block].bytes.assign(std::max<size_t>(bytes, 1), 0);
  return block;
}

void* SimClipboard::lock(MemoryBlock block) {
  std::lock_guard lock(mutex_);
  if (fail_lock_ > 0 && --fail_lock_ == 0) return nullptr;
  auto at = blocks_.find(block);
  if (at == blocks_.end()) return nullptr;
  ++at->second.locks;
  // The pointer is used after mutex_ is released. Map nodes do not move when other blocks come or
  // go, so it holds until this block is erased.
  return at->second.bytes.data();
}

void SimClipboard::unlock(MemoryBlock block) {
  std::lock_guard lock(mutex_);
  auto at = blocks_.find(block);
  if (at != blocks_.end() && at->second.locks > 0) --at->second.locks;
}

size_t SimClipboard::size(MemoryBlock block) {
  std::lock_guard lock(mutex_);
  auto at = blocks_.find(block);
  return at == blocks_.end() ? 0 : at->second.bytes.size();
}

void SimClipboard::free(MemoryBlock block) {
  std::lock_guard lock(mutex_);
  blocks_.erase(block);
}

void SimClipboard::user_copy(std::vector<Entry> entries) {
  std::lock_guard lock(mutex_);
  for (auto& [format, block] : contents_) blocks_.erase(block);
  contents_.clear();
  for (auto& [format, bytes] : entries) {
    // GDI entries take an id as well, so get_data answers nonzero for them while size gives 0.
    MemoryBlock block = next_block_++;
    // A GDI handle is no memory block: GlobalSize and GlobalLock know nothing of it.
    if (!is_handle_format(format)) blocks_[block].bytes = std::move(bytes);
    contents_.emplace_back(format, block);
  }
  ++sequence_;
}

void SimClipboard::user_copy_text(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t unit : text) {
    // Low byte first, as text() reads it back: 0x0041 becomes 41 00. The closing 0 unit makes two
    // letters 6 bytes.
    bytes.push_back(uint8_t(unit & 0xFF));
    bytes.push_back(uint8_t(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  user_copy({{kCfUnicodeText, std::move(bytes)}});
}

void SimClipboard::hold_by_other(int64_t ms) {
  std::lock_guard lock(mutex_);
  other_until_ = clock_.instant() + std::chrono::milliseconds(ms);
}

void SimClipboard::hold_by_other_at_open(int k, int64_t ms) {
  std::lock_guard lock(mutex_);
  hold_at_open_ = k;
  hold_at_open_ms_ = ms;
}

void SimClipboard::fail_opens(int n) {
  std::lock_guard lock(mutex_);
  fail_opens_ = n;
}

void SimClipboard::fail_set(uint32_t format) {
  std::lock_guard lock(mutex_);
  fail_sets_.insert(format);
}

void SimClipboard::fail_allocation(int k) {
  std::lock_guard lock(mutex_);
  fail_allocation_ = k;
}

void SimClipboard::fail_lock(int k) {
  std::lock_guard lock(mutex_);
  fail_lock_ = k;
}

std::vector<SimClipboard::Entry> SimClipboard::entries() const {
  std::lock_guard lock(mutex_);
  std::vector<Entry> out;
  for (auto& [format, block] : contents_) {
    auto at = blocks_.find(block);
    out.emplace_back(format, at == blocks_.end() ? std::vector<uint8_t>{} : at->second.bytes);
  }
  return out;
}

std::optional<std::u16string> SimClipboard::text() const {
  // entries() takes mutex_ itself, and the mutex is not recursive, so it must not be held here.
  for (auto& [format, bytes] : entries()) {
    if (format != kCfUnicodeText) continue;
    std::u16string text;
    // Stops at the end of the bytes even without a 0 unit, and drops an odd last byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      char16_t unit = char16_t(bytes[i] | (bytes[i + 1] << 8));
      if (unit == 0) break;
      text.push_back(unit);
    }
    return text;
  }
  return std::nullopt;
}

std::vector<uint32_t> SimClipboard::formats_read() const {
  std::lock_guard lock(mutex_);
  return read_;
}

size_t SimClipboard::live_blocks() const {
  std::lock_guard lock(mutex_);
  size_t owned = 0;
  for (auto& [format, block] : contents_) owned += blocks_.contains(block) ? 1 : 0;
  // What remains is blocks allocated but neither freed nor handed over: 3 alive with 2 listed
  // gives 1.
  return blocks_.size() - owned;
}

bool SimClipboard::is_open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

uint32_t SimClipboard::sequence() const {
  std::lock_guard lock(mutex_);
  return sequence_;
}

bool SimClipboard::excluded_from_history() const {
  auto all = entries();
  static const std::array<std::u16string, 3> kNames = {u"ExcludeClipboardContentFromMonitorProcessing",
                                                       u"CanIncludeInClipboardHistory", u"CanUploadToCloudClipboard"};
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (auto& name : kNames) {
      auto at = registered_.find(name);
      // Looked up without registering, so the check itself adds no format.
      if (at == registered_.end()) return false;
      ids.push_back(at->second);
    }
  }
  auto text = std::find_if(all.begin(), all.end(), [](auto& e) { return e.first == kCfUnicodeText; });
  // The distance counts the text entry itself, so 4 means three more follow it.
  if (text == all.end() || all.end() - text < 4) return false;
  for (size_t i = 0; i < 3; ++i) {
    auto& [format, bytes] = *(text + 1 + i);
    if (format != ids[i] || bytes != std::vector<uint8_t>(4, 0)) return false;
  }
  return true;
}

}  // namespace vesk::platform
