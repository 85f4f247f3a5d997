#include "src/signin/callback_listener.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstddef>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/diag.h"

namespace vesk::signin {

using asio::ip::tcp;
using asio::use_awaitable;
using asio::as_tuple;
using namespace asio::experimental::awaitable_operators;

namespace {

// Everything of a page before its sentence.
constexpr std::string_view kPageHead =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html><html lang=en><meta charset=utf-8><title>Vesk</title>"
    "<body style=\"background:#0e0f13;color:#e8e6e1;font:16px/1.6 -apple-system,system-ui,sans-serif;"
    "display:grid;place-items:center;height:100vh;margin:0\"><p>";

constexpr size_t kRequestBytes = 8192;
// How long a failed accept (a descriptor limit, say) waits before the next, so a lasting
// failure does not spin until the deadline.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The bytes as UTF-8, each ill-formed sequence as one U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<ptrdiff_t>(bytes.size());
  for (ptrdiff_t i = 0; i < length;) {
    const ptrdiff_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0)
      text += "\xEF\xBF\xBD";
    else
      text.append(bytes.substr(start, i - start));
  }
  return text;
}

// The first two words of well-formed UTF-8 text, split at Unicode white space.
std::optional<std::pair<std::string_view, std::string_view>> first_two_words(std::string_view text) {
  std::array<std::string_view, 2> words;
  size_t found = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<ptrdiff_t>(text.size());
  ptrdiff_t word_start = -1;
  for (ptrdiff_t i = 0; i < length && found < 2;) {
    const ptrdiff_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (!space && word_start < 0) {
      word_start = at;
    } else if (space && word_start >= 0) {
      words[found++] = text.substr(word_start, at - word_start);
      word_start = -1;
    }
  }
  if (word_start >= 0 && found < 2) words[found++] = text.substr(word_start);
  if (found < 2) return std::nullopt;
  return std::pair{words[0], words[1]};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" is a space; "%HH" (either case) is the byte it names; any other "%" stays.
std::string decode_value(std::string_view value) {
  std::string spaced(value);
  for (char& c : spaced)
    if (c == '+') c = ' ';
  std::string bytes;
  bytes.reserve(spaced.size());
  for (size_t i = 0; i < spaced.size(); ++i) {
    int high = -1, low = -1;
    if (spaced[i] == '%' && i + 2 < spaced.size()) {
      high = hex_digit(spaced[i + 1]);
      low = hex_digit(spaced[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      bytes += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      bytes += spaced[i];
    }
  }
  return lossy_utf8(bytes);
}

void close_quietly(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.close(ignored);
}

// One read, bounded by the read time-out; whatever it brings is the whole request. A read that
// fails or brings nothing in time is a request of no bytes.
Task<std::string> read_request(tcp::socket& socket, std::chrono::milliseconds limit) {
  std::array<char, kRequestBytes> buffer{};
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto read = socket.async_read_some(asio::buffer(buffer), as_tuple(use_awaitable));
  auto waited = timer.async_wait(as_tuple(use_awaitable));
  auto first = co_await (std::move(read) || std::move(waited));
  if (first.index() != 0) co_return std::string();
  auto [failed, bytes] = std::get<0>(first);
  if (failed) co_return std::string();
  co_return std::string(buffer.data(), bytes);
}

// Writes the answer and ends the connection; the browser's side of it changes nothing.
Task<> answer(tcp::socket& socket, std::string_view response) {
  [[maybe_unused]] auto written = co_await asio::async_write(socket, asio::buffer(response), as_tuple(use_awaitable));
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  close_quietly(socket);
}

// A strand for the races, so they never touch one operation from two threads. It is built over
// the io_context's own executor where the task has one: that strand fits inside an
// any_io_executor, where a strand over the type-erased executor sits behind a shared count
// whose fence the thread sanitizer cannot see (it reports each release as a race).
asio::any_io_executor serial(const asio::any_io_executor& executor) {
  if (const auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(executor);
}

// The serving loop; it runs on a strand, so the races inside it never touch one operation
// from two threads.
Task<CallbackReturn> serve_on_strand(CallbackListener& listener, const CallbackPages& pages,
                                     const CallbackSettings& settings) {
  bool told = false;  // a failure that lasts is said once, not every pause
  for (;;) {
    auto [accepted, socket] = co_await listener.acceptor().async_accept(as_tuple(use_awaitable));
    if (accepted == asio::error::operation_aborted) throw boost::system::system_error(accepted);
    if (accepted) {
      if (!std::exchange(told, true))
        diag_line("vesk: the sign-in listener could not take a connection: " + accepted.message());
      asio::steady_timer pause(co_await asio::this_coro::executor, kAcceptPause);
      co_await pause.async_wait(use_awaitable);
      continue;
    }
    const std::string request = co_await read_request(socket, settings.read_timeout);
    const std::string text = lossy_utf8(request);
    const auto words = first_two_words(text);
    if (!words) {
      close_quietly(socket);
      continue;
    }
    const std::string_view target = words->second;
    if (!target.starts_with(pages.path)) {
      co_await answer(socket, kNotFound);
      continue;
    }
    CallbackReturn ret = parse_callback_return(target);
    co_await answer(socket, page_for(pages, ret));
    listener.close();
    co_return ret;
  }
}

Task<std::variant<CallbackReturn, std::monostate, std::monostate>> race(CallbackListener& listener,
                                                                        const CallbackPages& pages,
                                                                        HandOffTicket ticket,
                                                                        const CallbackSettings& settings) {
  // Steady time: a changed wall clock neither ends the wait early nor stretches it.
  asio::steady_timer deadline(co_await asio::this_coro::executor, settings.deadline);
  auto served = serve_on_strand(listener, pages, settings);
  auto timed_out = deadline.async_wait(use_awaitable);
  auto newer = ticket.superseded(use_awaitable);
  auto bounded = std::move(served) || std::move(timed_out);
  co_return co_await (std::move(bounded) || std::move(newer));
}

}  // namespace

CallbackPages callback_pages(std::string_view done_sentence, std::string_view failed_sentence) {
  auto page = [](std::string_view sentence) { return fmt::format("{}{}</p>", kPageHead, sentence); };
  return CallbackPages{"/callback", page(done_sentence), page(failed_sentence)};
}

CallbackReturn parse_callback_return(std::string_view target) {
  CallbackReturn ret;
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return ret;
  const std::string_view query = target.substr(mark + 1);
  ret.query = std::string(query);
  size_t from = 0;
  while (from <= query.size()) {
    size_t to = query.find('&', from);
    if (to == std::string_view::npos) to = query.size();
    const std::string_view piece = query.substr(from, to - from);
    from = to + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Keys as sent: an encoded key is not the key it would decode to.
    if (key == "code") {
      ret.code = decode_value(raw);
    } else if (key == "state") {
      ret.state = decode_value(raw);
    } else if (key == "error") {
      ret.error = decode_value(raw);
      if (!ret.message) ret.message = ret.error;
    } else if (key == "link_error") {
      if (!ret.message) ret.message = decode_value(raw);
    } else if (key == "error_description") {
      ret.message = decode_value(raw);
    }
  }
  return ret;
}

const std::string& page_for(const CallbackPages& pages, const CallbackReturn& ret) {
  return ret.message ? pages.failed : pages.done;
}

void CallbackListener::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

Result<CallbackListener> bind_callback_listener(const asio::any_io_executor& executor,
                                                const CallbackSettings& settings) {
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  for (const uint16_t port : settings.ports) {
    const tcp::endpoint at(loopback, port);
    tcp::acceptor acceptor(executor);
    boost::system::error_code failed;
    acceptor.open(at.protocol(), failed);
    // Lets a port be bound again while the last connections it served linger in TIME_WAIT;
    // here it never lets a second listener share a port that one already listens on.
    if (!failed) acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
    if (!failed) acceptor.bind(at, failed);
    if (!failed) acceptor.listen(asio::socket_base::max_listen_connections, failed);
    // The port asked for; the one the system chose when a test asks for any (0).
    const tcp::endpoint bound = failed ? tcp::endpoint() : acceptor.local_endpoint(failed);
    if (failed) continue;  // taken or refused: the next port, at once
    return CallbackListener(std::move(acceptor), bound.port());
  }
  return fail(fmt::format("Vesk could not open a port to finish (tried {}). Another copy of Vesk may already be waiting.",
                          fmt::join(settings.ports, ", ")));
}

std::string callback_address(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

Task<CallbackReturn> serve_callback(CallbackListener& listener, const CallbackPages& pages,
                                    const CallbackSettings& settings) {
  auto strand = serial(co_await asio::this_coro::executor);
  auto served = serve_on_strand(listener, pages, settings);
  co_return co_await asio::co_spawn(strand, std::move(served), use_awaitable);
}

Task<Result<CallbackReturn>> await_callback(CallbackListener& listener, const CallbackPages& pages,
                                            std::string_view timeout_text, HandOffTicket ticket,
                                            const CallbackSettings& settings) {
  auto strand = serial(co_await asio::this_coro::executor);
  auto raced = race(listener, pages, ticket, settings);
  auto outcome = co_await asio::co_spawn(strand, std::move(raced), use_awaitable);
  // The losing branches have ended and dropped their connections; the listener goes too.
  listener.close();
  switch (outcome.index()) {
    case 0:
      co_return std::get<0>(std::move(outcome));
    case 1:
      co_return fail(std::string(timeout_text));
    default:
      co_return fail(std::string(kSuperseded));
  }
}

}  // namespace vesk::signin
