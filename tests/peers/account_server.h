// A fake of the account server's recording transfer on 127.0.0.1: whole-file and piece PUTs,
// the multipart road, the closing of pieces, the live chunks and their join, and attachments.
// It keeps what it is sent, answers as the real server does, notes every request a correct
// client would never make, and can be told to fail the ways a real server fails: any status,
// a closed connection, a body cut off, a lost answer, a slow or missing answer, a slow read,
// and answers with wrong figures. It also plays the server's side of the browser hand-offs:
// the OAuth authorize page, the token exchange, the account read and the three account doors.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <nlohmann/json.hpp>

#include "tests/peers/loopback_server.h"
#include "tests/peers/test_certificate.h"

namespace vesk::peers {

// The lower-case hexadecimal SHA-256 of `data`.
std::string sha256_hex(std::string_view data);

// A body the server received or assembled. Bodies up to the server's keep bound are held
// whole; longer ones only as their length and digest, so a large upload costs no copy.
struct Blob {
  uint64_t size = 0;
  std::string sha256;                // lower-case hex; "" when it could not be known (see joins)
  std::optional<std::string> bytes;  // the bytes themselves, when size is within the bound
  bool same_as(std::string_view data) const { return size == data.size() && sha256 == sha256_hex(data); }
};

struct AccountServerOptions {
  const TestCertificate* certificate = nullptr;  // HTTPS with it; plain HTTP when null
  // Bodies up to this many bytes are kept whole (the JSON bodies it reads, up to 1 MiB, always).
  uint64_t keep_bound = 1 << 20;
  // How long a connection may sit between reads or writes, and how long "never" answering
  // holds an answer back, before the server closes the connection.
  std::chrono::milliseconds idle_limit{10'000};
  std::chrono::milliseconds never_limit{30'000};
  // Off only where the server's own hashing would be the thing measured (the upload benchmark):
  // a body that arrives as the next item of a sequence is then hashed once, into the sequence's
  // digest, and its own `sha256` stays "" (unknown).
  bool hash_each_part = true;
};

// Header lines in the order sent, names as sent.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The value of the first header of that name, compared without case; none when it was not sent.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

class FakeAccountServer {
 public:
  // What a request asked for, by its method and path under /v1/recordings/{R}.
  enum class Route {
    audio,               // PUT …/audio?{query} or ?piece=n
    multipart_begin,     // POST …/audio/multipart[?piece=n]
    multipart_part,      // PUT …/audio/multipart/{n}?uploadId=…
    multipart_complete,  // POST …/audio/multipart/complete?uploadId=…[&query]
    pieces,              // POST …/audio/pieces?{query}
    chunks_held,         // POST …/audio/chunks
    chunk,               // PUT …/audio/chunks/{s}/{i}
    chunks_join,         // POST …/audio/chunks/join?{query}
    chunks_drop,         // DELETE …/audio/chunks
    attachment,          // PUT …/attachments/{A}
    oauth_authorize,     // GET /oauth/authorize?…: 302 back to redirect_uri with a code
    oauth_token,         // POST /oauth/token, form-encoded
    me,                  // GET /v1/me with the bearer
    identities,          // POST /v1/identities: the link door
    calendars_connect,   // POST /v1/calendars/connect
    mailbox_connect,     // POST /v1/mailbox/connect
    door_authorize,      // GET /door/authorize?n=…: where a door's url leads; 302 back with a code
    unknown,             // anything else: 404
    // Only for matching faults:
    any,         // every request, whatever its route
    connection,  // a connection as it is accepted, before any request is read
  };

  using Options = AccountServerOptions;

  struct Request {
    size_t connection = 0;  // which accepted connection it came on, counted from 1
    std::string method, target, path, query;  // target as sent; path and query split at "?"
    Headers headers;
    Route route = Route::unknown;
    std::string recording;          // R, percent-decoded; "" when the path names none
    std::optional<uint64_t> number;  // the piece, part or chunk index the request names
    std::optional<uint32_t> stream;  // the stream of a chunk
    std::string attachment;          // A of an attachment, percent-decoded
    Blob body;
    bool whole_body = true;  // false when the body was cut off before its end
    std::optional<std::string> header(std::string_view name) const { return header_value(headers, name); }
  };

  struct Attachment {
    Headers headers;
    Blob body;
  };

  // What the server assembled for one recording.
  struct Recording {
    std::optional<Blob> whole;             // the PUT of the whole file
    std::optional<Blob> multipart;         // a completed multipart upload of the whole file
    std::map<uint64_t, Blob> pieces;       // pieces by number, by PUT or by multipart
    std::map<uint32_t, Blob> joined;       // streams joined from chunks, by stream number
    std::map<std::string, Attachment> attachments;  // by attachment id
  };

  // Requests a correct client never makes.
  struct Violation {
    enum class Kind {
      chunk_skips_ahead,     // a chunk index other than 1 … held + 1
      resent_length_differs,  // a chunk or part sent again with another length
      part_off_plan,         // a part whose number or length is not what the plan gives
      complete_with_parts_missing,
      join_bytes_differ,     // a join whose `bytes` for a stream is not what is held
      headers_out_of_order,  // authorization and x-vesk-lang not the first two named headers
      oauth_refused,         // a hand-off request the server refused (wrong form, proof, bearer …)
    };
    Kind kind;
    std::string text;
  };

  // Which request a fault meets: its route, optionally its number (piece, part or chunk
  // index), stream and recording, and the occurrence among the matching requests that arrive
  // after the fault is scripted (1 = the first; 0 = every one).
  struct When {
    Route route = Route::any;
    std::optional<uint64_t> number;
    std::optional<uint32_t> stream;
    std::optional<std::string> recording;
    unsigned occurrence = 1;
  };

  // libcurl sends a request once more, on a new connection, when a connection it reused ends
  // without an answer; a test that wants the client to see a lost answer or a closed
  // connection meets the request on a fresh connection.
  struct Fault {
    enum class Kind {
      answer,              // answer `status` and `body`; the state changes only when `take`
      close_after_accept,  // close the connection before reading anything (Route::connection)
      drop_mid_body,       // read at most `after_bytes` of the body, then close; nothing is taken
      lose_answer,         // take the request into the state, then close without answering
      delay,               // take the request, answer after `wait`
      never_answer,        // take the request, never answer (until never_limit or the end)
      slow_body,           // read the body `slice` bytes at a time, `wait` between them
    };
    Kind kind = Kind::answer;
    unsigned status = 200;
    std::string body;
    bool take = false;
    uint64_t after_bytes = 0;
    std::chrono::milliseconds wait{0};
    size_t slice = 1024;
    std::string location;      // a Location header on the answer; "" for none
    std::string content_type;  // of an `answer`; "" for application/json (none for an empty body)

    static Fault refuse(unsigned status, std::string body = {}) { return {Kind::answer, status, std::move(body)}; }
    // The request is kept as usual, and then answered with this in place of the usual answer.
    static Fault reply(unsigned status, std::string body) {
      Fault f{Kind::answer, status, std::move(body)};
      f.take = true;
      return f;
    }
    // Answers `status` with a Location header pointing at `location`; the state does not change.
    static Fault redirect(unsigned status, std::string location) {
      Fault f{Kind::answer, status};
      f.location = std::move(location);
      return f;
    }
    static Fault close_after_accept() { return {Kind::close_after_accept}; }
    static Fault drop_mid_body(uint64_t after_bytes) {
      Fault f{Kind::drop_mid_body};
      f.after_bytes = after_bytes;
      return f;
    }
    static Fault lose_answer() { return {Kind::lose_answer}; }
    static Fault delay(std::chrono::milliseconds wait) {
      Fault f{Kind::delay};
      f.wait = wait;
      return f;
    }
    static Fault never_answer() { return {Kind::never_answer}; }
    static Fault slow_body(size_t slice, std::chrono::milliseconds wait) {
      Fault f{Kind::slow_body};
      f.slice = slice;
      f.wait = wait;
      return f;
    }
  };

  // Changes the body of every usual answer of one route before it goes out (wrong figures:
  // a `Held` that lists a stream twice, a `Begun` without `totalParts`, …). It runs on the
  // server's thread, outside its lock.
  using Rewrite = std::function<std::string(const std::string& body)>;

  // How the authorize pages (the sign-in's and the doors') send the browser back: a fresh code
  // and the state as it came, unless told otherwise; `extra` is added to the query as written
  // ("error=access_denied", "join=…&join_to=…&join_door=…").
  struct AuthorizeReturn {
    enum class State { same, missing, other };
    State state = State::same;
    bool code = true;
    std::string extra;
  };

  explicit FakeAccountServer(Options options = {});
  ~FakeAccountServer();  // closes every connection still open and joins the io thread
  FakeAccountServer(const FakeAccountServer&) = delete;
  FakeAccountServer& operator=(const FakeAccountServer&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const;  // "http://127.0.0.1:<port>" or "https://…"

  // What the server answers.
  void set_answer(std::string body);  // the `Answer` of every final request
  void set_part_size(uint64_t bytes);
  // Lists these part numbers as `have` in every begin of that recording and piece, in place
  // of the parts it holds; none goes back to the parts it holds.
  void set_have(const std::string& recording, uint64_t piece, std::optional<std::vector<uint64_t>> have);
  void set_next_upload_id(std::string id);  // the id of the next multipart upload begun
  void set_max_chunk(std::optional<uint64_t> max);           // `max` of `Held`; none leaves it out
  void set_held_answer(std::optional<nlohmann::ordered_json> answer);  // `answer` of `Held`
  void set_attachment_status(unsigned status);
  void rewrite(Route route, Rewrite rewrite);  // an empty function ends the rewriting
  void script(When when, Fault fault);
  void set_authorize_return(AuthorizeReturn how);
  // The value of "user" in /v1/me's answer; none leaves the key out.
  void set_me_user(std::optional<nlohmann::json> user);
  // A bearer the account routes accept besides the tokens it issued.
  void add_token(std::string token);

  // What tests read.
  std::vector<Request> requests() const;
  // Waits until at least `count` requests were read (a cut-off one counts), at most `limit`.
  bool wait_for_requests(size_t count, std::chrono::milliseconds limit) const;
  size_t connections() const;
  Recording recording(const std::string& id) const;  // empty when it holds nothing of it
  std::vector<Violation> violations() const;

 private:
  struct State;
  struct Exchange;
  template <class Stream>
  boost::asio::awaitable<void> serve(Stream& stream, size_t connection);
  boost::asio::awaitable<void> accept_loop();
  boost::asio::awaitable<void> serve_socket(boost::asio::ip::tcp::socket socket, size_t connection);
  bool close_at_accept();          // counts the connection; answers whether a fault closes it
  void open_exchange(Exchange& ex);  // the request's head is read: its route, fault and sink
  void close_exchange(Exchange& ex);  // the body is read (or cut off): keep it and answer

  const Options options_;
  LoopbackServer loop_;
  uint16_t port_ = 0;
  mutable std::mutex state_mutex_;  // guards *state_
  mutable std::condition_variable requests_changed_;
  std::unique_ptr<State> state_;
};

}  // namespace vesk::peers
