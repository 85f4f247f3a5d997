/*
 * Parses WebSocket addresses, opens connections over TCP or TLS before a deadline, and runs their
 * reads, writes and closing. open_websocket starts open_steps as a coroutine of its own and sleeps
 * on the connection's alarm, with a shared Opening carrying the outcome back. Once the upgrade is
 * done, read_loop turns messages into held events. Completion handlers set plain flags and wake
 * the alarm, with no lock, so the owner has to run on the same strand.
 */
#include "src/dictate/ws_client.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <fmt/format.h>

#include "common/utf8.h"

namespace vesk::dictate {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Changes A to Z only, so the locale plays no part and bytes beyond ASCII stay as they are.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_loopback_host(const std::string& host) {
  if (ascii_lower(host) == "localhost") return true;
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  return !ec && address.is_loopback();
}

bool is_ip_address(const std::string& host) {
  error_code ec;
  (void)asio::ip::make_address(host, ec);
  return !ec;
}

// A connection that ended without a close frame reads as one of these, whatever the layer.
bool is_dropped(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe ||
         ec == ssl::error::stream_truncated || ec == asio::error::connection_aborted;
}

std::string describe_read(const error_code& ec) {
  if (is_dropped(ec)) return "the connection dropped without a close frame";
  return lossy_utf8(ec.message());
}

std::string describe_write(const error_code& ec) {
  // A write is aborted only when the socket was closed under it: by Beast, once the read half
  // failed, or by the owner's drop.
  if (is_dropped(ec) || ec == asio::error::operation_aborted) return "the connection dropped while sending";
  return lossy_utf8(ec.message());
}

// One implementation for both transports: Next is the stream below the WebSocket layer, plain TCP
// or TLS over it. The object must already be owned by a shared_ptr when reading, writing or
// closing starts, because each of these takes a shared_from_this to stay alive until its handler
// has run.
template <class Next>
class BeastConnection final : public WsConnection, public std::enable_shared_from_this<BeastConnection<Next>> {
 public:
  using Ws = websocket::stream<Next>;

  template <class... Args>
  BeastConnection(asio::any_io_executor strand, const Clock& clock, std::shared_ptr<ssl::context> tls, Args&&... args)
      : WsConnection(strand, clock), tls_(std::move(tls)), ws_(std::forward<Args>(args)...) {}

  Ws& ws() { return ws_; }
  bool dropped() const { return dropped_; }

  // After the upgrade: the close frame is held as soon as it is read, then the read loop runs.
  void start_reading() {
    // Captures a bare this because ws_ stores the callback; a shared_ptr here would make the
    // connection own itself and never be freed.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::close) return;
      // Our close frame went out and the peer's came back: the handshake is over. Beast's
      // close may still be waiting for a read that began after it and is now parked behind
      // the close's own write lock, so its handler would not come.
      if (closing_) {
        close_over_ = true;
        alarm_.wake();
      }
      // The read loop also reports a close once its read ends; the flag keeps the event from being
      // held twice.
      if (close_held_) return;
      close_held_ = true;
      hold(close_event());
    });
    // The loop owns the connection until a read fails or the peer closes, so the owner letting go
    // of its pointer does not end it; drop does.
    auto self = this->shared_from_this();
    auto loop = read_loop(self);
    asio::co_spawn(ws_.get_executor(), std::move(loop), asio::detached);
  }

  // The caller must wait until write_in_flight is false before the next call, as Beast takes one
  // write at a time. write_result_ is unset while the write runs, then holds an empty string for
  // success or the description of the failure.
  void start_write(bool text, std::shared_ptr<const std::vector<uint8_t>> payload) override {
    write_in_flight_ = true;
    write_result_.reset();
    ws_.text(text);
    auto self = this->shared_from_this();
    // Beast does not copy the bytes, so the handler holds the payload as well as the connection
    // until the write has ended.
    auto done = [self, payload](error_code ec, size_t) {
      self->write_in_flight_ = false;
      self->write_result_ = ec ? describe_write(ec) : std::string();
      self->alarm_.wake();
    };
    ws_.async_write(asio::buffer(*payload), std::move(done));
  }

  void start_close() override {
    // Set before the close starts, so that a peer's close frame read from here on ends the
    // handshake in the control callback.
    closing_ = true;
    auto self = this->shared_from_this();
    // The error is left aside: a closing handshake that failed is over too. The control callback
    // may have set close_over_ already, and setting it again changes nothing.
    ws_.async_close(websocket::close_code::normal, [self](error_code) {
      self->close_over_ = true;
      self->alarm_.wake();
    });
  }

  void drop() override {
    // Tells open_steps, when it next resumes, that nobody waits for its outcome any more.
    dropped_ = true;
    error_code ignored;
    // The socket may not be connected yet, in which case shutdown fails and only the close below
    // matters.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

  // Asks the socket itself rather than trusting that the option was set while opening; a socket
  // that cannot answer counts as false.
  bool sends_at_once() const override {
    tcp::no_delay option;
    error_code ec;
    beast::get_lowest_layer(ws_).socket().get_option(option, ec);
    return !ec && option.value();
  }

 private:
  // Needs the peer's close frame to have been read, which holds both in the control callback and
  // after a read that ended with closed.
  WsEvent close_event() const {
    WsEvent e{WsEvent::Kind::close, lossy_utf8(std::string(ws_.reason().reason.data(), ws_.reason().reason.size())), std::nullopt};
    if (ws_.reason().code != websocket::close_code::none) e.code = static_cast<uint16_t>(ws_.reason().code);
    return e;
  }

  // Takes the pointer by value so that the coroutine's frame owns the connection. The last event
  // it holds is ended, after a close, or error, and either one marks the read half as over.
  static Task<void> read_loop(std::shared_ptr<BeastConnection> self) {
    for (;;) {
      beast::flat_buffer buffer;
      error_code ec;
      co_await self->ws_.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == websocket::error::closed) {
        if (!self->close_held_) {
          self->close_held_ = true;
          self->hold(self->close_event());
        }
        self->hold({WsEvent::Kind::ended, {}, std::nullopt});
        co_return;
      }
      if (ec) {
        self->hold({WsEvent::Kind::error, describe_read(ec), std::nullopt});
        co_return;
      }
      // got_text speaks of the latest message, so it is asked before the next read begins.
      const auto kind = self->ws_.got_text() ? WsEvent::Kind::text : WsEvent::Kind::binary;
      self->hold({kind, beast::buffers_to_string(buffer.data()), std::nullopt});
    }
  }

  std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
  // Declared after tls_ and so destroyed before it; swapping the two would free the context first.
  Ws ws_;
  bool close_held_ = false;
  bool closing_ = false;  // our close frame is on its way or out
  bool dropped_ = false;
};

