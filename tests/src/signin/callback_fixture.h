// What the sign-in listener's tests share: a wait started on the run time as a command would
// start it, and a browser played over raw TCP from the test's own thread.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "common/runtime.h"
#include "src/signin/callback_listener.h"
#include "src/signin/hand_off.h"
#include "tests/peers/read_bound.h"

namespace vesk::signin::testing {

using tcp = asio::ip::tcp;

// Long enough for a loaded machine under a sanitizer; a passing test never waits for it.
constexpr auto kLimit = std::chrono::minutes(1);

inline const CallbackPages& sign_in_pages() {
  static const CallbackPages pages = callback_pages("Vesk is finishing signing you in. You can close this tab.",
                                                    "Signing in did not work. Vesk says why \xE2\x80\x94 you can close this tab.");
  return pages;
}

// Any free port, so tests never collide with one another or with a running Vesk.
inline CallbackSettings any_port() {
  CallbackSettings settings;
  settings.ports = {0};
  return settings;
}

// A hand-off waiting for the browser: the port it listens on (0 when binding failed) and
// how its wait ended.
struct Waiting {
  uint16_t port = 0;
  std::future<Result<CallbackReturn>> outcome;

  bool ended() const { return outcome.wait_for(kLimit) == std::future_status::ready; }
};

struct WaitState {
  HandOffTicket ticket;
  CallbackSettings settings;
  std::string timeout_text;
  std::promise<uint16_t> port;
  std::promise<Result<CallbackReturn>> outcome;
};

inline Task<> bind_and_wait(std::shared_ptr<WaitState> s) {
  auto listener = bind_callback_listener(co_await asio::this_coro::executor, s->settings);
  if (!listener) {
    s->port.set_value(0);
    s->outcome.set_value(std::move(listener).take_error());
    co_return;
  }
  s->port.set_value(listener->port());
  auto outcome = co_await await_callback(*listener, sign_in_pages(), s->timeout_text, s->ticket, s->settings);
  s->outcome.set_value(std::move(outcome));
}

// Binds a listener and waits on it on the run time, as a hand-off command does after
// `start_hand_off`; answers once the port is known.
inline Waiting start_waiting(Runtime& rt, HandOffTicket ticket, CallbackSettings settings = any_port(),
                             std::string timeout_text = "signing in timed out \xE2\x80\x94 try again") {
  auto state = std::make_shared<WaitState>();
  state->ticket = ticket;
  state->settings = std::move(settings);
  state->timeout_text = std::move(timeout_text);
  Waiting waiting;
  auto port = state->port.get_future();
  waiting.outcome = state->outcome.get_future();
  auto job = bind_and_wait(state);
  rt.spawn(std::move(job));
  EXPECT_EQ(port.wait_for(kLimit), std::future_status::ready);
  waiting.port = port.get();
  return waiting;
}

// A browser's connection, opened at once; reads give up after the limit.
inline tcp::socket connect_to(asio::io_context& io, uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  peers::bound_reads(socket, std::chrono::duration_cast<std::chrono::seconds>(kLimit));
  return socket;
}

// Everything the server sends until it closes; nullopt when it did not close in time.
inline std::optional<std::string> read_to_close(tcp::socket& socket) {
  // The system's recv: the receive time-out set on the socket ends it, where a blocking read
  // of the library would wait on.
  std::string got;
  for (;;) {
    char buffer[4096];
    bool reset = false;
    const long n = peers::receive_bounded(socket, buffer, sizeof buffer, &reset);
    if (n > 0) {
      got.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || reset) {
      return got;
    } else {
      return std::nullopt;
    }
  }
}

// One request on a new connection, and what came back until the server closed.
inline std::optional<std::string> round_trip(uint16_t port, std::string_view request) {
  asio::io_context io;
  tcp::socket socket = connect_to(io, port);
  asio::write(socket, asio::buffer(request));
  return read_to_close(socket);
}

inline std::string request_for(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html\r\n\r\n";
}

// Whether a listener of the test can take the port (it is free again).
inline bool can_bind(uint16_t port) {
  asio::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(at.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return !ec;
}

}  // namespace vesk::signin::testing
