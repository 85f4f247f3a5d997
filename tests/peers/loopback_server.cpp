/*
 * Owns the io context, its one thread and the listener that the fake servers run on. The
 * constructor binds and listens, start() spawns the owner's accept loop and runs the context, and
 * stop() tears all of it down in a fixed order. The wait helpers suspend a coroutine without
 * holding that thread.
 */
#include "tests/peers/loopback_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::peers {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LoopbackServer::LoopbackServer(const TestCertificate* certificate, uint16_t port)
    : io_(std::make_unique<asio::io_context>()), acceptor_(std::make_unique<tcp::acceptor>(*io_)) {
  if (certificate) {
    tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls_->use_certificate_chain(asio::buffer(certificate->certificate_pem));
    tls_->use_private_key(asio::buffer(certificate->key_pem), asio::ssl::context::pem);
  }
  tcp::endpoint local(asio::ip::make_address("127.0.0.1"), port);
  acceptor_->open(local.protocol());
  acceptor_->set_option(tcp::acceptor::reuse_address(true));
  // A fixed port lies in the system's range for outgoing connections, so another program's
  // connection may hold it for a while; the server waits for it rather than fail the test.
  const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    boost::system::error_code ec;
    acceptor_->bind(local, ec);
    if (!ec) break;
    // Only a busy fixed port is tried again, every 100 ms for about a minute; other errors throw
    // at once.
    if (port == 0 || ec != asio::error::address_in_use || std::chrono::steady_clock::now() > hang)
      throw boost::system::system_error(ec, "bind");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  acceptor_->listen();
  // Read back from the socket, since with port 0 the number is known only after bind.
  port_ = acceptor_->local_endpoint().port();
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start(asio::awaitable<void> accept_loop) {
  asio::co_spawn(*io_, std::move(accept_loop), asio::detached);
  thread_ = std::thread([this] { io_->run(); });
}

void LoopbackServer::stop() {
  // A null io_ marks a stop already done, which makes the destructor's call harmless after an
  // explicit one.
  if (!io_) return;
  io_->stop();
  // Joined before anything is destroyed, so no handler is still running.
  if (thread_.joinable()) thread_.join();
  acceptor_.reset();
  // Destroys the suspended coroutines, and with them their sockets.
  io_.reset();
}

namespace {

asio::awaitable<void> wait_until(asio::steady_timer::time_point end) {
  asio::steady_timer timer(co_await asio::this_coro::executor, end);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

}  // namespace

asio::awaitable<void> wait_for(std::chrono::steady_clock::duration limit) {
  return wait_until(asio::steady_timer::clock_type::now() + limit);
}

// The timer never expires in practice: the coroutine ends by being destroyed with the io context,
// so code after the wait does not run then.
asio::awaitable<void> wait_until_stopped() { return wait_until(asio::steady_timer::time_point::max()); }

}  // namespace vesk::peers
