// Watching a field after a paste for the user's corrections: the field is read 1.5 s after the
// paste to find where the dictation landed, then re-read every 3 s, up to 15 times, while the
// focus stays there and no newer dictation has been delivered. The last comparison's verdict is
// what the pages are told.
//
// The field's texts stay in this module: nothing read from another program is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/automation/ports.h"
#include "src/dictation/correction.h"
#include "src/dictation/focus.h"

namespace vesk::dictation {

// One count for the whole process, bumped by every delivery as its first act; a watch whose
// delivery's number is no longer the count knows a newer dictation has started.
inline std::atomic<uint64_t> delivery_generation{0};

// The payload of "vesk://dictation-learned".
struct LearnResult {
  std::string id;
  std::string outcome;  // "next", "moved", "unreadable", "too-long", "not-found", "unchanged",
                        // "learned", "not-a-word" or "rewritten"
  std::vector<LearnedPair> pairs;
  uint32_t reads = 0;        // re-reads that gave the field's text while the focus held
  uint64_t answer_ms = 1500;  // the watch's sleep when the reported verdict's text was read
  bool operator==(const LearnResult&) const = default;
};
ordered_json learn_result_json(const LearnResult& r);

// The focused field's whole text and the caret's offset from its start in UTF-16 units.
struct FieldText {
  std::string text;
  size_t caret_units = 0;
};
// Reads the focused field with a client of its own; nothing when it cannot be read. Every
// object it obtained is given back, and COM is left as it was entered.
std::optional<FieldText> read_focused_text(const platform::DesktopPorts& ports, Clock& clock);

// Blocks on `clock` for up to 46.5 s plus the reads. `generation` is the number the delivery
// took; `target` is where it pasted, used on the thread that probed it.
LearnResult watch_correction(const platform::DesktopPorts& ports, Clock& clock, const std::string& id,
                             const std::string& pasted, uint64_t generation, const FocusTarget& target);

}  // namespace vesk::dictation
