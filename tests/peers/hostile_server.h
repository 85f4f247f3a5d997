// A plain-HTTP server on 127.0.0.1 that answers whatever the test scripts, byte for byte: a
// header value with a line break, an answer far larger than any client should keep (streamed,
// never held), a body in another charset, a redirect elsewhere. It records every request it
// read, so a test can tell what reached it and what did not.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::peers {

class HostileServer {
 public:
  struct Request {
    std::string method, target;
    std::string head;  // the request line and header lines as sent
    std::string body;
  };
  struct Answer {
    std::string head;     // status line and header lines, each ended by CR LF, without the empty line
    std::string body;     // sent after the empty line
    uint64_t chunked = 0;  // when not 0: a chunked body of this many bytes follows instead of `body`
  };
  using Script = std::function<Answer(const Request&)>;

  HostileServer();
  ~HostileServer();
  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void script(Script s);
  std::vector<Request> requests() const;

  // "HTTP/1.1 <status>" with Content-Type and Content-Length set for `body`.
  static Answer json_answer(const std::string& status, const std::string& body,
                            const std::string& type = "application/json");

 private:
  void run();
  void serve(boost::asio::ip::tcp::socket& connection);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor listener_{io_};
  std::atomic<bool> stopping_{false};
  uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards script_ and requests_
  Script script_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace vesk::peers
