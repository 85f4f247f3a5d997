#include "src/dictation/paste.h"

#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "platform/system/registry.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::Clipboard;
using platform::MemoryBlock;

constexpr std::array<const char16_t*, 3> kExclusionNames = {
    u"ExcludeClipboardContentFromMonitorProcessing", u"CanIncludeInClipboardHistory", u"CanUploadToCloudClipboard"};

// Allocates a block with the bytes and sets it as the format; a block that did not go on the
// clipboard is freed. False when it was not set.
bool set_bytes(Clipboard& clipboard, uint32_t format, const uint8_t* bytes, size_t length) {
  MemoryBlock block = clipboard.allocate(std::max<size_t>(length, 1));
  if (block == 0) return false;
  void* at = clipboard.lock(block);
  if (at == nullptr) {
    clipboard.free(block);
    return false;
  }
  if (length > 0) std::memcpy(at, bytes, length);
  clipboard.unlock(block);
  if (clipboard.set_data(format, block) == 0) {
    clipboard.free(block);
    return false;
  }
  return true;
}

}  // namespace

SavedClipboard& saved_clipboard() {
  static auto* slot = new SavedClipboard();
  return *slot;
}

ThreadSpawner detached_thread_spawner() {
  return [](std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
}

bool open_clipboard(Clipboard& clipboard, Clock& clock) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (clipboard.open()) return true;
    clock.sleep_for(10ms);
  }
  return false;
}

