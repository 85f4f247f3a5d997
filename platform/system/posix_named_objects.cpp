#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/json.h"
#include "common/threads.h"
#include "platform/system/named_objects.h"

namespace vesk::platform {

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A file name from an object name ("Local\io.vesk-one-copy" → "Local-io.vesk-one-copy").
std::string file_safe(const std::string& name) {
  std::string out;
  for (char c : name) out.push_back((c == '\\' || c == '/') ? '-' : c);
  return out;
}

// The scope folder must be this user's alone: it holds the lock and the socket, and whoever
// can write there could stand in for the first copy.
Status own_private_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(sys_error("cannot create " + dir.string()));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail(sys_error("cannot look at " + dir.string()));
  if (!S_ISDIR(st.st_mode)) return fail(dir.string() + " is not a folder");
  if (st.st_uid != ::getuid()) return fail(dir.string() + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail(sys_error("cannot make " + dir.string() + " private"));
  return {};
}

void set_limits(int fd, std::chrono::milliseconds limit) {
  timeval t{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

class LinuxNamedObjects final : public NamedObjects {
 public:
  LinuxNamedObjects(std::filesystem::path scope, std::chrono::milliseconds limit)
      : scope_(std::move(scope)), limit_(limit) {}

  MutexOutcome create_mutex(const std::string& name) override {
    if (!own_private_folder(scope_)) return {};
    auto path = scope_ / (file_safe(name) + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {};
    // One call decides: the copy that takes the lock exclusively is the first and keeps it for
    // its whole life; every other copy finds it taken. The descriptor is never closed (a
    // restart's exec closes it, so the new image takes the lock afresh).
    bool fresh = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    std::lock_guard<std::mutex> l(mutex_);
    lock_files_.push_back(fd);
    if (fresh) holds_lock_ = true;
    return {true, !fresh};
  }

  void release_mutex() override {
    std::lock_guard<std::mutex> l(mutex_);
    for (int fd : lock_files_) ::close(fd);
    lock_files_.clear();
    holds_lock_ = false;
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
    VESK_TRY(own_private_folder(scope_));
    auto addr = address(cls, name);
    if (!addr) return std::move(addr).take_error();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(sys_error("cannot create the single-instance window"));
    auto bind_it = [&] { return ::bind(fd, reinterpret_cast<const sockaddr*>(&addr->first), addr->second) == 0; };
    bool bound = bind_it();
    if (!bound && errno == EADDRINUSE) {
      // A socket is left there. Ours and alive: another copy has the window. Otherwise it is
      // left over from a copy that ended, or not ours: the holder of the lock replaces it.
      int live = connect_to(cls, name);
      if (live >= 0) {
        ::close(live);
        ::close(fd);
        return fail("another copy already has the single-instance window");
      }
      if (holds_lock()) {
        ::unlink(socket_path(cls, name).c_str());
        bound = bind_it();
      } else {
        errno = EADDRINUSE;
      }
    }
    if (!bound || ::chmod(socket_path(cls, name).c_str(), 0600) != 0 || ::listen(fd, 8) != 0) {
      auto e = fail(sys_error("cannot create the single-instance window"));
      ::close(fd);
      return e;
    }
    auto t = spawn_named("vesk-one-copy",
                         [fd, limit = limit_, on_start = std::move(on_start)] { serve(fd, limit, on_start); });
    if (!t) {
      ::close(fd);
      return std::move(t).take_error();
    }
    struct stat made {};
    const std::filesystem::path path = socket_path(cls, name);
    const bool seen = ::lstat(path.c_str(), &made) == 0;
    std::lock_guard<std::mutex> l(window_mutex_);
    windows_.push_back(Served{fd, std::move(*t), path, seen ? made.st_dev : 0, seen ? made.st_ino : 0});
    return {};
  }

  // The socket file goes with the window, so a quit leaves nothing in the folder (which may
  // be the data folder); after a crash the next copy that holds the lock replaces it. A file
  // that is no longer the one this window made is left alone.
  void close_window() override {
    std::vector<Served> windows;
    {
      std::lock_guard<std::mutex> l(window_mutex_);
      windows.swap(windows_);
    }
    for (auto& w : windows) {
      ::shutdown(w.listener, SHUT_RDWR);  // wakes the accept, which then fails and ends the thread
      w.thread.join();
      ::close(w.listener);
      struct stat now {};
      if (w.inode != 0 && ::lstat(w.path.c_str(), &now) == 0 && S_ISSOCK(now.st_mode) && now.st_dev == w.device &&
          now.st_ino == w.inode)
        ::unlink(w.path.c_str());
    }
  }

  ~LinuxNamedObjects() override { close_window(); }

  Status send_start(const std::string& cls, const std::string& name, const SecondCopyStart& start) override {
    int fd = connect_to(cls, name);
    if (fd < 0) return fail(sys_error("cannot reach the first copy"));
    std::string line = json{{"args", start.args}, {"cwd", start.cwd}}.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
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
    // Wait for the first copy to take it, so this copy does not end before it is read; a
    // first copy that stays silent is waited for no longer than the limit.
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
    return {};
  }

  int64_t own_process() const override { return ::getpid(); }

 private:
  std::filesystem::path socket_path(const std::string& cls, const std::string& name) const {
    return scope_ / (file_safe(cls + "-" + name) + ".sock");
  }

  Result<std::pair<sockaddr_un, socklen_t>> address(const std::string& cls, const std::string& name) const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = socket_path(cls, name).string();
    if (path.size() >= sizeof(addr.sun_path)) return fail("the single-instance window's path is too long: " + path);
    std::memcpy(addr.sun_path, path.data(), path.size());
    return std::pair{addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1)};
  }

  bool holds_lock() const {
    std::lock_guard<std::mutex> l(mutex_);
    return holds_lock_;
  }

  // A connection to the window, only when its owner runs as this user.
  int connect_to(const std::string& cls, const std::string& name) const {
    auto addr = address(cls, name);
    if (!addr) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    set_limits(fd, limit_);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->first), addr->second) != 0 || !peer_is_us(fd)) {
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    return fd;
  }

