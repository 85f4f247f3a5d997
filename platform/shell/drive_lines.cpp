/*
 * Carries page messages from one connected tool to the main thread and their answers back, in the
 * order the commands end, which need not be the order they were sent.
 */
#include "platform/shell/drive_lines.h"

#include "common/diag.h"

namespace vesk::shell {

bool DriveConnection::take(std::string_view bytes) {
  inbox_.append(bytes);
  for (size_t end; (end = inbox_.find('\n')) != std::string::npos;) {
    std::string line = inbox_.substr(0, end);
    inbox_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    App& app = app_;
    // self keeps the connection alive until the answer comes, even if the reader has let go of it.
    app.run_on_main([&app, window = window_, line = std::move(line), self = shared_from_this()] {
      receive_page_message(app, window, line, [self](std::string answer) { self->send_line(answer); });
    });
  }
  // Tested after the whole lines are taken out, so only an unfinished line counts towards the
  // limit.
  if (inbox_.size() > kDriveLineLimit) {
    diag_line("vesk: a drive message is longer than any page message; its connection is closed");
    return false;
  }
  return true;
}

void DriveConnection::send_line(const std::string& text) {
  std::lock_guard<std::mutex> l(channel_mutex_);
  if (!channel_) return;
  // A tool that went away or stopped reading loses its answer; the reader sees it go.
  (void)channel_->write(text + "\n");
}

void DriveConnection::close() {
  std::lock_guard<std::mutex> l(channel_mutex_);
  if (channel_) channel_->close();
  channel_.reset();
}

}  // namespace vesk::shell
