// The start benchmark's peer: binds the drive socket VESK_DRIVE names, answers the first
// invoke line it reads as the program would ({"id": …, "ok": true, "value": null}) and ends
// when the other side closes. Built twice: bare, and linked with the program's libraries.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  const char* path = std::getenv("VESK_DRIVE");
  if (!path || !*path) return 2;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 1) != 0)
    return 2;
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) return 2;
  std::string inbox;
  char buf[4096];
  while (inbox.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return 2;
    inbox.append(buf, size_t(n));
  }
  // The id is a whole number in the benchmark's line.
  const auto at = inbox.find("\"id\":");
  const std::string id = at == std::string::npos ? "null" : std::to_string(std::strtoull(inbox.c_str() + at + 5, nullptr, 10));
  const std::string answer = "{\"id\":" + id + ",\"ok\":true,\"value\":null}\n";
  if (::write(fd, answer.data(), answer.size()) != ssize_t(answer.size())) return 2;
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::unlink(path);
  return 0;
}
