// A small HTTPS server on 127.0.0.1 that records every request it reads and can be told to
// fail the ways a real server fails: answer any status, accept and never answer, close right
// after accepting, or send its headers and then nothing of the promised body.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/peers/loopback_server.h"
#include "tests/peers/test_certificate.h"

namespace vesk::peers {

class FakeHttpsServer {
 public:
  enum class Behaviour {
    answer,              // the set status, an empty body, then close
    never_answer,        // read the request and wait, connection open
    close_after_accept,  // close before the TLS handshake
    headers_then_stall,  // the set status with a large Content-Length, then nothing more
  };

  struct Request {
    std::string method, target, version;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    size_t body_bytes = 0;
  };

  explicit FakeHttpsServer(const TestCertificate& certificate);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  void set_behaviour(Behaviour b, unsigned status = 200);
  std::vector<Request> requests() const;
  size_t connections() const;
  // Waits until at least `count` requests were read, at most `limit`; answers whether they were.
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit) const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);
  void recorded(Request r);
  void connected();

  LoopbackServer loop_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  Behaviour behaviour_ = Behaviour::answer;
  unsigned status_ = 200;
  std::vector<Request> requests_;
  size_t connections_ = 0;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
uint16_t closed_port();

}  // namespace vesk::peers
