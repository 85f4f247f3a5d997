#include "platform/shell/page_server.h"

#include <charconv>
#include <chrono>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>

#include "common/diag.h"
#include "common/file.h"
#include "common/runtime.h"
#include "common/threads.h"
#include "platform/shell/exclusive_port.h"

namespace vesk::shell {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;

namespace {

// A connection that says nothing for this long is closed: a web view keeps idle connections
// open for reuse, and none of them may hold a socket for the rest of the run.
constexpr auto kIdle = std::chrono::seconds(60);
// The pages' requests are small; a header larger than this is no page's.
constexpr uint32_t kHeaderLimit = 16 * 1024;

struct Refusal {
  http::status status;
  std::string_view text;
};

// Why the request is not answered with a page, or nothing when it may be. The texts name the
// field and never repeat what it held.
std::optional<Refusal> refusal(const http::request_header<>& request, const std::string& host,
                               const std::string& origin) {
  if (request.method() != http::verb::get) return Refusal{http::status::method_not_allowed, "only GET is answered\n"};
  // Another name for this address (a rebound DNS name among them) is not this origin.
  if (request[http::field::host] != host) return Refusal{http::status::forbidden, "refused: Host\n"};
  // Sent by the browser for module scripts and other CORS requests: only the pages' own.
  if (auto it = request.find(http::field::origin); it != request.end() && it->value() != origin)
    return Refusal{http::status::forbidden, "refused: Origin\n"};
  // "same-site" is refused too: every port of 127.0.0.1 is the same site, and another port is
  // another program. "none" is a navigation the web view itself started.
  if (auto it = request.find("Sec-Fetch-Site"); it != request.end() && it->value() != "same-origin" &&
                                                 it->value() != "none")
    return Refusal{http::status::forbidden, "refused: Sec-Fetch-Site\n"};
  if (!request.target().starts_with("/")) return Refusal{http::status::bad_request, "refused: the request target\n"};
  return std::nullopt;
}

// Opens, claims, binds and listens; a failure at any step leaves the acceptor closed.
boost::system::error_code bind_exclusively(tcp::acceptor& acceptor, const tcp::endpoint& at) {
  boost::system::error_code failed;
  acceptor.open(at.protocol(), failed);
  if (!failed) failed = claim_exclusive_use(acceptor);
  if (!failed) acceptor.bind(at, failed);
  if (!failed) acceptor.listen(asio::socket_base::max_listen_connections, failed);
  if (failed) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
  }
  return failed;
}

}  // namespace

struct PageServer::State {
  PageServe serve;
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://" + host
  uint16_t port = 0;
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  NamedThread thread;
  bool stopped = false;  // owner's thread only

