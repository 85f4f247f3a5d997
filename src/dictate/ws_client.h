// The WebSocket client of the transcription stream: Boost.Beast over TCP, with OpenSSL for
// wss, on the run time. One connection's operations all run on one strand, and the task that
// owns it bounds every step through its ClockAlarm; a step that runs out of time is left behind
// and ended by `drop`.
//
// Beast allows one read and one write in flight. The connection keeps a read outstanding for
// its whole life and holds what it reads, so a service's error text or close frame sent while
// a write is stuck is there when the write fails. A close frame is held the moment it is read,
// before Beast's answer to it (which waits for the stuck write).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "common/clock_alarm.h"
#include "common/result.h"
#include "common/runtime.h"

namespace vesk::dictate {

// Where to dial, from a ws:// or wss:// address.
struct WsAddress {
  bool tls = true;
  std::string host;    // without brackets for IPv6
  std::string port;    // 443 or 80 when the address names none
  std::string target;  // path and query, "/" at least
};

// Parses the address with Boost.URL. A failure is the parser's text, or names a scheme that is
// neither; ws:// is refused unless the host is this machine, since the opening request carries
// the credential in the clear.
Result<WsAddress> parse_ws_address(const std::string& url);

struct WsRequest {
  WsAddress address;
  std::vector<std::pair<std::string, std::string>> headers;  // beside the upgrade's own, in order
};

struct WsSettings {
  std::string extra_anchor_pem;  // trusted beside the system's roots (a test's certificate)
};

// One thing the read half produced.
struct WsEvent {
  enum class Kind { text, binary, close, ended, error };
  Kind kind = Kind::text;
  std::string data;               // text, binary: the payload; close: the reason; error: the description
  std::optional<uint16_t> code;   // close: the code, none for a close frame that carried none
};

class WsConnection {
 public:
  virtual ~WsConnection() = default;

  // Held events in the order read; the owner takes them from the front.
  std::deque<WsEvent>& held() { return held_; }
  // True once the read half produced `ended` or `error`: nothing more comes.
  bool read_over() const { return read_over_; }

  // Starts sending one frame; the payload is kept until the write ends, even when the owner
  // stopped waiting for it.
  virtual void start_write(bool text, std::shared_ptr<const std::vector<uint8_t>> payload) = 0;
  bool write_in_flight() const { return write_in_flight_; }
  // The last write's outcome once it ended: empty for done, else the description.
  const std::optional<std::string>& write_result() const { return write_result_; }
  // Starts the closing handshake (a close frame, normal code); `close_over` once it ended.
  virtual void start_close() = 0;
  bool close_over() const { return close_over_; }

  // Closes the socket with no handshake; every operation still running ends.
  virtual void drop() = 0;

  // True when a small frame leaves at once instead of waiting behind the last one's
  // acknowledgement (Nagle's algorithm off on the socket).
  virtual bool sends_at_once() const = 0;

  ClockAlarm& alarm() { return alarm_; }

 protected:
  explicit WsConnection(asio::any_io_executor strand, const Clock& clock) : alarm_(std::move(strand), clock) {}
  void hold(WsEvent e) {
    if (e.kind == WsEvent::Kind::ended || e.kind == WsEvent::Kind::error) read_over_ = true;
    held_.push_back(std::move(e));
    alarm_.wake();
  }

  ClockAlarm alarm_;
  std::deque<WsEvent> held_;
  bool read_over_ = false;
  bool write_in_flight_ = false;
  std::optional<std::string> write_result_;
  bool close_over_ = false;
};

// The outcome of opening: a connection whose read half runs, or the failure's description.
// `timed_out` says the deadline ran out first (the description is then empty).
struct WsOpened {
  std::shared_ptr<WsConnection> connection;
  std::string failure;
  bool timed_out = false;
};

// TCP, TLS for wss (the chain and the host name checked against the system's trust and the
// extra anchor; SNI for names) and the upgrade, all on `strand`, until `deadline` on `clock`.
// An upgrade answered with another status than 101 is described with that status.
Task<WsOpened> open_websocket(asio::any_io_executor strand, const Clock& clock, const WsRequest& request,
                              const WsSettings& settings, Nanos deadline);

}  // namespace vesk::dictate
