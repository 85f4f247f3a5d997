// The drive's test rig here: a 0700 folder for the sockets, and a Unix-socket tool.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "tests/platform/drive_rig.h"

namespace vesk::shell::testing {

DrivePlace::DrivePlace() {
  // mkdtemp overwrites the six X's in place, so it needs a string of its own to write to. The
  // folder it makes has mode 0700. If it fails, root_ stays empty and the destructor removes
  // nothing.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vesk-drive-XXXXXX").string();
  if (::mkdtemp(tmpl.data())) root_ = tmpl;
}

DrivePlace::~DrivePlace() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

std::filesystem::path DrivePlace::address(const std::string& name) const { return root_ / (name + ".sock"); }

namespace {

class SocketClient final : public DriveClient {
 public:
  explicit SocketClient(int fd) : fd_(fd) {}
  ~SocketClient() override { ::close(fd_); }
  bool send(std::string_view text) override {
    // A stream socket may take only part of the text, so `done` tracks what has gone. MSG_NOSIGNAL
    // turns a closed peer into a false answer where SIGPIPE would end the test run.
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // An empty string means nothing came within `ms`, and nullopt that the peer closed or the read
  // failed. Callers looping on the optional therefore go on through silence. One call returns one
  // read, which may be part of a message or several.
  std::optional<std::string> receive(int ms) override {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::string();
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    return std::string(buf, size_t(n));
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<DriveClient> DriveClient::connect(const std::filesystem::path& address) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, address.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketClient>(fd);
}

}  // namespace vesk::shell::testing