  Task<void> session(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(kHeaderLimit);
      stream.expires_after(kIdle);
      auto [read_failed, read] = co_await http::async_read_header(stream, buffer, parser,
                                                                  asio::as_tuple(asio::use_awaitable));
      if (read_failed) co_return;  // closed, idle, or not HTTP: nothing to answer
      const auto& request = parser.get();
      bool keep = request.keep_alive();
      if (auto refused = refusal(request.base(), host, origin)) {
        // Whatever follows a refused request is not read: the connection ends with the answer.
        http::response<http::string_body> answer{refused->status, request.version()};
        answer.set(http::field::content_type, "text/plain; charset=utf-8");
        if (refused->status == http::status::method_not_allowed) answer.set(http::field::allow, "GET");
        answer.body() = std::string(refused->text);
        answer.keep_alive(false);
        answer.prepare_payload();
        co_await http::async_write(stream, answer, asio::as_tuple(asio::use_awaitable));
        co_return;
      }
      // A GET has no body; one that says it has is not read on.
      if (!parser.is_done()) keep = false;
      http::response<http::vector_body<uint8_t>> answer;
      answer.version(request.version());
      auto asset = serve ? serve(std::string(request.target())) : Result<PageAsset>(fail("no pages"));
      if (asset) {
        answer.result(http::status::ok);
        std::string type = asset->content_type;
        if (type.starts_with("text/")) type += "; charset=utf-8";
        answer.set(http::field::content_type, type);
        answer.body() = std::move(asset->bytes);
      } else {
        answer.result(http::status::not_found);
        answer.set(http::field::content_type, "text/plain; charset=utf-8");
        const std::string_view text = "not found\n";
        answer.body().assign(text.begin(), text.end());
      }
      // A rebuilt program serves new pages under the same origin: nothing is kept from the last.
      answer.set(http::field::cache_control, "no-store");
      answer.set("X-Content-Type-Options", "nosniff");
      answer.keep_alive(keep);
      answer.prepare_payload();
      stream.expires_after(kIdle);
      auto [write_failed, written] = co_await http::async_write(stream, answer, asio::as_tuple(asio::use_awaitable));
      if (write_failed || !keep) co_return;
    }
  }

  Task<void> accept_loop() {
    for (;;) {
      auto [failed, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (failed == asio::error::operation_aborted || !acceptor.is_open()) co_return;
      if (failed) continue;  // a connection that went before it was taken
      asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
  }
};

std::optional<uint16_t> saved_page_port(const std::filesystem::path& data_dir) {
  if (data_dir.empty()) return std::nullopt;
  auto file = File::open_read(data_dir / kPagePortFile, OpenOptions{.no_follow = true});
  if (!file) return std::nullopt;
  char text[16];
  auto got = file->read(std::span<char>(text, sizeof text));
  if (!got || *got == 0 || *got == sizeof text) return std::nullopt;
  std::string_view digits(text, *got);
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) digits.remove_suffix(1);
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

Status save_page_port(const std::filesystem::path& data_dir, uint16_t port) {
  const auto target = data_dir / kPagePortFile;
  auto tmp = target;
  tmp += ".tmp";
  {
    auto file = File::create(tmp, CreateMode::truncate, OpenOptions{.no_follow = true});
    if (!file) return fail("cannot write " + path_text(tmp) + ": " + file.failure().message);
    auto written = file->write_all(std::string_view(std::to_string(port) + "\n"));
    if (written) written = file->sync();
    (void)file->close();
    if (!written) return fail("cannot write " + path_text(tmp) + ": " + written.failure().message);
  }
  if (auto moved = rename_over(tmp, target); !moved)
    return fail("cannot move " + path_text(tmp) + " to " + path_text(target) + ": " + moved.failure().message);
  return {};
}

PageServer::PageServer(std::unique_ptr<State> state) : s_(std::move(state)) {}

PageServer::~PageServer() { stop(); }

uint16_t PageServer::port() const { return s_->port; }
std::string PageServer::origin() const { return s_->origin; }

Result<std::unique_ptr<PageServer>> PageServer::start(PageServe serve, const std::filesystem::path& data_dir,
                                                      std::optional<uint16_t> wanted) {
  auto s = std::make_unique<State>();
  s->serve = std::move(serve);
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  if (!wanted) wanted = saved_page_port(data_dir);
  boost::system::error_code failed = asio::error::address_in_use;
  if (wanted) failed = bind_exclusively(s->acceptor, tcp::endpoint(loopback, *wanted));
  const bool kept = !failed;
  if (failed) failed = bind_exclusively(s->acceptor, tcp::endpoint(loopback, 0));
  if (failed) return fail("the pages' listener on 127.0.0.1 cannot be bound: " + failed.message());
  const auto bound = s->acceptor.local_endpoint(failed);
  if (failed) return fail("the pages' listener has no address: " + failed.message());
  s->port = bound.port();
  s->host = "127.0.0.1:" + std::to_string(s->port);
  s->origin = "http://" + s->host;
  if (!kept && !data_dir.empty())
    if (auto saved = save_page_port(data_dir, s->port); !saved)
      diag_line("vesk: the pages' port is not kept for the next start: " + saved.error());
  asio::co_spawn(s->io, s->accept_loop(), asio::detached);
  State* state = s.get();
  auto thread = spawn_named("vesk-pages", [state] { state->io.run(); });
  if (!thread) return fail("the pages' listener cannot start: " + thread.error());
  s->thread = std::move(*thread);
  return std::unique_ptr<PageServer>(new PageServer(std::move(s)));
}

void PageServer::stop() {
  if (!s_ || s_->stopped) return;
  s_->stopped = true;
  s_->io.stop();
  if (s_->thread.joinable()) s_->thread.join();
  boost::system::error_code ignored;
  s_->acceptor.close(ignored);
}

}  // namespace vesk::shell
