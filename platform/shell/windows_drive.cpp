#include "platform/shell/drive.h"

namespace vesk::shell {

// On Windows the drive channel is a named pipe that only this user may open; until it is made,
// the variable is refused rather than quietly ignored, so a tool does not wait for nothing.
struct DriveSocket::Shared {};

Result<std::unique_ptr<DriveSocket>> DriveSocket::open(App&, const std::filesystem::path&, std::string) {
  return fail("the drive's named pipe is not made on Windows yet");
}

DriveSocket::~DriveSocket() = default;

void DriveSocket::stop() {}

}  // namespace vesk::shell