using PlainConnection = BeastConnection<beast::tcp_stream>;
using TlsConnection = BeastConnection<beast::ssl_stream<beast::tcp_stream>>;

// What the opening steps tell the task that bounds them.
struct Opening {
  // True once the steps ended either way; an empty failure then means success, so a failure must
  // always have a text.
  bool over = false;
  std::string failure;
};

// Looks up the host, connects, does the TLS handshake where there is one, and upgrades, recording
// the first failure in `opening`. The request is taken by value because the caller may return at
// its deadline while a step is still suspended. After each wait the dropped check comes before the
// error check, since a dropped connection has no one left to tell.
template <class Connection>
Task<void> open_steps(std::shared_ptr<Connection> c, std::shared_ptr<Opening> opening, WsRequest request) {
  // Returns void, so `co_return fail(...)` records the text, wakes the waiting task and ends the
  // steps in one statement.
  auto fail = [&](std::string text) {
    opening->over = true;
    opening->failure = std::move(text);
    c->alarm().wake();
  };
  const WsAddress& a = request.address;
  auto& ws = c->ws();
  error_code ec;

  tcp::resolver resolver(ws.get_executor());
  auto endpoints = co_await resolver.async_resolve(a.host, a.port, asio::redirect_error(asio::use_awaitable, ec));
  // Closing the socket does not stop the lookup, so a drop during it is noticed only here; going
  // on would open the socket again.
  if (c->dropped()) co_return;
  if (ec) co_return fail("could not find the host: " + lossy_utf8(ec.message()));

  co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (c->dropped()) co_return;
  if (ec) co_return fail("could not connect: " + lossy_utf8(ec.message()));
  // Our frames are small and the run waits for each: with Nagle's algorithm on, a frame behind
  // one not yet acknowledged (the close behind the empty frame, the finalize behind the last
  // block) would wait for the service's delayed acknowledgement, some 40 ms. A socket that
  // refuses the option still works, only later.
  error_code no_delay_refused;
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), no_delay_refused);

  if constexpr (std::is_same_v<Connection, TlsConnection>) {
    auto& tls = ws.next_layer();
    // SNI carries names only; an address is checked against the certificate's IP entries.
    if (!is_ip_address(a.host) && !SSL_set_tlsext_host_name(tls.native_handle(), a.host.c_str()))
      co_return fail("TLS could not name the host");
    // Both settings must be in place before the handshake. The mode makes a bad certificate chain
    // fail it, and the callback ties the certificate to this host; without the callback a valid
    // certificate for another host would pass.
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback(ssl::host_name_verification(a.host));
    co_await tls.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
    if (c->dropped()) co_return;
    if (ec) co_return fail("TLS handshake failed: " + lossy_utf8(ec.message()));
  }

  // The decorator keeps its own copy and runs while Beast builds the upgrade request. As set
  // replaces, a name listed twice goes out once, with its last value.
  auto headers = request.headers;
  ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& r) {
    for (const auto& [name, value] : headers) r.set(name, value);
  }));
  // The Host field leaves out the scheme's default port and puts brackets around IPv6: without
  // TLS, host ::1 gives [::1] on port 80 and [::1]:9000 on port 9000.
  const bool default_port = a.port == (a.tls ? "443" : "80");
  const bool v6 = a.host.find(':') != std::string::npos;
  std::string host_field = v6 ? "[" + a.host + "]" : a.host;
  if (!default_port) host_field += ":" + a.port;
  websocket::response_type response;
  co_await ws.async_handshake(response, host_field, a.target, asio::redirect_error(asio::use_awaitable, ec));
  if (c->dropped()) co_return;
  if (ec == websocket::error::upgrade_declined || (ec && response.result_int() != 0 && response.result_int() != 101))
    co_return fail(fmt::format("the server refused the WebSocket upgrade with status {} {}", response.result_int(),
                               lossy_utf8(std::string(response.reason()))));
  if (ec) co_return fail("the WebSocket upgrade failed: " + lossy_utf8(ec.message()));

  // Reading starts before the waiting task is told, so the connection it returns already has its
  // read half running.
  c->start_reading();
  opening->over = true;
  c->alarm().wake();
}

}  // namespace

