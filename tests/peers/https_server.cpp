/*
 * Serves one request per TLS connection, on the thread of loop_. accept_loop spawns a serve
 * coroutine for each socket; serve copies the behaviour the test set, reads and records the
 * request, then answers, stalls or closes. Test threads and the server thread share the fields
 * under mutex_, and changed_ wakes wait_for_requests once a request is recorded. A behaviour must
 * be set before the connection it is meant for.
 */
#include "tests/peers/https_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vesk::peers {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kPromisedBody = 10'000'000;

}  // namespace

// The loop starts last, when the mutex and the lists exist, because its thread may use them at
// once.
FakeHttpsServer::FakeHttpsServer(const TestCertificate& certificate) : loop_(&certificate), port_(loop_.port()) {
  loop_.start(accept_loop());
}

asio::awaitable<void> FakeHttpsServer::serve(tcp::socket socket) {
  Behaviour behaviour;
  unsigned status;
  {
    // The lock ends before the first co_await, and a later set_behaviour does not alter a
    // connection past this point.
    std::lock_guard<std::mutex> l(mutex_);
    behaviour = behaviour_;
    status = status_;
  }
  if (behaviour == Behaviour::close_after_accept) {
    boost::system::error_code ec;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    co_return;
  }
  asio::ssl::stream<tcp::socket> stream(std::move(socket), *loop_.tls());
  boost::system::error_code ec;
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
  // A failed handshake counts in connections() but leaves no request.
  if (ec) co_return;
  boost::beast::flat_buffer buffer;
  http::request<http::string_body> req;
  co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  Request seen;
  seen.method = std::string(req.method_string());
  seen.target = std::string(req.target());
  // Beast gives the version as one number: 11 becomes "HTTP/1.1" by 11 / 10 and 11 % 10.
  seen.version = "HTTP/" + std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10);
  for (const auto& field : req) seen.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  seen.body_bytes = req.body().size();
  // Recorded before the answer goes out, so a client holding its answer finds the request in
  // requests().
  recorded(std::move(seen));

  if (behaviour == Behaviour::never_answer) {
    // Returning here would destroy the stream and close the connection; the suspended coroutine
    // keeps it open.
    co_await wait_until_stopped();
    co_return;
  }
  http::response<http::empty_body> res(static_cast<http::status>(status), 11);
  res.set(http::field::server, "fake");
  if (behaviour == Behaviour::headers_then_stall) {
    res.content_length(kPromisedBody);
    // The serializer lets the header go out alone, with a length that no body follows.
    http::response_serializer<http::empty_body> head(res);
    co_await http::async_write_header(stream, head, asio::redirect_error(asio::use_awaitable, ec));
    co_await wait_until_stopped();
    co_return;
  }
  res.content_length(0);
  res.keep_alive(false);
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> FakeHttpsServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await loop_.acceptor().async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    connected();
    auto served = serve(std::move(socket));
    asio::co_spawn(loop_.io(), std::move(served), asio::detached);
  }
}

// The connections still open reach this object's state, so they end before it does.
FakeHttpsServer::~FakeHttpsServer() { loop_.stop(); }

void FakeHttpsServer::set_behaviour(Behaviour b, unsigned status) {
  std::lock_guard<std::mutex> l(mutex_);
  behaviour_ = b;
  status_ = status;
}

void FakeHttpsServer::recorded(Request r) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    requests_.push_back(std::move(r));
  }
  changed_.notify_all();
}

void FakeHttpsServer::connected() {
  std::lock_guard<std::mutex> l(mutex_);
  ++connections_;
}

std::vector<FakeHttpsServer::Request> FakeHttpsServer::requests() const {
  std::lock_guard<std::mutex> l(mutex_);
  return requests_;
}

size_t FakeHttpsServer::connections() const {
  std::lock_guard<std::mutex> l(mutex_);
  return connections_;
}

bool FakeHttpsServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(mutex_);
  // The condition is tested before waiting too, so requests recorded before the call count.
  return changed_.wait_for(l, limit, [&] { return requests_.size() >= count; });
}

uint16_t closed_port() {
  asio::io_context io;
  // Port 0 lets the system choose; the acceptor closes on return, after its number was read.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace vesk::peers
