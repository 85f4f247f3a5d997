#include "platform/system/named_objects.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/json.h"
#include "common/threads.h"

namespace vesk::platform {
namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file name from an object name ("Local\io.vesk-one-copy" → "Local-io.vesk-one-copy").
std::string file_safe(const std::string& name) {
  std::string out;
  for (char c : name) out.push_back((c == '\\' || c == '/') ? '-' : c);
  return out;
}

class LinuxNamedObjects final : public NamedObjects {
 public:
  explicit LinuxNamedObjects(std::filesystem::path scope) : scope_(std::move(scope)) {}

  MutexOutcome create_mutex(const std::string& name) override {
    std::error_code ec;
    std::filesystem::create_directories(scope_, ec);
    auto path = scope_ / (file_safe(name) + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    // Every copy holds the file shared for its whole life; only the one that finds nobody
    // else there gets it exclusively first. The descriptor is never closed.
    bool fresh = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::flock(fd, LOCK_SH);
    return {true, !fresh};
  }

  bool find_window(const std::string& cls, const std::string& name) override {
    int fd = connect_to(cls, name);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  std::optional<int64_t> window_process(const std::string& cls, const std::string& name) override {
    int fd = connect_to(cls, name);
    if (fd < 0) return std::nullopt;
    ucred cred{};
    socklen_t len = sizeof cred;
    std::optional<int64_t> pid;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) pid = cred.pid;
    ::close(fd);
    return pid;
  }

  Status create_window(const std::string& cls, const std::string& name, StartHandler on_start) override {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(sys_error("cannot create the single-instance window"));
    auto [addr, len] = address(cls, name);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
      auto e = fail(sys_error("cannot create the single-instance window"));
      ::close(fd);
      return e;
    }
    auto t = spawn_named("vesk-one-copy", [fd, on_start = std::move(on_start)] { serve(fd, on_start); });
    if (!t) {
      ::close(fd);
      return std::move(t).take_error();
    }
    t->detach();  // the window lives as long as the process
    return {};
  }

  Status send_start(const std::string& cls, const std::string& name, const SecondCopyStart& start) override {
    int fd = connect_to(cls, name);
    if (fd < 0) return fail(sys_error("cannot reach the first copy"));
    std::string line = json{{"args", start.args}, {"cwd", start.cwd}}.dump() + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
      ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        auto e = fail(sys_error("cannot hand the start to the first copy"));
        ::close(fd);
        return e;
      }
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Wait for the first copy to take it, so this copy does not end before it is read.
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
    return {};
  }

  int64_t own_process() const override { return ::getpid(); }

 private:
  std::pair<sockaddr_un, socklen_t> address(const std::string& cls, const std::string& name) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract names vanish with their owner; the scope and the user keep copies of other
    // programs and other users apart.
    std::string key = scope_.string() + "|" + cls + "|" + name + "|" + std::to_string(::getuid());
    std::string abstract = "vesk-" + cls + "-" + std::to_string(std::hash<std::string>{}(key));
    abstract = abstract.substr(0, sizeof(addr.sun_path) - 2);
    std::memcpy(addr.sun_path + 1, abstract.data(), abstract.size());
    return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract.size())};
  }

  int connect_to(const std::string& cls, const std::string& name) const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    auto [addr, len] = address(cls, name);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    return fd;
  }

  static void serve(int listener, const StartHandler& on_start) {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A peer that connects and then says nothing must not hold the window up.
      timeval limit{2, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::string text;
      char buf[4096];
      ssize_t n;
      // A start is small; a peer that sends more than this is not a copy of ours.
      while (text.size() < (1 << 20) && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) text.append(buf, size_t(n));
      ::close(fd);
      if (text.empty()) continue;  // a look (find_window), not a hand-over
      auto parsed = json::parse(text, nullptr, false);
      if (!parsed.is_object()) continue;
      SecondCopyStart start;
      if (auto a = parsed.find("args"); a != parsed.end() && a->is_array())
        for (auto& v : *a)
          if (v.is_string()) start.args.push_back(v.get<std::string>());
      if (auto c = parsed.find("cwd"); c != parsed.end() && c->is_string()) start.cwd = c->get<std::string>();
      on_start(std::move(start));
    }
  }

  std::filesystem::path scope_;
};

}  // namespace

std::unique_ptr<NamedObjects> make_linux_named_objects(std::filesystem::path scope_dir) {
  return std::make_unique<LinuxNamedObjects>(std::move(scope_dir));
}

std::filesystem::path named_objects_scope(const std::filesystem::path& fallback) {
  for (const char* var : {"VESK_DATA_DIR", "XDG_RUNTIME_DIR"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  return fallback;
}

MutexOutcome FakeNamedObjects::create_mutex(const std::string& name) {
  calls.push_back("create_mutex " + name);
  if (mutex_fails) return {};
  return {true, mutex_exists};
}

bool FakeNamedObjects::find_window(const std::string& cls, const std::string& name) {
  calls.push_back("find_window " + cls + " " + name);
  return window_appears_at && clock_.instant() >= *window_appears_at;
}

std::optional<int64_t> FakeNamedObjects::window_process(const std::string& cls, const std::string& name) {
  calls.push_back("window_process " + cls + " " + name);
  if (!window_appears_at || clock_.instant() < *window_appears_at) return std::nullopt;
  return window_owner;
}

Status FakeNamedObjects::create_window(const std::string& cls, const std::string& name, StartHandler on_start) {
  calls.push_back("create_window " + cls + " " + name);
  handler = std::move(on_start);
  if (!window_appears_at) window_appears_at = clock_.instant();
  return {};
}

Status FakeNamedObjects::send_start(const std::string& cls, const std::string& name, const SecondCopyStart& start) {
  calls.push_back("send_start " + cls + " " + name);
  sent.push_back(start);
  return {};
}

}  // namespace vesk::platform
