/*
 * Plays a scripted speech service over WebSocket in one of two dialects. accept_loop numbers each
 * connection and spawns serve, which reads the upgrade, checks its query for the ElevenLabs
 * dialect, records it and then accepts, refuses or stays silent. After accepting, serve runs the
 * script while read_frames records the client's messages on the same thread, decoding ElevenLabs
 * audio chunks as they come. The records and settings are shared with the test's threads under
 * mutex_, with changed_ to wake waiting tests. Script and settings are copied once per connection,
 * so they belong before the connect.
 */
#include "tests/peers/speech_server.h"

#include <openssl/evp.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#endif

#include <algorithm>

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
#include <boost/url/parse_query.hpp>
#include <boost/url/parse.hpp>

#include "common/json.h"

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

// A timer rather than a sleep: the reader of the same connection shares this thread and must go
// on.
asio::awaitable<void> pause(std::chrono::milliseconds ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, ms);
  error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// A server's close frame: unmasked, the code big-endian, then the reason.
std::string close_frame(uint16_t code, const std::string& reason) {
  std::string payload;
  // With code 1008 (0x03F0) and reason "bye" the frame is 0x88, 0x05, 0x03, 0xF0, then the three
  // letters. With code 0 the reason is left out as well, since a close payload must begin with a
  // code.
  if (code != 0) {
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    // Two code bytes and 123 of reason make 125, the most a control frame may carry.
    payload += reason.substr(0, 123);
  }
  std::string frame;
  frame += static_cast<char>(0x88);
  frame += static_cast<char>(payload.size());
  return frame + payload;
}

// The target's query pairs, form-decoded ("+" a blank); false when it does not parse.
bool read_query(const std::string& target, std::vector<std::pair<std::string, std::string>>& out) {
  const auto mark = target.find('?');
  // A target without a query is readable and simply has no pairs; query_refusal then names the
  // first one that is lacking.
  if (mark == std::string::npos) return true;
  const std::string query = target.substr(mark + 1);
  auto params = boost::urls::parse_query(query);
  if (!params) return false;
  boost::urls::encoding_opts form;
  form.space_as_plus = true;
  for (const auto& p : *params) out.emplace_back(p.key.decode(form), p.value.decode(form));
  return true;
}

// Why an ElevenLabs upgrade is refused, naming the pair; none when it may go on.
std::optional<std::pair<unsigned, std::string>> query_refusal(const FakeSpeechServer::Upgrade& u,
                                                              const std::optional<std::string>& token) {
  // Checked first, because the pairs are not filled in when parsing failed. Faults of form give
  // 400 before the token is looked at, which gives 401.
  if (!u.query_readable) return std::make_pair(400u, "unreadable query");
  std::vector<std::string> names = u.query_names();
  std::sort(names.begin(), names.end());
  // Sorting brings equal names together. Only names are compared, so a name repeated with another
  // value is refused too.
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) return std::make_pair(400u, "a pair given twice");
  auto value = [&](const std::string& name) -> std::optional<std::string> {
    for (const auto& [n, v] : u.query)
      if (n == name) return v;
    return std::nullopt;
  };
  if (!value("model_id")) return std::make_pair(400u, "no model_id");
  // An absent pair compares unequal to the text, so a missing value and a wrong one are refused
  // alike.
  if (value("audio_format") != "pcm_16000") return std::make_pair(400u, "audio_format is not pcm_16000");
  if (value("commit_strategy") != "manual") return std::make_pair(400u, "commit_strategy is not manual");
  const auto given = value("token");
  if (!given || given->empty()) return std::make_pair(401u, "no token");
  // Without expect_token, any token that is not empty passes.
  if (token && given != token) return std::make_pair(401u, "wrong token");
  return std::nullopt;
}

