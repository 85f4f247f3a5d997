// A fake of Soniox's realtime service: a Boost.Beast WebSocket server on 127.0.0.1, over TLS
// with a test certificate or plain. It records the upgrade (target, headers in the order sent)
// and every frame the client sends, and follows a script: text to send (partial and final
// tokens, "<fin>", errors, anything), waits for the client's frames or for the test, a close
// with a code and reason, a TCP drop with no close frame, and no more reading. The upgrade can
// be refused with a status or never answered. A client's close is answered at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "tests/peers/loopback_server.h"
#include "tests/peers/test_certificate.h"

namespace vesk::peers {

class FakeSoniox {
 public:
  struct Frame {
    enum class Kind { text, binary, close };
    Kind kind = Kind::text;
    std::string bytes;  // close: the reason
    uint16_t code = 0;  // close: the code, 0 when none came
    size_t connection = 0;
  };

  struct Upgrade {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    size_t connection = 0;
    std::optional<std::string> header(const std::string& name) const;
  };

  // One step of the script each upgraded connection follows, in order.
  struct Step {
    enum class Kind { text, binary, await_frames, await_text, await_go, delay, close, drop };
    Kind kind = Kind::text;
    std::string bytes;  // text, binary: what to send; await_text: the text; close: the reason
    size_t count = 0;   // await_frames: frames received on this connection, the configuration included
    uint16_t code = 0;  // close
    std::chrono::milliseconds wait{0};  // delay, in real time

    static Step text(std::string t) { return {Kind::text, std::move(t)}; }
    static Step binary(std::string b) { return {Kind::binary, std::move(b)}; }
    static Step await_frames(size_t n) { return {Kind::await_frames, {}, n}; }
    static Step await_text(std::string t) { return {Kind::await_text, std::move(t)}; }
    // Waits until the test calls go() once more.
    static Step await_go() { return {Kind::await_go}; }
    static Step delay(std::chrono::milliseconds ms) { return {Kind::delay, {}, 0, 0, ms}; }
    // A close frame, written at once even while the client's data waits unread.
    static Step close(uint16_t code, std::string reason) { return {Kind::close, std::move(reason), 0, code}; }
    // A close frame with no code at all.
    static Step close_without_code() { return {Kind::close, {}, 0, 0}; }
    // The TCP connection closed with no close frame.
    static Step drop() { return {Kind::drop}; }
  };

  enum class UpgradeAnswer { accept, refuse, never };

  // `certificate` null: plain ws.
  explicit FakeSoniox(const TestCertificate* certificate = nullptr);
  ~FakeSoniox();
  FakeSoniox(const FakeSoniox&) = delete;
  FakeSoniox& operator=(const FakeSoniox&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:{port}/transcribe-websocket", or wss.
  std::string url() const;

  void script(std::vector<Step> steps);
  // refuse: `status` and `reason` as the answer's status line, the reason as the body too.
  void set_upgrade(UpgradeAnswer answer, unsigned status = 401, std::string reason = "Unauthorized");
  // Reads this many frames, then no more (the client's further data waits in the buffers).
  void stop_reading_after(size_t frames);
  void go();

  size_t connections() const;
  // Bytes the client sent that wait unread in connection `number`'s socket (from 1).
  size_t unread_bytes(size_t number) const;
  std::vector<Upgrade> upgrades() const;
  std::vector<Frame> frames() const;
  // Waits up to `limit` for `done` over what was recorded.
  bool wait_until(const std::function<bool(const std::vector<Upgrade>&, const std::vector<Frame>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  bool wait_for_frames(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  boost::asio::awaitable<void> accept_loop();
  template <class Ws>
  boost::asio::awaitable<void> serve(std::shared_ptr<Ws> ws, size_t number);
  template <class Ws>
  boost::asio::awaitable<void> read_frames(std::shared_ptr<Ws> ws, size_t number, std::optional<size_t> limit);

  bool tls_ = false;
  LoopbackServer loop_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<Step> script_;
  UpgradeAnswer answer_ = UpgradeAnswer::accept;
  unsigned status_ = 401;
  std::string reason_ = "Unauthorized";
  std::optional<size_t> read_limit_;
  size_t gates_ = 0;
  size_t connections_ = 0;
  std::vector<int> sockets_;  // of each connection, for unread_bytes
  std::vector<Upgrade> upgrades_;
  std::vector<Frame> frames_;
};

}  // namespace vesk::peers