// User information and a fragment in the address are parsed but not carried into the result.
Result<WsAddress> parse_ws_address(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return fail(parsed.error().message());
  const boost::urls::url_view u = *parsed;
  const std::string scheme = ascii_lower(std::string(u.scheme()));
  WsAddress a;
  if (scheme == "wss") {
    a.tls = true;
  } else if (scheme == "ws") {
    a.tls = false;
  } else {
    return fail("the address's scheme is " + lossy_utf8(scheme) + ", not wss");
  }
  if (!u.has_authority() || u.encoded_host().empty()) return fail("the address names no host");
  // host_address drops the brackets of an IPv6 literal, which is the form that the loopback check
  // below and the resolver take.
  a.host = u.host_address();
  if (a.host.empty()) return fail("the address names no host");
  if (!a.tls && !is_loopback_host(a.host))
    return fail("the address's scheme is ws, which would send the credential unencrypted; only wss is dialled");
  // A colon with no digits after it counts as no port. A wss address with no port and /a?b=1 after
  // the host gives port 443 and target /a?b=1.
  a.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (a.tls ? "443" : "80");
  // The encoded forms are kept so that percent escapes reach the server as they were written.
  a.target = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) a.target += "?" + std::string(u.encoded_query());
  return a;
}

Task<WsOpened> open_websocket(asio::any_io_executor strand, const Clock& clock, const WsRequest& request,
                              const WsSettings& settings, Nanos deadline) {
  auto opening = std::make_shared<Opening>();
  std::shared_ptr<WsConnection> connection;
  if (request.address.tls) {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    tls->set_default_verify_paths(ec);
    if (!settings.extra_anchor_pem.empty()) {
      tls->add_certificate_authority(asio::buffer(settings.extra_anchor_pem), ec);
      if (ec) co_return WsOpened{nullptr, "the extra trust anchor is unusable: " + lossy_utf8(ec.message()), false};
    }
    // The context is passed twice: the pointer keeps it alive in the connection, the reference
    // builds the stream. The typed pointer is needed because open_steps works on the concrete
    // stream.
    auto c = std::make_shared<TlsConnection>(strand, clock, tls, strand, *tls);
    connection = c;
    auto steps = open_steps(c, opening, request);
    asio::co_spawn(strand, std::move(steps), asio::detached);
  } else {
    auto c = std::make_shared<PlainConnection>(strand, clock, nullptr, strand);
    connection = c;
    auto steps = open_steps(c, opening, request);
    asio::co_spawn(strand, std::move(steps), asio::detached);
  }
  while (!opening->over) {
    const bool woken = co_await connection->alarm().wait_until(deadline);
    // `over` is tested again because the steps may have ended just as the deadline passed; a
    // finished opening then wins.
    if (!woken && !opening->over) {
      // The steps left behind hold the connection and `opening` themselves, so returning here is
      // fine; the drop makes their pending operation fail and they stop.
      connection->drop();
      co_return WsOpened{nullptr, {}, true};
    }
  }
  if (!opening->failure.empty()) {
    // A failure after connecting, such as a refused upgrade, can leave the socket open.
    connection->drop();
    co_return WsOpened{nullptr, std::move(opening->failure), false};
  }
  co_return WsOpened{std::move(connection), {}, false};
}

}  // namespace vesk::dictate
