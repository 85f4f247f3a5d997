/*
 * Serves canned HTTP answers from coroutines on the loop: one accepts connections and starts
 * another for each, which reads requests and answers them until an error, a close or a streamed
 * body ends it. The routes, the recorded targets and the streamed count are shared with the test
 * under one mutex, which is not held across a co_await.
 */
#include "tests/peers/update_feed.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace vesk::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

FakeUpdateFeed::FakeUpdateFeed(uint16_t port) : loop_(nullptr, port) {
  port_ = loop_.port();
  loop_.start(accept_loop());
}

// The loop is declared first and would be destroyed last, after the mutex and the routes its
// coroutines use, so it is stopped before any member goes.
FakeUpdateFeed::~FakeUpdateFeed() { loop_.stop(); }

// Replaces an earlier answer for the same target. A request already looked up keeps the copy it
// took.
void FakeUpdateFeed::route(const std::string& target, Route answer) {
  std::lock_guard<std::mutex> l(mutex_);
  routes_[target] = std::move(answer);
}

std::vector<std::string> FakeUpdateFeed::requests() const {
  std::lock_guard<std::mutex> l(mutex_);
  return requests_;
}

uint64_t FakeUpdateFeed::streamed_bytes() const {
  std::lock_guard<std::mutex> l(mutex_);
  return streamed_;
}

asio::awaitable<void> FakeUpdateFeed::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await loop_.acceptor().async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(loop_.io(), serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> FakeUpdateFeed::serve(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Kept across requests, because a read may take in the start of the next one.
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    http::request<http::string_body> req;
    // One deadline for both the request and its answer, a streamed body included. It is set anew
    // for the next request on the connection.
    stream.expires_after(std::chrono::seconds(60));
    co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    const std::string target(req.target());
    Route route{404, "no such route", {}, 0};
    {
      // The route is copied out so that the lock ends with this block, before the first write.
      std::lock_guard<std::mutex> l(mutex_);
      requests_.push_back(target);
      if (auto it = routes_.find(target); it != routes_.end()) route = it->second;
    }
    if (route.streamed) {
      // The headers promise the whole body; it follows in pieces until the client stops.
      std::string head = "HTTP/1.1 " + std::to_string(route.status) + " OK\r\nContent-Length: " +
                         std::to_string(route.streamed) + "\r\nContent-Type: application/octet-stream\r\n\r\n";
      co_await asio::async_write(stream, asio::buffer(head), asio::redirect_error(asio::use_awaitable, ec));
      const std::string piece(64 * 1024, 'x');
      uint64_t left = route.streamed;
      while (!ec && left) {
        // A body of 100000 bytes goes out as 65536 and then 34464.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        co_await asio::async_write(stream, asio::buffer(piece.data(), n), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        left -= n;
        // Counted once the write completes, so these bytes have left for the socket but the client
        // may not have read them. The lock ends with the iteration, before the next write.
        std::lock_guard<std::mutex> l(mutex_);
        streamed_ += n;
      }
      // A streamed answer ends its connection, even when the whole body went out.
      co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(route.status), req.version()};
    for (auto& [name, value] : route.headers) res.set(name, value);
    // A 204 answer carries no body, so the route's body and the default content type are left out.
    if (route.status != 204) {
      if (res[http::field::content_type].empty()) res.set(http::field::content_type, "application/json");
      res.body() = route.body;
    }
    res.prepare_payload();
    res.keep_alive(req.keep_alive());
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !res.keep_alive()) co_return;
  }
}

}  // namespace vesk::peers