  static void serve(int listener, std::chrono::milliseconds limit, const StartHandler& on_start) {
    for (;;) {
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Only a copy run by this user may hand over a start.
      if (!peer_is_us(fd)) {
        ::close(fd);
        continue;
      }
      // A peer that connects and then says nothing must not hold the window up.
      set_limits(fd, limit);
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
  std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;  // guards holds_lock_ and lock_files_
  bool holds_lock_ = false;
  std::vector<int> lock_files_;
  struct Served {
    int listener;
    NamedThread thread;
    std::filesystem::path path;  // the socket file it listens at
    dev_t device = 0;            // and which file that was when it was made
    ino_t inode = 0;
  };
  std::mutex window_mutex_;  // guards windows_
  std::vector<Served> windows_;
};

}  // namespace

std::unique_ptr<NamedObjects> make_linux_named_objects(std::filesystem::path scope_dir,
                                                       std::chrono::milliseconds limit) {
  return std::make_unique<LinuxNamedObjects>(std::move(scope_dir), limit);
}

std::filesystem::path named_objects_scope(const std::string& identifier,
                                          const std::optional<std::filesystem::path>& data_dir) {
  // Named after the data folder too, so two programs with different data folders do not meet.
  uint64_t hash = 14695981039346656037ull;  // FNV-1a: the same in every build
  for (unsigned char c : identifier + "|" + (data_dir ? data_dir->lexically_normal().string() : ""))
    hash = (hash ^ c) * 1099511627211ull;
  char tag[17];
  std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(hash));
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime && std::filesystem::path(runtime).is_absolute())
    return std::filesystem::path(runtime) / ("vesk-" + std::string(tag));
  // The data folder, when it is one this user can write in: the single-copy rule holds even
  // when it is not, through a folder in the temporary folder.
  std::error_code ec;
  if (data_dir && std::filesystem::is_directory(*data_dir, ec) && ::access(data_dir->c_str(), W_OK | X_OK) == 0)
    return *data_dir;
  return std::filesystem::temp_directory_path() / ("vesk-" + std::to_string(::getuid()) + "-" + tag);
}

std::unique_ptr<NamedObjects> make_system_named_objects(const std::string& identifier,
                                                        const std::optional<std::filesystem::path>& data_dir) {
  return make_linux_named_objects(named_objects_scope(identifier, data_dir));
}

}  // namespace vesk::platform
