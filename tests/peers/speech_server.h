// A fake realtime speech-to-text service: a Boost.Beast WebSocket server on 127.0.0.1, over TLS
// with a test certificate or plain. It records the upgrade (target, headers in the order sent)
// and every frame the client sends, and follows a script: text to send (transcripts, the end
// of one, errors, anything), waits for the client's frames or for the test, a close with a
// code and reason, a TCP drop with no close frame, and no more reading. The upgrade can be
// refused with a status or never answered. A client's close is answered at once.
//
// Each service speaks its own dialect (soniox_server.h, elevenlabs_server.h): its path, what
// its upgrade must carry, and how its audio frames are read back.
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

class FakeSpeechServer {
 public:
  enum class Dialect { soniox, elevenlabs };

  struct Frame {
    enum class Kind { text, binary, close };
    Kind kind = Kind::text;
    std::string bytes;  // close: the reason
    uint16_t code = 0;  // close: the code, 0 when none came
    size_t connection = 0;
    // ElevenLabs: a text frame read as an audio chunk, its audio decoded; none when it is not
    // one (the reason in `unreadable`).
    std::optional<std::string> audio;
    bool commit = false;
    std::string unreadable;
    std::chrono::steady_clock::time_point received;  // when the read of it completed
  };

  // A text or binary step of the script, written: on which connection, which step (from 0)
  // and when the write completed.
  struct Sent {
    size_t connection = 0;
    size_t step = 0;
    std::chrono::steady_clock::time_point at;
  };

  struct Upgrade {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    size_t connection = 0;
    // The target's query, form-decoded, in order; `query_readable` false when it does not parse.
    std::vector<std::pair<std::string, std::string>> query;
    bool query_readable = true;
    std::optional<std::string> header(const std::string& name) const;
    std::vector<std::string> query_names() const;
  };

  // One step of the script each upgraded connection follows, in order.
  struct Step {
    enum class Kind { text, binary, await_frames, await_text, await_commit, await_go, delay, close, drop };
    Kind kind = Kind::text;
    std::string bytes;  // text, binary: what to send; await_text: the text; close: the reason
    size_t count = 0;   // await_frames: frames received on this connection, the configuration included
    uint16_t code = 0;  // close
    std::chrono::milliseconds wait{0};  // delay, in real time

    static Step text(std::string t) { return {Kind::text, std::move(t)}; }
    static Step binary(std::string b) { return {Kind::binary, std::move(b)}; }
    static Step await_frames(size_t n) { return {Kind::await_frames, {}, n}; }
    static Step await_text(std::string t) { return {Kind::await_text, std::move(t)}; }
    // ElevenLabs: waits for a chunk whose `commit` is true.
    static Step await_commit() { return {Kind::await_commit}; }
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
  explicit FakeSpeechServer(Dialect dialect, const TestCertificate* certificate = nullptr);
  ~FakeSpeechServer();
  FakeSpeechServer(const FakeSpeechServer&) = delete;
  FakeSpeechServer& operator=(const FakeSpeechServer&) = delete;

  uint16_t port() const { return port_; }
  // "ws://127.0.0.1:{port}" and the service's path, or wss.
  std::string url() const;

  void script(std::vector<Step> steps);
  // refuse: `status` and `reason` as the answer's status line, the reason as the body too.
  void set_upgrade(UpgradeAnswer answer, unsigned status = 401, std::string reason = "Unauthorized");
  // Reads this many frames, then no more (the client's further data waits in the buffers).
  void stop_reading_after(size_t frames);
  void go();
  // ElevenLabs: an upgrade whose `token` is another is refused 401 (by default any non-empty
  // token is taken).
  void expect_token(std::string token);

  size_t connections() const;
  // Bytes the client sent that wait unread in connection `number`'s socket (from 1).
  size_t unread_bytes(size_t number) const;
  std::vector<Upgrade> upgrades() const;
  std::vector<Frame> frames() const;
  std::vector<Sent> sent() const;
  // Waits up to `limit` for `done` over what was recorded.
  bool wait_until(const std::function<bool(const std::vector<Upgrade>&, const std::vector<Frame>&)>& done,
                  std::chrono::milliseconds limit = std::chrono::minutes(1)) const;
  bool wait_for_frames(size_t n, std::chrono::milliseconds limit = std::chrono::minutes(1)) const;

 private:
  boost::asio::awaitable<void> accept_loop();
  template <class Ws>
  boost::asio::awaitable<void> serve(std::shared_ptr<Ws> ws, size_t number);
  template <class Ws>
  boost::asio::awaitable<void> read_frames(std::shared_ptr<Ws> ws, size_t number, std::optional<size_t> limit);

  Dialect dialect_;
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
  std::optional<std::string> token_;
  size_t gates_ = 0;
  size_t connections_ = 0;
  std::vector<boost::asio::ip::tcp::socket::native_handle_type> sockets_;  // of each connection, for unread_bytes
  std::vector<Upgrade> upgrades_;
  std::vector<Frame> frames_;
  std::vector<Sent> sent_;
};

}  // namespace vesk::peers
