// Puts a dictation's text into another program through the clipboard and an injected Ctrl+V,
// and gives the user's clipboard back once the program has taken the paste, unless somebody
// changed the clipboard in the meantime.
//
// The clipboard that waits to be put back is one record in a slot behind one lock; each paste
// that went out starts a detached thread that writes it back (or gives it up) later. The slot
// outlives every such thread, so the process-wide one is never destroyed.
//
// Nothing here logs the clipboard's content or the pasted text.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "platform/automation/ports.h"
#include "platform/clipboard/clipboard.h"
#include "platform/input/input.h"
#include "src/dictation/focus.h"

namespace vesk::dictation {

// The clipboard's memory formats in the order the clipboard listed them, with their bytes.
struct ClipboardSnapshot {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> entries;
};

// A paste whose text may still be on the clipboard, and what to put back after it.
struct SavedRecord {
  ClipboardSnapshot snapshot;
  uint32_t sequence = 0;
  platform::WindowHandle window = 0;
};

class SavedClipboard {
 public:
  std::mutex mutex;
  std::optional<SavedRecord> record;  // guarded by `mutex`
  // Settle threads started and not yet ended.
  std::atomic<int> settle_threads{0};
};

// The process-wide slot, never destroyed.
SavedClipboard& saved_clipboard();

// Starts `body` on a new detached thread; false when the thread could not be made.
using ThreadSpawner = std::function<bool(std::function<void()> body)>;
ThreadSpawner detached_thread_spawner();

// What a paste reaches. The settle thread keeps a copy, so every piece must outlive it; the
// clock too.
struct PastePorts {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Input> input;
  platform::DesktopPorts desktop;
  Clock* clock = nullptr;
  ThreadSpawner spawn;
  SavedClipboard* slot = nullptr;
};

// OpenClipboard with no owner: ten tries, a 10 ms sleep after every failure.
bool open_clipboard(platform::Clipboard& clipboard, Clock& clock);

// The text as CF_UNICODETEXT, and with `exclude` the three formats that keep it out of the
// clipboard's monitors, history and cloud. The sequence number after closing on success.
std::optional<uint32_t> put_on_clipboard(platform::Clipboard& clipboard, Clock& clock, const std::string& text,
                                         bool exclude);

// Copies every memory format of the open clipboard (GDI handles are left out).
ClipboardSnapshot read_clipboard_snapshot(platform::Clipboard& clipboard);
// Empties the open clipboard and writes the snapshot's entries back in order.
void write_clipboard_snapshot(platform::Clipboard& clipboard, ClipboardSnapshot snapshot);
// Writes the snapshot back only when the clipboard still shows `sequence`, tested while open.
void restore_clipboard(platform::Clipboard& clipboard, Clock& clock, uint32_t sequence, ClipboardSnapshot snapshot);

// Whether the window answered six WM_NULL messages, 50 ms apart.
bool window_settled(platform::Desktop& desktop, Clock& clock, platform::WindowHandle window);

// Pastes the text into the target. Success, or a sentence saying why not.
Status paste_text(const PastePorts& ports, const std::string& text, const FocusTarget& target);

// The body of the thread a paste starts: waits for the window to take the paste, then puts
// the user's clipboard back.
void paste_settle_thread(const PastePorts& ports, platform::WindowHandle window, uint32_t sequence);

}  // namespace vesk::dictation
