/*
 * Serves a Unix-domain socket on which local tools drive the App, with one thread for all of them.
 * open() checks the folder, binds the file and starts the thread; Shared::loop then polls the wake
 * pipe, the listener and the connections, and passes what it reads to DriveConnection::take.
 * Answers go back through a SocketChannel on the same descriptor. The connection list belongs to
 * the thread until stop() wakes and joins it. The App is kept by pointer, so it must outlive the
 * thread.
 */
#include "platform/shell/drive.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/threads.h"
#include "platform/shell/drive_lines.h"
#include "platform/system/named_objects.h"

namespace vesk::shell {
namespace {

std::string sys_text() { return std::strerror(errno); }

// A connected tool's socket. A tool that stops reading holds an answer back for a while
// (the send limit set at the accept), never for good.
class SocketChannel final : public DriveChannel {
 public:
  explicit SocketChannel(int fd) : fd_(fd) {}
  ~SocketChannel() override { close(); }
  bool write(std::string_view bytes) override {
    size_t done = 0;
    while (done < bytes.size()) {
      // The kernel may take only part, so the rest is sent from done on. MSG_NOSIGNAL turns a
      // vanished reader into an error here instead of a SIGPIPE that would end the process.
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    // Marks it closed, so that the destructor after an explicit close cannot close a number the
    // system has handed out again.
    fd_ = -1;
  }

 private:
  int fd_;
};

// A polled connection: the descriptor the reader waits on, and the lines it carries.
struct Polled {
  // Borrowed from the SocketChannel inside the connection, which closes it.
  int fd;
  std::shared_ptr<DriveConnection> connection;
};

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
  std::vector<Polled> connections;  // the thread's own

  // Reads what the connection has; false when it is to be closed.
  static bool read_from(const Polled& c) {
    char buf[65536];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) return false;
    // One read per poll: more than 65536 waiting bytes make the next poll return at once, and a
    // piece may end in the middle of a line.
    return c.connection->take(std::string_view(buf, size_t(n)));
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
    connections.push_back({fd, std::make_shared<DriveConnection>(*app, window, std::make_unique<SocketChannel>(fd))});
  }

  void loop() {
    for (;;) {
      std::vector<pollfd> fds{{wake[0], POLLIN, 0}, {listener, POLLIN, 0}};
      for (const Polled& c : connections) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents) return;
      // The connections polled, one for one with fds[2…]; a new one joins after them.
      std::vector<Polled> kept;
      for (size_t i = 0; i < connections.size(); ++i) {
        const Polled& c = connections[i];
        const short got = fds[i + 2].revents;
        // A hang-up or error without POLLIN drops the connection unread; with POLLIN what is still
        // waiting is read first, and a later recv of 0 ends it.
        if (got == 0 || ((got & POLLIN) && read_from(c))) {
          kept.push_back(c);
          continue;
        }
        c.connection->close();
      }
      connections = std::move(kept);
      // Only now: accepting before the loop above would leave connections longer than fds, and i +
      // 2 would run past its end.
      if (fds[1].revents & POLLIN) accept_one();
    }
  }
};

Result<std::unique_ptr<DriveSocket>> DriveSocket::open(App& app, const std::filesystem::path& path,
                                                       std::string window) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty()) return fail("no path is given");
  // Equal is too long as well, since the closing zero needs a byte: with the 108 bytes of Linux,
  // 107 is the longest path.
  if (path.native().size() >= sizeof addr.sun_path) return fail("the path is too long for a socket");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  // The folder must be one that only this user can enter.
  const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail("its folder: " + sys_text());
  if (!S_ISDIR(st.st_mode)) return fail("its folder is not a folder");
  if (st.st_uid != ::getuid()) return fail("its folder belongs to another user");
  // Any group or other bit refuses: 0700 & 077 is 0, while 0750 & 077 leaves 050.
  if ((st.st_mode & 077) != 0) return fail("its folder is open to other users");
  // lstat, so that a dangling link counts as something there too.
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
  // For failures after the bind only: before it, a file at the path would not be ours to remove.
  // The callers' sys_text() is evaluated before the unlink can touch errno.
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
  // The bare pointer holds because stop() joins the thread before shared_ is let go.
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
  for (const Polled& c : shared_->connections) c.connection->close();
  shared_->connections.clear();
  // Only our own socket file goes; whatever took its place since stays.
  struct stat st {};
  if (::lstat(shared_->path.c_str(), &st) == 0 && st.st_dev == shared_->device && st.st_ino == shared_->inode)
    ::unlink(shared_->path.c_str());
  for (int fd : {shared_->listener, shared_->wake[0], shared_->wake[1]}) ::close(fd);
  shared_->listener = shared_->wake[0] = shared_->wake[1] = -1;
}

const char* const kDriveKind = "socket";

}  // namespace vesk::shell
