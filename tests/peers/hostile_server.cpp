#include "tests/peers/hostile_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace vesk::peers {
namespace {

bool send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

HostileServer::HostileServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    std::perror("hostile server");
    std::abort();
  }
  port_ = ntohs(at.sin_port);
  script_ = [](const Request&) { return json_answer("404 Not Found", "{}"); };
  thread_ = std::thread([this] { run(); });
}

HostileServer::~HostileServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

void HostileServer::script(Script s) {
  std::lock_guard lock(mutex_);
  script_ = std::move(s);
}

std::vector<HostileServer::Request> HostileServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

HostileServer::Answer HostileServer::json_answer(const std::string& status, const std::string& body,
                                                 const std::string& type) {
  return Answer{"HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n",
                body, 0};
}

void HostileServer::run() {
  for (;;) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the listener was shut down
    }
    serve(connection);
    ::close(connection);
  }
}

// One request a connection, answered and closed.
void HostileServer::serve(int connection) {
  timeval limit{10, 0};
  ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  char buffer[65536];
  size_t end = std::string::npos;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    got.append(buffer, static_cast<size_t>(n));
  }
  Request request;
  request.head = got.substr(0, end);
  const size_t space = request.head.find(' ');
  request.method = request.head.substr(0, space);
  request.target = request.head.substr(space + 1, request.head.find(' ', space + 1) - space - 1);
  size_t length = 0;
  const std::string head = lower(request.head);
  if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  request.body = got.substr(end + 4);
  while (request.body.size() < length) {
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  Script script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    script = script_;
  }
  const Answer answer = script(request);
  std::string out = answer.head;
  if (answer.chunked) out += "Transfer-Encoding: chunked\r\n";
  out += "\r\n";
  if (!answer.chunked) out += answer.body;
  if (!send_all(connection, out.data(), out.size()) || !answer.chunked) return;
  // Streamed in pieces: the server never holds more than one.
  const std::string piece(65536, 'x');
  char size_line[32];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  for (uint64_t sent = 0; sent < answer.chunked; sent += piece.size()) {
    if (!send_all(connection, size_line, std::char_traits<char>::length(size_line)) ||
        !send_all(connection, piece.data(), piece.size()) || !send_all(connection, "\r\n", 2))
      return;
  }
  send_all(connection, "0\r\n\r\n", 5);
}

}  // namespace vesk::peers
