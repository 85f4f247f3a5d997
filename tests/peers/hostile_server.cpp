/*
 * Runs a small HTTP server on a loopback port, on a thread of its own, and answers requests as a
 * replaceable script says. The constructor binds and starts the thread, whose loop accepts one
 * connection at a time and serves it before taking the next. Serving reads a request, records it,
 * asks the script for an answer and sends that whole or as a chunked stream. A mutex guards the
 * script and the recorded requests, which callers touch from other threads.
 */
#include "tests/peers/hostile_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include "tests/peers/read_bound.h"

#include <cstdio>
#include <cstdlib>

namespace vesk::peers {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

bool send_all(tcp::socket& connection, const char* data, size_t size) {
  boost::system::error_code ec;
  asio::write(connection, asio::buffer(data, size), ec);
  return !ec;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

HostileServer::HostileServer() {
  boost::system::error_code ec;
  const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
  // The comma lets the condition test the `ec` that `open` has just set, so a failed open skips
  // both bind and listen and its error is the one printed.
  if (listener_.open(loopback.protocol(), ec), !ec) listener_.bind(loopback, ec);
  if (!ec) listener_.listen(16, ec);
  if (ec) {
    std::fprintf(stderr, "hostile server: %s\n", ec.message().c_str());
    std::abort();
  }
  // Binding to port 0 lets the system pick a free port, so the number can be read back only now.
  // The destructor needs it to connect.
  port_ = listener_.local_endpoint().port();
  script_ = [](const Request&) { return json_answer("404 Not Found", "{}"); };
  // Started last, so the loop finds the listener, port and default script in place.
  thread_ = std::thread([this] { run(); });
}

HostileServer::~HostileServer() {
  // A connection of its own wakes the accept that waits, on every system.
  stopping_.store(true, std::memory_order_seq_cst);
  tcp::socket wake(io_);
  boost::system::error_code ec;
  wake.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_), ec);
  thread_.join();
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
  // The head stops short of the blank line, because `serve` may still add a header before closing
  // it.
  return Answer{"HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n",
                body, 0};
}

void HostileServer::run() {
  for (;;) {
    tcp::socket connection(io_);
    boost::system::error_code ec;
    listener_.accept(connection, ec);
    // Tested before `ec`, so the destructor's wake-up connection ends the loop instead of being
    // served.
    if (stopping_.load(std::memory_order_seq_cst)) return;
    if (ec == asio::error::connection_aborted || ec == asio::error::interrupted) continue;
    if (ec) return;
    serve(connection);
  }
}

// One request a connection, answered and closed.
void HostileServer::serve(tcp::socket& connection) {
  bound_reads(connection);
  std::string got;
  char buffer[65536];
  size_t end = std::string::npos;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    const long n = receive_bounded(connection, buffer, sizeof buffer);
    if (n <= 0) return;
    got.append(buffer, static_cast<size_t>(n));
  }
  Request request;
  request.head = got.substr(0, end);
  const size_t space = request.head.find(' ');
  request.method = request.head.substr(0, space);
  // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, so this takes 10 - 4 - 1 = 5 characters
  // from 5: "/v1/x".
  request.target = request.head.substr(space + 1, request.head.find(' ', space + 1) - space - 1);
  size_t length = 0;
  const std::string head = lower(request.head);
  if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
    length = std::strtoull(head.c_str() + at + 17, nullptr, 10);
  // Bytes read past the blank line already belong to the body.
  request.body = got.substr(end + 4);
  while (request.body.size() < length) {
    const long n = receive_bounded(connection, buffer, sizeof buffer);
    // A body cut short is still recorded and answered.
    if (n <= 0) break;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  Script script;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    script = script_;
  }
  // Called on a copy with the lock released, so a script may itself call `requests()` or
  // `script()` without deadlock.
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
  // Whole pieces only, so the total rounds up: a `chunked` of 100000 sends two pieces, 131072
  // bytes.
  for (uint64_t sent = 0; sent < answer.chunked; sent += piece.size()) {
    if (!send_all(connection, size_line, std::char_traits<char>::length(size_line)) ||
        !send_all(connection, piece.data(), piece.size()) || !send_all(connection, "\r\n", 2))
      return;
  }
  send_all(connection, "0\r\n\r\n", 5);
}

}  // namespace vesk::peers
