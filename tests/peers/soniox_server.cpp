/*
 * Plays a scripted WebSocket peer. accept_loop numbers the connections and spawns serve, which
 * records the HTTP upgrade and then accepts it, refuses it or leaves it unanswered. Once accepted,
 * serve works through the script's steps while read_frames, a second coroutine on the same thread,
 * records what the client sends. Tests set the script and read the records from their own threads
 * under mutex_, and changed_ wakes their waits. Each connection copies the settings when its
 * upgrade has been read, so later changes reach only later upgrades.
 */
#include "tests/peers/soniox_server.h"

#include <sys/ioctl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace vesk::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// Suspends only the calling coroutine, so read_frames keeps recording meanwhile; a sleep would
// block the thread both share.
asio::awaitable<void> pause(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A server's close frame: unmasked, the code big-endian, then the reason.
std::string close_frame(uint16_t code, const std::string& reason) {
  std::string payload;
  // Code 0 leaves the payload empty, a close without a code. Code 1000 is 0x03E8 and gives the
  // bytes 0x03 and 0xE8.
  if (code != 0) {
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    // A control frame holds at most 125 payload bytes; the code takes two, which leaves 123. The
    // size then also fits the single length byte below.
    payload += reason.substr(0, 123);
  }
  std::string frame;
  // The final-fragment bit 0x80 together with opcode 8, close.
  frame += static_cast<char>(0x88);
  frame += static_cast<char>(payload.size());
  return frame + payload;
}

}  // namespace

// Names match without regard to case, and the first of several equal names wins.
std::optional<std::string> FakeSoniox::Upgrade::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return v;
  return std::nullopt;
}

FakeSoniox::FakeSoniox(const TestCertificate* certificate) : tls_(certificate != nullptr), loop_(certificate) {
  port_ = loop_.port();
  // Started last: the new thread enters accept_loop at once and uses the members.
  loop_.start(accept_loop());
}

// Ends the thread and the suspended coroutines while the members they reach through this still
// exist.
FakeSoniox::~FakeSoniox() { loop_.stop(); }

std::string FakeSoniox::url() const {
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + "/transcribe-websocket";
}

void FakeSoniox::script(std::vector<Step> steps) {
  std::lock_guard<std::mutex> l(mutex_);
  script_ = std::move(steps);
}

// The status and reason matter only when the answer is refuse.
void FakeSoniox::set_upgrade(UpgradeAnswer answer, unsigned status, std::string reason) {
  std::lock_guard<std::mutex> l(mutex_);
  answer_ = answer;
  status_ = status;
  reason_ = std::move(reason);
}

void FakeSoniox::stop_reading_after(size_t frames) {
  std::lock_guard<std::mutex> l(mutex_);
  read_limit_ = frames;
}

// Calls add up, so one made before the script reaches its await_go is not lost. Each connection
// counts its own use from zero, so a single call lets every connection past its first await_go.
void FakeSoniox::go() {
  std::lock_guard<std::mutex> l(mutex_);
  ++gates_;
  changed_.notify_all();
}

size_t FakeSoniox::connections() const {
  std::lock_guard<std::mutex> l(mutex_);
  return connections_;
}

// Connections are numbered from 1. The count is what waits in the system's receive buffer, without
// bytes Beast has already taken, and under TLS it is encrypted bytes. An unknown number or a
// failed ioctl gives 0.
size_t FakeSoniox::unread_bytes(size_t number) const {
  std::lock_guard<std::mutex> l(mutex_);
  if (number == 0 || number > sockets_.size()) return 0;
  int waiting = 0;
  if (ioctl(sockets_[number - 1], FIONREAD, &waiting) != 0) return 0;
  return static_cast<size_t>(waiting);
}

std::vector<FakeSoniox::Upgrade> FakeSoniox::upgrades() const {
  std::lock_guard<std::mutex> l(mutex_);
  return upgrades_;
}

std::vector<FakeSoniox::Frame> FakeSoniox::frames() const {
  std::lock_guard<std::mutex> l(mutex_);
  return frames_;
}

// The test's function runs with mutex_ held, so it must not call methods here that lock it again,
// such as frames().
bool FakeSoniox::wait_until(const std::function<bool(const std::vector<Upgrade>&, const std::vector<Frame>&)>& done,
                            std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(mutex_);
  return changed_.wait_for(l, limit, [&] { return done(upgrades_, frames_); });
}

// Counts the frames of all connections together, close frames included.
bool FakeSoniox::wait_for_frames(size_t n, std::chrono::milliseconds limit) const {
  return wait_until([n](const auto&, const auto& frames) { return frames.size() >= n; }, limit);
}

asio::awaitable<void> FakeSoniox::accept_loop() {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await loop_.acceptor().async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    size_t number;
    {
      std::lock_guard<std::mutex> l(mutex_);
      number = ++connections_;
      // Taken before the socket moves into the stream; the handle stays the same through the move.
      sockets_.push_back(socket.native_handle());
      changed_.notify_all();
    }
    auto executor = socket.get_executor();
    if (tls_) {
      auto ws = std::make_shared<TlsWs>(std::move(socket), *loop_.tls());
      auto job = serve(ws, number);
      asio::co_spawn(executor, std::move(job), asio::detached);
    } else {
      auto ws = std::make_shared<PlainWs>(std::move(socket));
      auto job = serve(ws, number);
      asio::co_spawn(executor, std::move(job), asio::detached);
    }
  }
}

