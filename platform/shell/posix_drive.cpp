#include "platform/shell/drive.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/diag.h"
#include "common/threads.h"
#include "platform/shell/transport.h"
#include "platform/system/named_objects.h"

namespace vesk::shell {
namespace {

std::string sys_text() { return std::strerror(errno); }

// One connected tool. Answers are written from whichever thread ends the command; the reader
// closes the descriptor under the same lock, so no answer is written to a closed (or reused) one.
struct Connection {
  std::mutex mutex;
  int fd = -1;
  std::string inbox;  // bytes of a line not yet ended

  void send_line(const std::string& text) {
    std::lock_guard<std::mutex> l(mutex);
    if (fd < 0) return;
    std::string line = text + "\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the tool went away or stopped reading: its answer is dropped
      done += size_t(n);
    }
  }
  void close_fd() {
    std::lock_guard<std::mutex> l(mutex);
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// A line longer than the transport's largest message, and a little more for its framing, is
// no message: the connection is closed.
constexpr size_t kLineLimit = kMessageBytes + 4096;

}  // namespace

struct DriveSocket::Shared {
  App* app = nullptr;
  std::string window;
  std::filesystem::path path;
  int listener = -1;
  int wake[2] = {-1, -1};
  dev_t device = 0;
  ino_t inode = 0;
  NamedThread thread;
  std::vector<std::shared_ptr<Connection>> connections;  // the thread's own

  void deliver(const std::shared_ptr<Connection>& c, std::string line) {
    App& a = *app;
    std::string label = window;
    a.run_on_main([&a, label, line = std::move(line), c] {
      receive_page_message(a, label, line, [c](std::string answer) { c->send_line(answer); });
    });
  }

  // Reads what the connection has; false when it is to be closed.
  bool read_from(const std::shared_ptr<Connection>& c) {
    char buf[65536];
    const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    c->inbox.append(buf, size_t(n));
    for (size_t end; (end = c->inbox.find('\n')) != std::string::npos;) {
      std::string line = c->inbox.substr(0, end);
      c->inbox.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) deliver(c, std::move(line));
    }
    if (c->inbox.size() > kLineLimit) {
      diag_line("vesk: a drive message is longer than any page message; its connection is closed");
      return false;
    }
    return true;
  }

  void accept_one() {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!platform::peer_is_us(fd)) {
      ::close(fd);
      return;
    }
    // A tool that stops reading holds an answer back for a while, never for good.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    connections.push_back(std::move(c));
  }

  void loop() {
    for (;;) {
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (auto& c : connections) fds.push_back({c->fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      // The connections polled, one for one with fds[2…]; a new one joins after them.
      std::vector<std::shared_ptr<Connection>> kept;
      for (size_t i = 0; i < connections.size(); ++i) {
        auto& c = connections[i];
        const short got = fds[i + 2].revents;
        if (got == 0 || ((got & POLLIN) && read_from(c))) {
          kept.push_back(c);
          continue;
        }
        c->close_fd();
      }
      connections = std::move(kept);
      if (fds[1].revents & POLLIN) accept_one();
    }
  }
};

Result<std::unique_ptr<DriveSocket>> DriveSocket::open(App& app, const std::filesystem::path& path,
                                                       std::string window) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty()) return fail("no path is given");
  if (path.native().size() >= sizeof addr.sun_path) return fail("the path is too long for a socket");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  // The folder must be one that only this user can enter.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail("its folder: " + sys_text());
  if (!S_ISDIR(st.st_mode)) return fail("its folder is not a folder");
  if (st.st_uid != ::getuid()) return fail("its folder belongs to another user");
  if ((st.st_mode & 077) != 0) return fail("its folder is open to other users");
  if (::lstat(path.c_str(), &st) == 0) return fail("something is there already");

  auto shared = std::make_shared<Shared>();
  shared->app = &app;
  shared->window = std::move(window);
  shared->path = path;
  auto close_all = [&] {
    for (int fd : {shared->listener, shared->wake[0], shared->wake[1]})
      if (fd >= 0) ::close(fd);
  };
  shared->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (shared->listener < 0) return fail(sys_text());
  if (::bind(shared->listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::string why = errno == EADDRINUSE ? "something is there already" : sys_text();
    close_all();
    return fail(why);
  }
  auto undo = [&](std::string why) {
    ::unlink(path.c_str());
    close_all();
    return fail(std::move(why));
  };
  if (::chmod(path.c_str(), 0600) != 0) return undo(sys_text());
  if (::lstat(path.c_str(), &st) != 0) return undo(sys_text());
  shared->device = st.st_dev;
  shared->inode = st.st_ino;
  if (::listen(shared->listener, 8) != 0) return undo(sys_text());
  if (::pipe2(shared->wake, O_CLOEXEC) != 0) return undo(sys_text());
  auto t = spawn_named("vesk-drive", [s = shared.get()] { s->loop(); });
  if (!t) return undo(t.error());
  shared->thread = std::move(*t);
  std::unique_ptr<DriveSocket> out(new DriveSocket());
  out->shared_ = std::move(shared);
  return out;
}

DriveSocket::~DriveSocket() { stop(); }

void DriveSocket::stop() {
  if (!shared_ || !shared_->thread.joinable()) return;
  const char byte = 0;
  ssize_t ignored = ::write(shared_->wake[1], &byte, 1);
  (void)ignored;
  shared_->thread.join();
  for (auto& c : shared_->connections) c->close_fd();
  shared_->connections.clear();
  // Only our own socket file goes; whatever took its place since stays.
  struct stat st {};
  if (::lstat(shared_->path.c_str(), &st) == 0 && st.st_dev == shared_->device && st.st_ino == shared_->inode)
    ::unlink(shared_->path.c_str());
  for (int fd : {shared_->listener, shared_->wake[0], shared_->wake[1]}) ::close(fd);
  shared_->listener = shared_->wake[0] = shared_->wake[1] = -1;
}

}  // namespace vesk::shell
