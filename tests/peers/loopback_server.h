// What every fake server here shares: an io context on a thread of its own, a listener on
// 127.0.0.1 at a port the system picks, and, for HTTPS, the TLS context of a test certificate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "tests/peers/test_certificate.h"

namespace vesk::peers {

class LoopbackServer {
 public:
  // Listens at once, on `port` (0: one the system picks); `certificate` null means plain TCP
  // and no TLS context.
  explicit LoopbackServer(const TestCertificate* certificate, uint16_t port = 0);
  ~LoopbackServer();  // stop()
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  boost::asio::io_context& io() { return *io_; }
  boost::asio::ip::tcp::acceptor& acceptor() { return *acceptor_; }
  boost::asio::ssl::context* tls() { return tls_.get(); }

  // Runs `accept_loop` on the server's own thread until stop().
  void start(boost::asio::awaitable<void> accept_loop);
  // Stops the io context, joins its thread and destroys every connection still open, so the
  // owner's state may go next. Safe to call twice.
  void stop();

 private:
  // The TLS context outlives the io context, whose end destroys the connections still open.
  std::unique_ptr<boost::asio::ssl::context> tls_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Waits `limit`, or less when the io context ends first.
boost::asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit);
// Waits until the io context ends: the server's life bounds the wait.
boost::asio::awaitable<void> wait_until_stopped();

}  // namespace vesk::peers