template <class Ws>
asio::awaitable<void> FakeSoniox::serve(std::shared_ptr<Ws> ws, size_t number) {
  error_code ec;
  // A plain stream has no handshake to call, so this branch must not be compiled for it.
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server,
                                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  // The upgrade is read here, not by Beast's accept, so that it can be recorded and refused.
  co_await http::async_read(ws->next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  UpgradeAnswer answer;
  unsigned status;
  std::string reason;
  std::vector<Step> steps;
  std::optional<size_t> read_limit;
  {
    // One lock covers both recording and copying: a test that has seen this upgrade knows the
    // connection's settings are fixed.
    std::lock_guard<std::mutex> l(mutex_);
    Upgrade u{std::string(request.target()), {}, number};
    for (const auto& field : request) u.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    upgrades_.push_back(std::move(u));
    changed_.notify_all();
    answer = answer_;
    status = status_;
    reason = reason_;
    steps = script_;
    read_limit = read_limit_;
  }
  if (answer == UpgradeAnswer::never) {
    co_await wait_until_stopped();
    co_return;
  }
  if (answer == UpgradeAnswer::refuse) {
    http::response<http::string_body> refusal{static_cast<http::status>(status), 11};
    refusal.reason(reason);
    refusal.body() = reason;
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await http::async_write(ws->next_layer(), refusal, asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  // The request has already left the socket, so Beast is handed the parsed one.
  co_await ws->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  // Reading runs beside the script, as the await steps depend on the frames it records. The
  // shared_ptr keeps the stream alive until both coroutines are done with it.
  auto reading = read_frames(ws, number, read_limit);
  asio::co_spawn(co_await asio::this_coro::executor, std::move(reading), asio::detached);

  // To be called with mutex_ held.
  auto frames_here = [this, number] {
    size_t n = 0;
    for (const auto& f : frames_)
      if (f.connection == number) ++n;
    return n;
  };
  size_t gates_used = 0;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::text:
      case Step::Kind::binary:
        ws->text(step.kind == Step::Kind::text);
        co_await ws->async_write(asio::buffer(step.bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        break;
      case Step::Kind::await_frames:
      case Step::Kind::await_text:
      case Step::Kind::await_go:
        for (;;) {
          {
            // The lock ends with this block, before the pause: held across the suspension, it
            // would block read_frames on the same thread.
            std::lock_guard<std::mutex> l(mutex_);
            bool met = false;
            // Counts from the start of the connection, not from the last step: after await_frames
            // 3, await_frames 5 needs two more.
            if (step.kind == Step::Kind::await_frames) met = frames_here() >= step.count;
            if (step.kind == Step::Kind::await_go) met = gates_ > gates_used;
            if (step.kind == Step::Kind::await_text)
              for (const auto& f : frames_)
                met = met || (f.connection == number && f.kind == Frame::Kind::text && f.bytes == step.bytes);
            if (met) break;
          }
          // Polls because waiting on changed_ would block the io thread.
          co_await pause(std::chrono::milliseconds(1));
        }
        if (step.kind == Step::Kind::await_go) ++gates_used;
        break;
      case Step::Kind::delay:
        co_await pause(step.wait);
        break;
      case Step::Kind::close: {
        const std::string frame = close_frame(step.code, step.bytes);
        // Written beneath the WebSocket layer, so the script moves on without waiting for the
        // client's close, as Beast's own close would.
        co_await asio::async_write(ws->next_layer(), asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        break;
      }
      case Step::Kind::drop:
        // The client sees the connection end without a close frame or TLS shutdown, and the
        // pending read in read_frames fails.
        beast::get_lowest_layer(*ws).socket().close(ec);
        co_return;
    }
  }
}

// The read half: every frame recorded, a close answered at once (Beast does), and nothing
// more read once the limit is reached, the connection held open until the server ends.
template <class Ws>
asio::awaitable<void> FakeSoniox::read_frames(std::shared_ptr<Ws> ws, size_t number, std::optional<size_t> limit) {
  size_t read = 0;
  for (;;) {
    // Tested before the read, so a limit of 0 reads nothing. What the client sends then piles up
    // in the system's buffers.
    if (limit && read >= *limit) {
      co_await wait_until_stopped();
      co_return;
    }
    beast::flat_buffer b;
    error_code e;
    co_await ws->async_read(b, asio::redirect_error(asio::use_awaitable, e));
    std::lock_guard<std::mutex> l(mutex_);
    // Beast reports the client's close as this error and keeps its code and reason in the stream.
    if (e == websocket::error::closed) {
      frames_.push_back({Frame::Kind::close, std::string(ws->reason().reason.data(), ws->reason().reason.size()),
                         static_cast<uint16_t>(ws->reason().code), number});
      changed_.notify_all();
      co_return;
    }
    // Other failures, such as a dropped connection, end the reading without a record.
    if (e) co_return;
    frames_.push_back({ws->got_text() ? Frame::Kind::text : Frame::Kind::binary, beast::buffers_to_string(b.data()), 0,
                       number});
    ++read;
    changed_.notify_all();
  }
}

}  // namespace vesk::peers