// Padded standard base64 back to bytes; none for anything else.
std::optional<std::string> from_base64(const std::string& text) {
  // Padded base64 comes in groups of four characters, each standing for three bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  const bool alphabet = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
  // For "QUI=" the last other character is at index 2, so the padding is 4 - 3 = 1. For "====" the
  // search finds nothing, npos + 1 wraps to 0 and the padding is 4, which the next check refuses.
  const size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
  // The last test refuses a "=" ahead of the trailing ones; with none in the text, find gives npos
  // and the test is false.
  if (!alphabet || padding > 2 || text.find('=') < text.size() - padding) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  // Empty text is valid and means empty audio, not a failure.
  if (text.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts padding as zero bytes: "QUI=" yields 3 bytes, and cutting one leaves "AB".
  out.resize(static_cast<size_t>(n) - padding);
  return out;
}

// An ElevenLabs text frame read as an audio chunk.
void read_chunk(FakeSpeechServer::Frame& f) {
  // With exceptions off, bad JSON gives a discarded value, which the object test below catches.
  const json chunk = json::parse(f.bytes, nullptr, false);
  if (!chunk.is_object()) {
    f.unreadable = "not a JSON object";
    return;
  }
  auto member = [&](const char* name) -> const json* {
    auto it = chunk.find(name);
    return it == chunk.end() ? nullptr : &*it;
  };
  const json* type = member("message_type");
  const json* audio = member("audio_base_64");
  const json* commit = member("commit");
  const json* rate = member("sample_rate");
  // The first fault found is the one reported, and each null test stands before the value is used.
  // By the size test all four members are known to be present, so any other size means extra ones.
  if (!type || *type != "input_audio_chunk") f.unreadable = "not an input_audio_chunk";
  else if (!audio || !audio->is_string()) f.unreadable = "no audio_base_64";
  else if (!commit || !commit->is_boolean()) f.unreadable = "no commit";
  else if (!rate || *rate != 16000) f.unreadable = "sample_rate is not 16000";
  else if (chunk.size() != 4) f.unreadable = "members beside the four";
  // An unreadable frame returns before its audio is set, so it cannot satisfy await_commit.
  if (!f.unreadable.empty()) return;
  f.audio = from_base64(audio->get<std::string>());
  if (!f.audio) f.unreadable = "audio_base_64 is not padded standard base64";
  // Taken over even when the audio did not decode, which is why await_commit tests the audio as
  // well.
  f.commit = commit->get<bool>();
}

}  // namespace

// Keeps the order of the target and any repeats, which query_refusal needs to find a pair given
// twice.
std::vector<std::string> FakeSpeechServer::Upgrade::query_names() const {
  std::vector<std::string> names;
  for (const auto& pair : query) names.push_back(pair.first);
  return names;
}

// Ignores case in the name and gives the first match, or none.
std::optional<std::string> FakeSpeechServer::Upgrade::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (beast::iequals(n, name)) return v;
  return std::nullopt;
}

FakeSpeechServer::FakeSpeechServer(Dialect dialect, const TestCertificate* certificate)
    : dialect_(dialect), tls_(certificate != nullptr), loop_(certificate) {
  port_ = loop_.port();
  // The accept loop may run as soon as this returns or earlier, so port_ and the other members are
  // set before it.
  loop_.start(accept_loop());
}

// The coroutines use this object's members, so they must be gone before the members are.
FakeSpeechServer::~FakeSpeechServer() { loop_.stop(); }

