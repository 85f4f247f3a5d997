#include "platform/system/opener.h"

namespace vesk::platform {
namespace {

// Windows opens addresses through ShellExecuteW; until that is made, every address is refused
// with a text that says so (never the address: a sign-in address carries its state and proof).
class UnmadeOpener final : public Opener {
 public:
  Status open(const std::string&) override {
    return fail("cannot open the address: the system's opener is not made on Windows yet");
  }
};

}  // namespace

std::unique_ptr<Opener> make_system_opener() { return std::make_unique<UnmadeOpener>(); }

}  // namespace vesk::platform
