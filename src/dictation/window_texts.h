// The texts the foreground window shows, read through UI Automation while a text field there
// has the focus: the field's own subtree first, then each ancestor and the parts of its
// subtree not yet seen, within a time, element and byte budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/automation/ports.h"
#include "src/dictation/uia.h"

namespace vesk::dictation {

// What the walk gathered: texts in visiting order, the elements it counted, and whether it
// stopped at one of its limits.
struct WindowTexts {
  std::vector<std::string> texts;
  uint64_t nodes = 0;
  bool cut = false;
};

// One element refreshed with a cache request of Name, ControlType and IsPassword over the
// element and its children.
struct UiaNode {
  std::unique_ptr<platform::AutomationElement> element;
  ElementClass element_class;
  std::string name;  // empty when it cannot be read
  Elements children;
};

// Refreshes the element and takes at most `most_children` of its cached children (a child
// that cannot be had is skipped); nothing when the refresh fails.
std::optional<UiaNode> read_node(platform::AutomationElement& element, const platform::CacheRequest& request,
                                 uint64_t most_children);

// Walks breadth first from the focused element, then climbs through `ancestors` (nearest
// first), until `budget` counted from `start` is spent or `most_elements` elements or
// `most_bytes` bytes of text are reached. Nothing when its cache request cannot be made.
std::optional<WindowTexts> walk_window_tree(platform::AutomationClient& client,
                                            platform::AutomationElement& focused, const Elements& ancestors,
                                            const Clock& clock, Nanos start, Nanos budget, uint64_t most_elements,
                                            uint64_t most_bytes);

// The whole read with a client of its own (50 ms timeouts): nothing unless a readable text
// field has the focus and the climb from it to the desktop succeeds within the budget.
// Blocks the calling thread.
std::optional<WindowTexts> read_window_texts(const platform::DesktopPorts& ports, Clock& clock, Nanos budget,
                                             uint64_t most_elements, uint64_t most_bytes);

}  // namespace vesk::dictation
