// The drive socket of the headless program: a Unix-domain socket at a path the caller names,
// on which a tool of this user's (the end-to-end tests) speaks as the main window's page does.
// Each line is one message in the page transport's form ({"kind":"invoke",…}); each answer
// comes back as one line ({"kind":"answer",…}). Events are not sent here.
//
// The socket is this user's alone: it is made 0600 in a folder that only the user can enter,
// a path that exists already is refused rather than replaced, and a peer of another user is
// closed unread.
#pragma once

#include <filesystem>
#include <memory>

#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::shell {

// The variable that names the socket's path.
inline constexpr const char* kDriveVariable = "VESK_DRIVE";
// What the drive is on this system, for the lines that name it: "socket" here, "named pipe" on
// Windows.
extern const char* const kDriveKind;

class DriveSocket {
 public:
  // Listens at `path` for the page messages of window `window`; the "vesk-drive" thread
  // reads them and hands each to the main thread. Fails with the reason the path cannot be used.
  static Result<std::unique_ptr<DriveSocket>> open(App& app, const std::filesystem::path& path,
                                                   std::string window = "main");
  DriveSocket(const DriveSocket&) = delete;
  DriveSocket& operator=(const DriveSocket&) = delete;
  ~DriveSocket();

  // Ends the thread and waits for it, closes every connection and removes the socket file.
  // Answers that arrive later are dropped.
  void stop();

  struct Shared;

 private:
  DriveSocket() = default;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vesk::shell
