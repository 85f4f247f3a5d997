// The drive's lines, the same on every system: what one connected tool sends is cut into
// lines, each line goes to the main thread as a message of the window's page, and its answer
// comes back as one line on the same connection. The system's form only moves the bytes.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/shell/shell.h"
#include "platform/shell/transport.h"

namespace vesk::shell {

// A line longer than the transport's largest message, and a little more for its framing, is
// no message: its connection is closed.
inline constexpr size_t kDriveLineLimit = kMessageBytes + 4096;

// How the system writes to one connection and closes it. Both are called under the
// connection's lock, never at once.
class DriveChannel {
 public:
  virtual ~DriveChannel() = default;
  // Writes all of `bytes`; false when the tool went away or stopped reading for too long.
  virtual bool write(std::string_view bytes) = 0;
  virtual void close() = 0;
};

// One connected tool. Answers are written from whichever thread ends the command; the reader
// closes the channel under the same lock, so no answer is written to a closed (or reused)
// handle, and an answer that comes after the close is dropped.
class DriveConnection : public std::enable_shared_from_this<DriveConnection> {
 public:
  DriveConnection(App& app, std::string window, std::unique_ptr<DriveChannel> channel)
      : app_(app), window_(std::move(window)), channel_(std::move(channel)) {}
  DriveConnection(const DriveConnection&) = delete;
  DriveConnection& operator=(const DriveConnection&) = delete;

  // Takes bytes the tool sent (only the reading thread calls this): each whole line is handed
  // to the main thread. False when the connection is to be closed.
  bool take(std::string_view bytes);
  // Sends one answer line, unless the connection is closed.
  void send_line(const std::string& text);
  // Closes the channel; later answers are dropped.
  void close();

 private:
  App& app_;
  const std::string window_;
  std::string inbox_;  // bytes of a line not yet ended; the reading thread's own
  std::mutex channel_mutex_;
  std::unique_ptr<DriveChannel> channel_;  // null once closed
};

}  // namespace vesk::shell
