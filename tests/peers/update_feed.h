// A fake update feed on 127.0.0.1 (plain HTTP, which test builds allow for loopback): each
// route answers what the test put there (a status, a body, extra headers), or streams a body
// of a given size, and every request's target is recorded. Unknown routes answer 404.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/peers/loopback_server.h"

namespace vesk::peers {

class FakeUpdateFeed {
 public:
  struct Route {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    uint64_t streamed = 0;  // when not 0: a body of this many bytes, sent piece by piece
  };

  // On `port`, 0 for one the system picks.
  explicit FakeUpdateFeed(uint16_t port = 0);
  ~FakeUpdateFeed();
  FakeUpdateFeed(const FakeUpdateFeed&) = delete;
  FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void route(const std::string& target, Route answer);
  // The targets asked for, in order.
  std::vector<std::string> requests() const;
  // Bytes of streamed bodies sent so far.
  uint64_t streamed_bytes() const;

 private:
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

  LoopbackServer loop_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  uint64_t streamed_ = 0;
};

}  // namespace vesk::peers