// The path only tells the client where to go: serve does not check it, and the query is left for
// the client to add.
std::string FakeSpeechServer::url() const {
  const char* path = dialect_ == Dialect::soniox ? "/transcribe-websocket" : "/v1/speech-to-text/realtime";
  return std::string(tls_ ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeSpeechServer::script(std::vector<Step> steps) {
  std::lock_guard<std::mutex> l(mutex_);
  script_ = std::move(steps);
}

void FakeSpeechServer::set_upgrade(UpgradeAnswer answer, unsigned status, std::string reason) {
  std::lock_guard<std::mutex> l(mutex_);
  answer_ = answer;
  status_ = status;
  reason_ = std::move(reason);
}

void FakeSpeechServer::stop_reading_after(size_t frames) {
  std::lock_guard<std::mutex> l(mutex_);
  read_limit_ = frames;
}

// Used only for an ElevenLabs upgrade that the test has set to be accepted.
void FakeSpeechServer::expect_token(std::string token) {
  std::lock_guard<std::mutex> l(mutex_);
  token_ = std::move(token);
}

// Each call opens one more await_go step on every connection, including steps not reached yet.
void FakeSpeechServer::go() {
  std::lock_guard<std::mutex> l(mutex_);
  ++gates_;
  changed_.notify_all();
}

size_t FakeSpeechServer::connections() const {
  std::lock_guard<std::mutex> l(mutex_);
  return connections_;
}

size_t FakeSpeechServer::unread_bytes(size_t number) const {
  std::lock_guard<std::mutex> l(mutex_);
  // Numbers start at 1, so connection 1 is at index 0; an unknown number gives 0, the same as
  // nothing waiting.
  if (number == 0 || number > sockets_.size()) return 0;
  // Asked of the connection's own socket, which the serving thread keeps reading.
#ifdef _WIN32
  u_long waiting = 0;
  if (::ioctlsocket(sockets_[number - 1], FIONREAD, &waiting) != 0) return 0;
#else
  int waiting = 0;
  if (::ioctl(sockets_[number - 1], FIONREAD, &waiting) != 0) return 0;
#endif
  return static_cast<size_t>(waiting);
}

std::vector<FakeSpeechServer::Upgrade> FakeSpeechServer::upgrades() const {
  std::lock_guard<std::mutex> l(mutex_);
  return upgrades_;
}

std::vector<FakeSpeechServer::Frame> FakeSpeechServer::frames() const {
  std::lock_guard<std::mutex> l(mutex_);
  return frames_;
}

// Each entry holds the step's index in the script, so a test can match write times to steps.
std::vector<FakeSpeechServer::Sent> FakeSpeechServer::sent() const {
  std::lock_guard<std::mutex> l(mutex_);
  return sent_;
}

// Calls done under mutex_, so it must use the lists it is given and not this object's locking
// methods. At the time limit the result is done's last answer.
bool FakeSpeechServer::wait_until(const std::function<bool(const std::vector<Upgrade>&, const std::vector<Frame>&)>& done,
                            std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(mutex_);
  return changed_.wait_for(l, limit, [&] { return done(upgrades_, frames_); });
}

// The total covers every connection, and a recorded close counts as a frame.
bool FakeSpeechServer::wait_for_frames(size_t n, std::chrono::milliseconds limit) const {
  return wait_until([n](const auto&, const auto& frames) { return frames.size() >= n; }, limit);
}

asio::awaitable<void> FakeSpeechServer::accept_loop() {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await loop_.acceptor().async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    size_t number;
    {
      std::lock_guard<std::mutex> l(mutex_);
      // Numbered in order of acceptance, before any handshake, so connections that fail later
      // still use up a number.
      number = ++connections_;
      sockets_.push_back(socket.native_handle());
      changed_.notify_all();
    }
    // Fetched before the socket is moved from.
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
asio::awaitable<void> FakeSpeechServer::serve(std::shared_ptr<Ws> ws, size_t number) {
  error_code ec;
  // Compiled for TLS only, since the plain stream's next layer has no handshake.
  if constexpr (std::is_same_v<Ws, TlsWs>) {
    co_await ws->next_layer().async_handshake(asio::ssl::stream_base::server,
                                              asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  co_await http::async_read(ws->next_layer(), buffer, request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  UpgradeAnswer answer;
  unsigned status;
  std::string reason;
  std::vector<Step> steps;
  std::optional<size_t> read_limit;
  {
    std::lock_guard<std::mutex> l(mutex_);
    Upgrade u{std::string(request.target()), {}, number};
    for (const auto& field : request) u.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    // Parsed for both dialects, but only ElevenLabs is judged by it.
    u.query_readable = read_query(u.target, u.query);
    answer = answer_;
    status = status_;
    reason = reason_;
    // A refuse or never set by the test goes ahead of the query check, which can only turn an
    // accept into a refusal.
    if (dialect_ == Dialect::elevenlabs && answer == UpgradeAnswer::accept) {
      if (auto refusal = query_refusal(u, token_)) {
        answer = UpgradeAnswer::refuse;
        std::tie(status, reason) = *refusal;
      }
    }
    // Refused upgrades are recorded too. The push comes after the check because it moves u away.
    upgrades_.push_back(std::move(u));
    changed_.notify_all();
    steps = script_;
    read_limit = read_limit_;
  }
  if (answer == UpgradeAnswer::never) {
    // Keeps the stream alive, and so the connection open, with the upgrade unanswered.
    co_await wait_until_stopped();
    co_return;
  }
  if (answer == UpgradeAnswer::refuse) {
    http::response<http::string_body> refusal{static_cast<http::status>(status), 11};
    refusal.reason(reason);
    // The reason is sent both in the status line and as the body, so a client can read it from
    // either; prepare_payload then sets the length.
    refusal.body() = reason;
    refusal.keep_alive(false);
    refusal.prepare_payload();
    co_await http::async_write(ws->next_layer(), refusal, asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  // Takes the request already read above instead of waiting for another.
  co_await ws->async_accept(request, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;

  // A separate coroutine, so client frames are recorded even while a step writes or waits. It
  // shares ownership of the stream and keeps the connection open after the script has ended.
  auto reading = read_frames(ws, number, read_limit);
  asio::co_spawn(co_await asio::this_coro::executor, std::move(reading), asio::detached);

  // Reads frames_, so the caller must hold mutex_.
  auto frames_here = [this, number] {
    size_t n = 0;
    for (const auto& f : frames_)
      if (f.connection == number) ++n;
    return n;
  };
  size_t gates_used = 0;
  for (size_t index = 0; index < steps.size(); ++index) {
    const Step& step = steps[index];
    switch (step.kind) {
      case Step::Kind::text:
      case Step::Kind::binary: {
        ws->text(step.kind == Step::Kind::text);
        co_await ws->async_write(asio::buffer(step.bytes), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        // Noted before taking the lock, so time spent waiting for mutex_ does not count.
        const auto written = std::chrono::steady_clock::now();
        // Taken only after the write is done, and held to the end of the case with no co_await in
        // between.
        std::lock_guard<std::mutex> l(mutex_);
        sent_.push_back({number, index, written});
        changed_.notify_all();
        break;
      }
      case Step::Kind::await_frames:
      case Step::Kind::await_text:
      case Step::Kind::await_commit:
      case Step::Kind::await_go:
        for (;;) {
          {
            // Scoped so that it is released before the pause; read_frames needs the mutex on this
            // same thread to record what the step awaits.
            std::lock_guard<std::mutex> l(mutex_);
            bool met = false;
            // The count is cumulative for the connection: if 4 frames have come, await_frames 4
            // passes at once.
            if (step.kind == Step::Kind::await_frames) met = frames_here() >= step.count;
            if (step.kind == Step::Kind::await_go) met = gates_ > gates_used;
            if (step.kind == Step::Kind::await_text)
              for (const auto& f : frames_)
                met = met || (f.connection == number && f.kind == Frame::Kind::text && f.bytes == step.bytes);
            // Any earlier commit on this connection will do and is not used up, so a second
            // await_commit passes at once. The Soniox dialect never sets audio, so there the step
            // is not met.
            if (step.kind == Step::Kind::await_commit)
              for (const auto& f : frames_) met = met || (f.connection == number && f.audio && f.commit);
            if (met) break;
          }
          // A short poll, since blocking on changed_ would stop the thread that brings the frames.
          co_await pause(std::chrono::milliseconds(1));
        }
        if (step.kind == Step::Kind::await_go) ++gates_used;
        break;
      case Step::Kind::delay:
        co_await pause(step.wait);
        break;
      case Step::Kind::close: {
        const std::string frame = close_frame(step.code, step.bytes);
        // Sent as raw bytes below Beast, so the step is done once they are written and does not
        // wait for the client's reply.
        co_await asio::async_write(ws->next_layer(), asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        break;
      }
      case Step::Kind::drop:
        // Closes the TCP socket alone: no close frame, no TLS shutdown, and the steps after it do
        // not run.
        beast::get_lowest_layer(*ws).socket().close(ec);
        co_return;
    }
  }
}

// The read half: every frame recorded, a close answered at once (Beast does), and nothing
// more read once the limit is reached, the connection held open until the server ends.
template <class Ws>
asio::awaitable<void> FakeSpeechServer::read_frames(std::shared_ptr<Ws> ws, size_t number, std::optional<size_t> limit) {
  size_t read = 0;
  for (;;) {
    // Counts messages, not bytes. With a limit of 2, two are recorded and the rest stays unread
    // for unread_bytes to show.
    if (limit && read >= *limit) {
      co_await wait_until_stopped();
      co_return;
    }
    beast::flat_buffer b;
    error_code e;
    co_await ws->async_read(b, asio::redirect_error(asio::use_awaitable, e));
    // The time of arrival, taken before the lock so that a busy mutex does not shift it.
    const auto received = std::chrono::steady_clock::now();
    // Taken after the read has resumed and released at the end of each pass, so it is never held
    // while suspended.
    std::lock_guard<std::mutex> l(mutex_);
    if (e == websocket::error::closed) {
      frames_.push_back({Frame::Kind::close, std::string(ws->reason().reason.data(), ws->reason().reason.size()),
                         static_cast<uint16_t>(ws->reason().code), number});
      changed_.notify_all();
      co_return;
    }
    // Any other end, such as a drop step closing the socket, leaves no frame behind.
    if (e) co_return;
    Frame f{ws->got_text() ? Frame::Kind::text : Frame::Kind::binary, beast::buffers_to_string(b.data()), 0, number};
    // Decoded before the push, so a test woken by changed_ sees the audio and commit already
    // filled in.
    if (dialect_ == Dialect::elevenlabs && f.kind == Frame::Kind::text) read_chunk(f);
    f.received = received;
    frames_.push_back(std::move(f));
    ++read;
    changed_.notify_all();
  }
}

}  // namespace vesk::peers
