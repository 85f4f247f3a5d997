// The machine's device events during one capture, shared with its halves. Nothing in this
// program records device events yet, so the stamp stays 0 and the queue empty; the record is
// carried so the rules that read it have one place to look.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "common/lock.h"

namespace vesk::capture {

struct MachineEvent {
  uint64_t stamp_ms = 0;
  uint32_t code = 0;
  uint8_t kind = 0;
};

struct MachineEvents {
  std::atomic<uint64_t> last_event_ms{0};  // 0: none yet
  Guarded<std::deque<MachineEvent>> recent;
};

}  // namespace vesk::capture