namespace {

// The put, telling its caller whether it got as far as emptying the clipboard.
std::optional<uint32_t> put_text(Clipboard& clipboard, Clock& clock, const std::string& text, bool exclude,
                                 bool& emptied) {
  emptied = false;
  if (!open_clipboard(clipboard, clock)) return std::nullopt;
  (void)clipboard.empty();
  emptied = true;

  std::u16string units = platform::to_utf16(text);
  std::vector<uint8_t> bytes;
  bytes.reserve(units.size() * 2 + 2);
  for (char16_t unit : units) {
    bytes.push_back(uint8_t(unit & 0xFF));
    bytes.push_back(uint8_t(unit >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  bool all_set = set_bytes(clipboard, platform::kCfUnicodeText, bytes.data(), bytes.size());

  if (exclude) {
    const std::array<uint8_t, 4> zero{};
    for (size_t i = 0; i < kExclusionNames.size(); ++i) {
      uint32_t format = clipboard.register_format(kExclusionNames[i]);
      bool set = format != 0 && set_bytes(clipboard, format, zero.data(), zero.size());
      if (!set) {
        all_set = false;
        if (i == kExclusionNames.size() - 1) {
          clipboard.close();
          return std::nullopt;
        }
      }
    }
  }
  clipboard.close();
  if (!all_set) return std::nullopt;
  return clipboard.sequence_number();
}

}  // namespace

std::optional<uint32_t> put_on_clipboard(Clipboard& clipboard, Clock& clock, const std::string& text, bool exclude) {
  bool emptied = false;
  return put_text(clipboard, clock, text, exclude, emptied);
}

ClipboardSnapshot read_clipboard_snapshot(Clipboard& clipboard) {
  ClipboardSnapshot snapshot;
  for (uint32_t format = clipboard.enumerate_formats(0); format != 0; format = clipboard.enumerate_formats(format)) {
    if (platform::is_handle_format(format)) continue;
    MemoryBlock block = clipboard.get_data(format);
    if (block == 0) continue;
    size_t size = clipboard.size(block);
    auto* at = static_cast<const uint8_t*>(clipboard.lock(block));
    if (at == nullptr) continue;
    snapshot.entries.emplace_back(format, std::vector<uint8_t>(at, at + size));
    clipboard.unlock(block);
  }
  return snapshot;
}

void write_clipboard_snapshot(Clipboard& clipboard, ClipboardSnapshot snapshot) {
  (void)clipboard.empty();
  for (auto& [format, bytes] : snapshot.entries) set_bytes(clipboard, format, bytes.data(), bytes.size());
}

void restore_clipboard(Clipboard& clipboard, Clock& clock, uint32_t sequence, ClipboardSnapshot snapshot) {
  if (!open_clipboard(clipboard, clock)) return;
  // Tested while the clipboard is ours, so nobody's later copy can slip in and be overwritten.
  if (clipboard.sequence_number() == sequence) write_clipboard_snapshot(clipboard, std::move(snapshot));
  clipboard.close();
}

bool window_settled(platform::Desktop& desktop, Clock& clock, platform::WindowHandle window) {
  for (int send = 0; send < 6; ++send) {
    if (send > 0) clock.sleep_for(50ms);
    if (!desktop.window_answers_null(window, 250)) return false;
  }
  return true;
}

Status paste_text(const PastePorts& ports, const std::string& text, const FocusTarget& target) {
  Clock& clock = *ports.clock;
  Clipboard& clipboard = *ports.clipboard;
  platform::Input& input = *ports.input;

  // The user may still hold the Windows key or Alt of the chord; Ctrl+V would become another
  // shortcut. Ctrl itself is part of what goes out.
  auto held = [&] {
    return platform::key_is_down(input.async_key_state(platform::kVkLWin)) ||
           platform::key_is_down(input.async_key_state(platform::kVkRWin)) ||
           platform::key_is_down(input.async_key_state(platform::kVkMenu));
  };
  for (int sleeps = 0; held(); ++sleeps) {
    if (sleeps == 40) return fail("Win or Alt was still held");
    clock.sleep_for(25ms);
  }

  SavedClipboard& slot = *ports.slot;
  std::unique_lock lock(slot.mutex);
  uint32_t current = clipboard.sequence_number();
  bool carried = slot.record && slot.record->sequence == current;
  if (carried && !window_settled(*ports.desktop.desktop, clock, slot.record->window))
    return fail("the last paste's application has not taken it yet");

  std::optional<SavedRecord> taken = std::move(slot.record);
  slot.record.reset();
  ClipboardSnapshot snapshot;
  if (carried) {
    snapshot = std::move(taken->snapshot);
  } else {
    // A clipboard that would not open is not an empty one: pasting on would later empty the
    // user's clipboard, so the paste stops before touching it.
    if (!open_clipboard(clipboard, clock)) return fail("could not put the text on the clipboard");
    snapshot = read_clipboard_snapshot(clipboard);
    clipboard.close();
  }

  bool emptied = false;
  std::optional<uint32_t> sequence = put_text(clipboard, clock, text, true, emptied);
  if (!sequence) {
    // Only when the put emptied the clipboard is anything of ours there; otherwise the
    // clipboard still holds the user's contents (or a newer copy) and stays as it is.
    if (emptied && open_clipboard(clipboard, clock)) {
      write_clipboard_snapshot(clipboard, std::move(snapshot));
      clipboard.close();
    }
    return fail("could not put the text on the clipboard");
  }

  if (!focus_unchanged(ports.desktop, target)) {
    restore_clipboard(clipboard, clock, *sequence, std::move(snapshot));
    return fail("the focus moved before the paste");
  }

  const std::vector<platform::KeyboardInput> keys = {
      {platform::kVkControl, 0, 0},
      {0x56, 0, 0},
      {0x56, 0, platform::kKeyEventFKeyUp},
      {platform::kVkControl, 0, platform::kKeyEventFKeyUp},
  };
  uint32_t inserted = input.send_input(keys);
  if (inserted != 4) {
    restore_clipboard(clipboard, clock, *sequence, std::move(snapshot));
    return fail(fmt::format("Windows took {} of the 4 keystrokes", inserted));
  }

  slot.record = SavedRecord{std::move(snapshot), *sequence, target.window()};
  lock.unlock();

  // A thread that cannot start leaves the record for the next paste; the keys went out, so the
  // paste itself succeeded and must not be reported otherwise.
  slot.settle_threads.fetch_add(1);
  PastePorts copy = ports;
  platform::WindowHandle window = target.window();
  uint32_t seq = *sequence;
  bool started = ports.spawn([copy, window, seq] {
    paste_settle_thread(copy, window, seq);
    copy.slot->settle_threads.fetch_sub(1);
  });
  if (!started) slot.settle_threads.fetch_sub(1);
  return {};
}

void paste_settle_thread(const PastePorts& ports, platform::WindowHandle window, uint32_t sequence) {
  Clock& clock = *ports.clock;
  clock.sleep_for(700ms);
  bool settled = false;
  for (int test = 0; test < 41; ++test) {
    if (test > 0) clock.sleep_for(250ms);
    if (window_settled(*ports.desktop.desktop, clock, window)) {
      settled = true;
      break;
    }
  }
  SavedClipboard& slot = *ports.slot;
  std::lock_guard lock(slot.mutex);
  if (!slot.record || slot.record->sequence != sequence) return;
  SavedRecord record = std::move(*slot.record);
  slot.record.reset();
  if (settled) restore_clipboard(*ports.clipboard, clock, sequence, std::move(record.snapshot));
}

}  // namespace vesk::dictation
