// The UI Automation reads that look at other programs' text fields: a client of the read's
// own, the focused element when it is a field that may be read, the element's class from its
// cache, the climb to the desktop that gates every read, and the caret's range with its text.
//
// Each operation blocks its thread and runs on it from start to end: COM is entered there,
// every object is used and given back there, and COM is left there. What an operation hands
// back (a client, a caret range) owns its objects and its COM entry, and gives back the
// objects before it leaves COM.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "platform/automation/ports.h"

namespace vesk::dictation {

// One COM entry on the thread that made it: leaves COM once when destroyed, and only when the
// entry succeeded (an apartment of another kind is read in but never left).
class ComEntry {
 public:
  ComEntry() = default;
  ComEntry(std::shared_ptr<platform::Com> com, bool entered);
  ComEntry(ComEntry&& other) noexcept;
  ComEntry& operator=(ComEntry&& other) noexcept;
  ComEntry(const ComEntry&) = delete;
  ComEntry& operator=(const ComEntry&) = delete;
  ~ComEntry();

  bool entered() const { return entered_; }

 private:
  void leave();

  std::shared_ptr<platform::Com> com_;
  bool entered_ = false;
  std::thread::id thread_;
};

// A client made for one read. The COM entry is declared first, so it is left after the client
// has been released.
struct UiaClient {
  ComEntry com;
  std::unique_ptr<platform::AutomationClient> client;
};

// Enters COM's multithreaded apartment and makes a client whose connection and transaction
// timeouts are `timeout` (where the system has IUIAutomation2; a failure to set them is
// ignored). Nothing when the client cannot be made, COM left again.
std::optional<UiaClient> uia_client(const platform::DesktopPorts& ports, std::chrono::milliseconds timeout);

// Whether the element takes text: a writable Value pattern (a read-only flag that cannot be
// read counts as writable), or without a Value pattern an Edit (`control_type`) or an element
// with the TextEdit pattern. A read-only Value rules out even an Edit.
bool takes_text(platform::AutomationElement& element, int32_t control_type);

// The focused element when it is a text field that may be read: asked up to four times with
// 25 ms after every miss; known not to be a password field (IsPassword is the Boolean false);
// no spinner; a Value pattern that does not say read-only, or else an Edit or an element with
// the TextEdit pattern. Null otherwise.
std::unique_ptr<platform::AutomationElement> focused_element(platform::AutomationClient& client, Clock& clock);

// What the walk needs to know of an element, from its cache (ControlType and IsPassword).
struct ElementClass {
  int32_t control_type = 0;         // 0 when it cannot be read
  bool skip = false;                // a spinner, or IsPassword is the Boolean true
  bool known_not_password = false;  // IsPassword is the Boolean false
};
ElementClass element_class(platform::AutomationElement& cached);

using Elements = std::vector<std::unique_ptr<platform::AutomationElement>>;

// The element's ancestors in the control view, nearest first, without the desktop; at most 64
// are kept, though the climb goes on to the top. Nothing when the climb meets a password field
// or a spinner, does not reach the desktop, or spends `budget` counted from `start` (an
// instant of `clock`), or when the walker, the root or the cache request cannot be had.
std::optional<Elements> ancestor_chain(platform::AutomationClient& client, const platform::AutomationElement& element,
                                       const Clock& clock, Nanos start, Nanos budget);

// The focused field's Text pattern and the first range of its selection (where the caret is).
// It holds its COM entry (the client is already released) and is given back on the thread that
// made it. Declared in the order they are released: the range, the pattern, then COM.
struct CaretRange {
  ComEntry com;
  std::unique_ptr<platform::TextPattern> pattern;
  std::unique_ptr<platform::TextRange> range;
};

// The caret of the focused text field, with 250 ms timeouts and 250 ms for the climb to the
// desktop; nothing when there is no readable field, the climb says no, the field has no Text
// pattern or its selection is empty or unreadable.
std::optional<CaretRange> caret_range(const platform::DesktopPorts& ports, Clock& clock);

// The whole text of a range (no length limit), unpaired surrogates as U+FFFD; nothing when it
// cannot be read.
std::optional<std::string> range_text(platform::TextRange& range);

}  // namespace vesk::dictation
