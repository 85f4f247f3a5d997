#include "platform/clipboard/sim_clipboard.h"
#include "platform/clipboard/system_clipboard.h"

namespace vesk::platform {

// This host has no clipboard shared with other programs: a simulation stands for it.
std::shared_ptr<Clipboard> make_system_clipboard(Clock& clock) { return std::make_shared<SimClipboard>(clock); }

}  // namespace vesk::platform
