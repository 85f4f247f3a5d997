/*
 * Plays the account service over HTTP or HTTPS on the loopback address and records what a client
 * sends. Each connection runs serve, which takes its requests in turn: open_exchange classifies
 * the head and picks a scripted fault, the body streams into an Exchange, close_exchange lets
 * State::apply update the recordings, uploads or sign-in grants, and then the answer or the
 * fault's ending follows. Connections, setters and getters share one State under state_mutex_,
 * which is not held across any co_await. Several breaches of the protocol are also noted as
 * violations, which a test reads afterwards.
 */
#include "tests/peers/account_server.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace vesk::peers {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
using Route = FakeAccountServer::Route;
using Violation = FakeAccountServer::Violation;
using Fault = FakeAccountServer::Fault;

namespace {

constexpr size_t kReadBuffer = 64 * 1024;
constexpr uint64_t kDefaultPartSize = 8'388'608;
// The least room given to JSON bodies the server must parse, even when the bound for kept audio is
// smaller.
constexpr uint64_t kJsonBound = 1 << 20;

// A running SHA-256 that can be copied midway. An Exchange can thus carry a sequence's digest
// forward on its own copy, and the sequence takes it over only once the body is accepted. Each
// object owns its context.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  Digest(const Digest& other) : ctx_(EVP_MD_CTX_new()) { EVP_MD_CTX_copy_ex(ctx_, other.ctx_); }
  // The context already owned is overwritten rather than replaced, so nothing needs freeing here.
  Digest& operator=(const Digest& other) {
    if (this != &other) EVP_MD_CTX_copy_ex(ctx_, other.ctx_);
    return *this;
  }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  void add(std::string_view data) { EVP_DigestUpdate(ctx_, data.data(), data.size()); }
  // The digest of what was added so far; more may be added after.
  std::string hex() const {
    // Finishing a digest ends its context, so a copy is finished and this one can go on taking
    // data.
    Digest copy(*this);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    EVP_DigestFinal_ex(copy.ctx_, out, &size);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < size; ++i) {
      text += kDigits[out[i] >> 4];
      text += kDigits[out[i] & 15];
    }
    return text;
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes an unsigned char because tolower is undefined for the negative values a plain
  // char may hold.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// None when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" has size 2 and is refused at i = 0, while "%41"
    // has size 3 and gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    // Steps over the two digits; the loop's own step takes the place of the "%".
    i += 2;
  }
  return out;
}

// Plain decimal digits only: no sign, no space, nothing past 2^64 - 1.
std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" parses as 12 but stops at the "x", which the end test refuses; a value out of range sets
  // ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Gives at least one part, also for empty text, and keeps empty parts: "/v1/me" becomes "", "v1"
// and "me". The parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = text.find(by);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The decoded value of the first `name=` in a query; none when absent or badly escaped.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  if (query.empty()) return std::nullopt;
  for (std::string_view pair : split(query, '&')) {
    // A pair without "=" counts as present with an empty value. The name is compared as sent,
    // without decoding it.
    size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    return percent_decoded(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
  }
  return std::nullopt;
}

// The chunks of one stream, or the parts of one multipart upload, by number from 1. Items
// that arrive in order also feed `chain`, the digest of everything joined so far, so a join
// of items too large to keep still has a digest.
struct Sequence {
  std::map<uint64_t, Blob> items;
  Digest chain;
  uint64_t chained = 0;  // items 1 … chained are in `chain`
  bool broken = false;   // an item in `chain` was replaced by other bytes

  uint64_t held_bytes() const {
    uint64_t sum = 0;
    for (const auto& [n, blob] : items) sum += blob.size;
    return sum;
  }
  // Items 1 … count joined; the caller made sure each of them is held.
  Blob joined(uint64_t count, uint64_t keep_bound) const {
    Blob out;
    bool all_kept = true;
    for (uint64_t n = 1; n <= count; ++n) {
      const Blob& item = items.at(n);
      out.size += item.size;
      all_kept = all_kept && item.bytes.has_value();
    }
    // With the bytes of each item at hand the digest is taken afresh from the joined text, so a
    // replaced item does no harm here. The joined bytes are handed on only when they fit the
    // bound.
    if (all_kept) {
      std::string all;
      for (uint64_t n = 1; n <= count; ++n) all += *items.at(n).bytes;
      out.sha256 = sha256_hex(all);
      if (all.size() <= keep_bound) out.bytes = std::move(all);
      return out;
    }
    // A digest cannot be taken back to an earlier point: with 5 items in the chain and a count of
    // 3 there is none to give. In that case, or after a replacement, only the size is reported.
    if (broken || chained > count) return out;
    Digest digest = chain;
    for (uint64_t n = chained + 1; n <= count; ++n) {
      const Blob& item = items.at(n);
      // Items past the chain must be hashed from their kept bytes. With 2 chained and a count of
      // 3, item 3 is added here, or the result stays without a digest if its bytes were dropped.
      if (!item.bytes) return out;
      digest.add(*item.bytes);
    }
    out.sha256 = digest.hex();
    return out;
  }
};

// One multipart upload not yet completed. Piece 0 stands for the recording as a whole, any other
// number for that piece of it.
struct Upload {
  std::string id, recording;
  uint64_t piece = 0, size = 0, part_size = 0, total_parts = 0;
  Sequence parts;

  // Only the last part may differ in length: 20 bytes in parts of 8 give 8, 8 and 20 - 16 = 4. The
  // number must be from 1 to total_parts, or the subtraction would wrap.
  uint64_t part_length(uint64_t n) const { return n < total_parts ? part_size : size - (n - 1) * part_size; }
};

// The streams are the chunks still held, while `made` is what the client's calls produced and what
// a test gets to see. Dropping the chunks leaves `made` alone.
struct RecordingState {
  FakeAccountServer::Recording made;
  std::map<uint32_t, Sequence> streams;
  // Lets the pieces route accept a count that equals the streams joined, when the sound came as
  // chunks.
  size_t joined_streams = 0;  // streams named by the last join
};

// A fault with its condition. `seen` counts the matches so far over all connections, to find the
// one occurrence asked for; occurrence 0 means each match.
struct Scripted {
  FakeAccountServer::When when;
  Fault fault;
  unsigned seen = 0;
};

struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type;  // "" for application/json
  std::string location;      // a redirect's target
};

// These routes are exempt from the header order check in close_exchange; a route that is not
// listed here, other than the attachment one, is held to it.
bool is_hand_off(Route route) {
  switch (route) {
    case Route::oauth_authorize:
    case Route::oauth_token:
    case Route::me:
    case Route::identities:
    case Route::calendars_connect:
    case Route::mailbox_connect:
    case Route::door_authorize:
      return true;
    default:
      return false;
  }
}

// A form field's decoded value ("+" is a space); none when absent or badly escaped.
std::optional<std::string> form_value(std::string_view form, std::string_view name) {
  std::string plain(form);
  std::replace(plain.begin(), plain.end(), '+', ' ');
  // "%2B" stays a "+": only the literal plus signs were spaces.
  return query_value(plain, name);
}

// Every byte but the unreserved ones, escaped.
std::string escaped(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : value) {
    // Unsigned, because isalnum is undefined for negative values and the shift below must give an
    // index from 0 to 15.
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The S256 form of a PKCE verifier. 32 digest bytes encode to 44 characters, one of them padding,
// so 43 remain: the length that authorize asks of a challenge.
std::string base64url_of_sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // One byte more than the text needs, for the zero that EVP_EncodeBlock writes after it; the
  // resize below takes it off again.
  std::string b64(4 * ((length + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, static_cast<int>(length));
  b64.resize(static_cast<size_t>(n));
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b64;
}

// A condition that is not set accepts any request, and one that is set refuses a request without
// that value. The occurrence is left to the caller, which does the counting.
bool matches(const FakeAccountServer::When& when, const FakeAccountServer::Request& r) {
  if (when.route != Route::any && when.route != r.route) return false;
  if (when.number && r.number != when.number) return false;
  if (when.stream && r.stream != when.stream) return false;
  if (when.recording && r.recording != *when.recording) return false;
  return true;
}

// Sets the request's route, recording, number, stream and attachment from its method and path.
void classify(FakeAccountServer::Request& r) {
  const std::string& path = r.path;
  const bool get = r.method == "GET", post = r.method == "POST";
  if (get && path == "/oauth/authorize") r.route = Route::oauth_authorize;
  if (post && path == "/oauth/token") r.route = Route::oauth_token;
  if (get && path == "/v1/me") r.route = Route::me;
  if (post && path == "/v1/identities") r.route = Route::identities;
  if (post && path == "/v1/calendars/connect") r.route = Route::calendars_connect;
  if (post && path == "/v1/mailbox/connect") r.route = Route::mailbox_connect;
  if (get && path == "/door/authorize") r.route = Route::door_authorize;
  // The fixed paths are settled; what follows handles only paths below a recording.
  if (r.route != Route::unknown) return;
  std::vector<std::string_view> seg = split(r.path, '/');
  // The shortest path that passes is "/v1/recordings/r1/audio", which splits into five parts with
  // an empty one first.
  if (seg.size() < 5 || !seg[0].empty() || seg[1] != "v1" || seg[2] != "recordings") return;
  // Decoded only after the split, so an escaped slash stays part of the id instead of starting a
  // new segment.
  std::optional<std::string> id = percent_decoded(seg[3]);
  if (!id || id->empty()) return;
  // Set before the route is known, so a request below a recording with no matching route still
  // names its recording in the log.
  r.recording = *id;
  std::vector<std::string_view> rest(seg.begin() + 4, seg.end());
  const std::string& m = r.method;
  // Without a piece in the query the number is 0. A piece that is not a number gives none, which
  // the audio and begin routes answer with 400.
  auto piece = [&]() -> std::optional<uint64_t> {
    std::optional<std::string> text = query_value(r.query, "piece");
    return text ? decimal(*text) : std::optional<uint64_t>(0);
  };
  // Compares the leading segments only, so each branch tests the number of segments as well.
  auto is = [&](std::initializer_list<std::string_view> names) {
    return rest.size() >= names.size() && std::equal(names.begin(), names.end(), rest.begin());
  };
  if (rest.size() == 2 && is({"attachments"}) && m == "PUT") {
    std::optional<std::string> a = percent_decoded(rest[1]);
    if (!a || a->empty()) return;
    r.attachment = *a;
    r.route = Route::attachment;
  } else if (rest.size() == 1 && is({"audio"}) && m == "PUT") {
    r.route = Route::audio;
    r.number = piece();
  } else if (rest.size() == 2 && is({"audio", "multipart"}) && m == "POST") {
    r.route = Route::multipart_begin;
    r.number = piece();
  } else if (rest.size() == 3 && is({"audio", "multipart", "complete"}) && m == "POST") {
    r.route = Route::multipart_complete;
  } else if (rest.size() == 3 && is({"audio", "multipart"}) && m == "PUT") {
    // A part number that does not parse leaves the route unknown, and the request is answered with
    // 404.
    if (!(r.number = decimal(rest[2]))) return;
    r.route = Route::multipart_part;
  } else if (rest.size() == 2 && is({"audio", "pieces"}) && m == "POST") {
    r.route = Route::pieces;
  } else if (rest.size() == 2 && is({"audio", "chunks"}) && (m == "POST" || m == "DELETE")) {
    r.route = m == "POST" ? Route::chunks_held : Route::chunks_drop;
  } else if (rest.size() == 3 && is({"audio", "chunks", "join"}) && m == "POST") {
    // "join" is told from a chunk by length: a chunk has both a stream and a number after
    // "chunks", four segments in all.
    r.route = Route::chunks_join;
  } else if (rest.size() == 4 && is({"audio", "chunks"}) && m == "PUT") {
    std::optional<uint64_t> s = decimal(rest[2]), i = decimal(rest[3]);
    // The stream is checked against 32 bits before the cast, which would otherwise turn 4294967296
    // into stream 0.
    if (!s || *s > UINT32_MAX || !i) return;
    r.stream = static_cast<uint32_t>(*s);
    r.number = i;
    r.route = Route::chunk;
  }
}

// curl writes these lines of its own before the ones it is given.
bool is_curls_own(const std::string& name) { return name == "host" || name == "user-agent" || name == "accept"; }

// Looks at the first two headers left once curl's own are skipped, names compared without case. A
// request with fewer than two such headers is at fault too.
std::optional<std::string> header_order_fault(const FakeAccountServer::Request& r) {
  std::vector<std::string> first;
  for (const auto& [name, value] : r.headers) {
    std::string l = lower(name);
    if (is_curls_own(l)) continue;
    first.push_back(l);
    if (first.size() == 2) break;
  }
  if (first.size() == 2 && first[0] == "authorization" && first[1] == "x-vesk-lang") return std::nullopt;
  // The message lists the header names as they came, curl's own included, so the order can be read
  // from it.
  std::string names;
  for (const auto& [name, value] : r.headers) names += (names.empty() ? "" : ", ") + lower(name);
  return r.method + " " + r.path + ": authorization and x-vesk-lang are not the first two headers (" + names + ")";
}

// None when the bytes were not kept, when they are not JSON, and when the JSON is not an object.
// Parsing reports bad input as a discarded value rather than by throwing.
std::optional<json> json_body(const Blob& body) {
  if (!body.bytes) return std::nullopt;
  json value = json::parse(*body.bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

std::optional<uint64_t> unsigned_key(const json& object, const char* key) {
  auto it = object.find(key);
  // A negative number, a fraction and a number in quotes all count as missing: 5 passes, while -5,
  // 5.0 and "5" do not.
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

// Decides at compile time whether close_quietly ends TLS first; a plain stream has no
// async_shutdown to call.
template <class Stream>
constexpr bool kIsTls = !std::is_same_v<Stream, beast::tcp_stream>;

// Closes at once: data not yet read makes the system answer the client with a reset.
template <class Stream>
void close_abruptly(Stream& stream) {
  // Filled and then ignored: the client may have gone already, and the socket is to be closed in
  // either case.
  boost::system::error_code ec;
  auto& socket = beast::get_lowest_layer(stream).socket();
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

// Closes the way a server that ends a connection does: TLS's close notice, then the end of
// the stream, so the client reads a clean end with no answer in it.
template <class Stream>
asio::awaitable<void> close_quietly(Stream& stream) {
  boost::system::error_code ec;
  if constexpr (kIsTls<Stream>) {
    // The TLS shutdown waits for the client's own close notice, so a client that never sends one
    // holds the connection for a second at most.
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }
  auto& socket = beast::get_lowest_layer(stream).socket();
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  Digest digest;
  digest.add(data);
  return digest.hex();
}

std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  // The first header of that name wins, and case does not matter, as HTTP has it.
  for (const auto& [n, value] : headers)
    if (beast::iequals(n, name)) return value;
  return std::nullopt;
}

// The methods take no lock themselves: open_exchange and close_exchange hold state_mutex_ around
// them, and locking it again inside would deadlock.
struct FakeAccountServer::State {
  std::string answer = R"({"status":"uploaded"})";
  uint64_t part_size = kDefaultPartSize;
  // Lists of parts set by a test, by recording and piece; begin reports such a list instead of the
  // parts really held.
  std::map<std::pair<std::string, uint64_t>, std::vector<uint64_t>> have;
  // Used up by the next upload that starts afresh; one that resumes keeps its id and leaves this
  // waiting.
  std::optional<std::string> next_upload_id;
  unsigned uploads_begun = 0;
  std::optional<uint64_t> max_chunk;
  std::optional<ordered_json> held_answer;
  unsigned attachment_status = 200;
  std::map<Route, Rewrite> rewrites;
  // In the order they were added, which decides between two that apply to one request. They stay
  // after use, their counts carried on.
  std::vector<Scripted> faults;
  std::vector<Request> requests;
  size_t connections = 0;
  std::map<std::string, Upload> uploads;  // unfinished multipart uploads, by id
  std::map<std::string, RecordingState> recordings;
  std::vector<Violation> violations;

  // The hand-offs.
  std::string origin;
  FakeAccountServer::AuthorizeReturn authorize_return;
  std::optional<json> me_user = json{{"id", "user-1"}, {"name", "Ann"}};
  std::set<std::string> tokens;  // bearers the account routes accept
  // One counter for codes and tokens, so a first sign-in gets "code-1" and then "token-2".
  unsigned issued = 0;
  // What a code was issued for. The token route compares the verifier and the redirect with it and
  // accepts the code once.
  struct Grant {
    std::string challenge, redirect_uri;
    bool used = false;
  };
  std::map<std::string, Grant> grants;  // by code
  struct DoorVisit {
    std::string redirect_uri;
    std::optional<std::string> state;  // echoed back: the link door's
  };
  std::vector<DoorVisit> doors;  // by n − 1

  void violated(Violation::Kind kind, std::string text) { violations.push_back({kind, std::move(text)}); }
  Upload* upload_of(const Request& r) {
    std::optional<std::string> id = query_value(r.query, "uploadId");
    if (!id) return nullptr;
    auto it = uploads.find(*id);
    // An id that belongs to another recording is treated like an unknown one.
    return it == uploads.end() || it->second.recording != r.recording ? nullptr : &it->second;
  }
  Sequence* sequence_of(const Request& r) {
    if (r.route == Route::multipart_part) {
      Upload* up = upload_of(r);
      return up ? &up->parts : nullptr;
    }
    // Creates the recording and the stream when they are new, before the chunk is accepted. Empty
    // streams can therefore exist, and held and drop pass over them.
    if (r.route == Route::chunk) return &recordings[r.recording].streams[*r.stream];
    return nullptr;
  }

  Reply apply(const Request& r, const Exchange& ex, uint64_t keep_bound);
  Reply audio(const Request& r);
  Reply begin(const Request& r);
  Reply part(const Request& r, const Exchange& ex);
  Reply complete(const Request& r, uint64_t keep_bound);
  Reply pieces(const Request& r);
  Reply held(const Request& r);
  Reply chunk(const Request& r, const Exchange& ex);
  Reply join(const Request& r, uint64_t keep_bound);
  Reply drop(const Request& r);
  Reply attachment(const Request& r);
  Reply authorize(const Request& r);
  Reply token(const Request& r);
  Reply me(const Request& r);
  Reply door(const Request& r);
  Reply door_authorize(const Request& r);
  Reply refused(unsigned status, const std::string& error, const std::string& why);
  std::string returned_to(const std::string& redirect_uri, const std::string& code, const std::optional<std::string>& state);
  bool bearer_ok(const Request& r);
  // Keeps item n of a sequence, the chain of digests carried on when the item came next.
  void keep_item(Sequence& seq, uint64_t n, const Exchange& ex);
};

// One request as it goes through: its head, the fault it meets, its body as it arrives, and
// the answer.
struct FakeAccountServer::Exchange {
  // The request as the log will show it. The head is filled in before the body is read, the body
  // and its completeness in close_exchange and just before it.
  Request request;
  std::optional<Fault> fault;
  Digest digest;
  std::optional<Digest> chained;  // the sequence's digest with this body added, when it is next
  std::string bytes;
  bool keeping = true;
  // Counts the whole body, also the part of it whose bytes were dropped.
  uint64_t size = 0;
  uint64_t keep_bound = 0;
  bool hash_alone = true;  // off: a body that is the next item of a sequence is hashed only into the chain
  Reply reply;
  Rewrite rewrite;

  void add(std::string_view data) {
    if (hash_alone || !chained) digest.add(data);
    if (chained) chained->add(data);
    size += data.size();
    // Once the body outgrows the bound nothing of it is kept: with a bound of 10, 8 bytes held and
    // 4 more arriving, all 12 are left out. The size and the digest go on.
    if (keeping && bytes.size() + data.size() > keep_bound) {
      keeping = false;
      // Swapping with an empty string gives the memory back at once, where clear would keep the
      // capacity.
      std::string().swap(bytes);
    }
    if (keeping) bytes.append(data);
  }
  Blob blob() const {
    Blob b;
    b.size = size;
    if (hash_alone || !chained) b.sha256 = digest.hex();
    if (keeping) b.bytes = bytes;
    return b;
  }
};

FakeAccountServer::FakeAccountServer(Options options)
    : options_(options), loop_(options.certificate), port_(loop_.port()), state_(std::make_unique<State>()) {
  // Set before the loop starts, because the door route builds its links from it as soon as
  // requests come in.
  state_->origin = origin();
  loop_.start(accept_loop());
}

// The connections still open reach the state, so they end before it does.
FakeAccountServer::~FakeAccountServer() { loop_.stop(); }

std::string FakeAccountServer::origin() const {
  return std::string(options_.certificate ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

asio::awaitable<void> FakeAccountServer::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await loop_.acceptor().async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // A failed accept ends the loop for good; connections already being served run on by
    // themselves.
    if (ec) co_return;
    size_t connection = 0;
    bool close = false;
    {
      std::lock_guard<std::mutex> l(state_mutex_);
      // Connections are numbered from 1, and one that a script closes at once is counted as well.
      connection = ++state_->connections;
      for (Scripted& s : state_->faults) {
        if (s.when.route != Route::connection) continue;
        // Each connection script counts each connection, even when another one has already decided
        // to close it.
        ++s.seen;
        if (s.when.occurrence == 0 || s.seen == s.when.occurrence) close = true;
      }
    }
    if (close) {
      socket.shutdown(tcp::socket::shutdown_both, ec);
      socket.close(ec);
      continue;
    }
    // Each connection runs as a coroutine of its own, so a slow or stalled client does not keep
    // the next from being accepted.
    asio::co_spawn(loop_.io(), serve_socket(std::move(socket), connection), asio::detached);
  }
}

asio::awaitable<void> FakeAccountServer::serve_socket(tcp::socket socket, size_t connection) {
  boost::system::error_code ec;
  if (asio::ssl::context* tls = loop_.tls()) {
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    // The idle limit holds for the handshake too, so a client that connects and says nothing is
    // let go.
    beast::get_lowest_layer(stream).expires_after(options_.idle_limit);
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await serve(stream, connection);
  } else {
    beast::tcp_stream stream(std::move(socket));
    co_await serve(stream, connection);
  }
}

template <class Stream>
asio::awaitable<void> FakeAccountServer::serve(Stream& stream, size_t connection) {
  auto& lowest = beast::get_lowest_layer(stream);
  beast::flat_buffer buffer(kReadBuffer);
  // The parser reads as much as the buffer has room for, and an empty buffer has room for 512
  // bytes: a body would come in 512-byte reads, each a round trip through Wine's sockets there.
  buffer.reserve(kReadBuffer);
  std::vector<char> slice(kReadBuffer);
  for (;;) {
    boost::system::error_code ec;
    // A parser takes a single message, so each request gets a new one. The buffer outlives it,
    // because it may already hold the start of the next request.
    http::request_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);  // bodies of any length arrive piece by piece
    lowest.expires_after(options_.idle_limit);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    // Also the usual end of a connection: the client closed it or stayed idle past the limit
    // between requests. Nothing is recorded then.
    if (ec) co_return;
    auto& head = parser.get();

    Exchange ex;
    ex.keep_bound = options_.keep_bound;
    ex.hash_alone = options_.hash_each_part;
    ex.request.connection = connection;
    ex.request.method = std::string(head.method_string());
    ex.request.target = std::string(head.target());
    size_t question = ex.request.target.find('?');
    ex.request.path = ex.request.target.substr(0, question);
    if (question != std::string::npos) ex.request.query = ex.request.target.substr(question + 1);
    for (const auto& field : head) ex.request.headers.emplace_back(field.name_string(), field.value());
    // Has to come before the body is read, since the fault it picks may slow or cut the reading
    // and the chain it copies takes in the body.
    open_exchange(ex);
    // A body announced as too long is not collected at all. This comes after open_exchange, which
    // may have raised the bound for a JSON body.
    if (parser.content_length() && *parser.content_length() > ex.keep_bound) ex.keeping = false;
    const Fault::Kind kind = ex.fault ? ex.fault->kind : Fault::Kind::answer;

    // A client that sent this header holds its body back until it is told to go on, so the interim
    // answer must leave before the read loop.
    if (beast::iequals(head[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on(http::status::continue_, 11);
      co_await http::async_write(stream, go_on, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }

    bool cut = false;
    while (!parser.is_done()) {
      size_t room = slice.size();
      // At least one byte of room, whatever slice was scripted, or the loop would make no
      // progress.
      if (kind == Fault::Kind::slow_body) room = std::max<size_t>(1, std::min(room, ex.fault->slice));
      if (kind == Fault::Kind::drop_mid_body) {
        if (ex.size >= ex.fault->after_bytes) {
          cut = true;
          break;
        }
        // The room shrinks so that the cut falls on the exact byte: with after_bytes at 100,000
        // and full reads, 65,536 bytes come first and then 34,464.
        room = static_cast<size_t>(std::min<uint64_t>(room, ex.fault->after_bytes - ex.size));
      }
      // The parser moves these two forward as it fills the slice, so both are set anew for each
      // read and what is left of size tells how much came.
      head.body().data = slice.data();
      head.body().size = room;
      lowest.expires_after(options_.idle_limit);
      co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      // Says only that the slice is full, not that the read failed; the next round supplies room
      // again.
      if (ec == http::error::need_buffer) ec = {};
      size_t got = room - head.body().size;
      // Bytes that came along with an error still count, so the log shows how far a broken body
      // got.
      ex.add(std::string_view(slice.data(), got));
      if (ec) {
        cut = true;
        break;
      }
      if (kind == Fault::Kind::slow_body && got > 0 && !parser.is_done()) co_await wait_for(ex.fault->wait);
    }
    // A drop closes even when the body ended first: the request is never taken.
    ex.request.whole_body = parser.is_done();
    cut = cut || kind == Fault::Kind::drop_mid_body;
    // The request is logged before its answer leaves or the connection closes, so a client that
    // has its answer finds the request in requests().
    close_exchange(ex);
    if (cut) {
      close_abruptly(stream);
      co_return;
    }
    // Runs once the lock is released, so a rewrite may call this server's own methods without a
    // deadlock.
    if (ex.rewrite) ex.reply.body = ex.rewrite(ex.reply.body);

    // The state has already taken the request by now and only the answer is lost, which is the
    // case where a client must cope with repeating finished work.
    if (kind == Fault::Kind::lose_answer) {
      co_await close_quietly(stream);
      co_return;
    }
    // The connection stays open without a word until the limit, and is then closed abruptly so
    // that the coroutine ends.
    if (kind == Fault::Kind::never_answer) {
      co_await wait_for(options_.never_limit);
      close_abruptly(stream);
      co_return;
    }
    if (kind == Fault::Kind::delay) co_await wait_for(ex.fault->wait);

    http::response<http::string_body> res;
    res.version(11);
    res.result(ex.reply.status);
    res.set(http::field::server, "fake-account");
    if (!ex.reply.content_type.empty())
      res.set(http::field::content_type, ex.reply.content_type);
    else if (!ex.reply.body.empty())
      res.set(http::field::content_type, "application/json");
    // A redirect made by the route itself comes before one scripted with the fault.
    if (!ex.reply.location.empty())
      res.set(http::field::location, ex.reply.location);
    else if (ex.fault && !ex.fault->location.empty())
      res.set(http::field::location, ex.fault->location);
    res.body() = std::move(ex.reply.body);
    res.keep_alive(head.keep_alive());
    // Sets the content length from the body, so it must follow the line that moves the body in.
    res.prepare_payload();
    lowest.expires_after(options_.idle_limit);
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!res.keep_alive()) {
      co_await close_quietly(stream);
      co_return;
    }
  }
}

// Settles what must be known before the body arrives: the route, the fault, how much to keep and
// whether the body continues a digest chain.
void FakeAccountServer::open_exchange(Exchange& ex) {
  classify(ex.request);
  std::lock_guard<std::mutex> l(state_mutex_);
  State& s = *state_;
  for (Scripted& scripted : s.faults) {
    // Scripts for connections are counted in accept_loop, so they are passed over here.
    if (scripted.when.route == Route::connection || !matches(scripted.when, ex.request)) continue;
    // Each matching script counts the request, even after an earlier one supplied the fault. Of
    // several that apply, the one added first wins.
    ++scripted.seen;
    if (!ex.fault && (scripted.when.occurrence == 0 || scripted.seen == scripted.when.occurrence))
      ex.fault = scripted.fault;
  }
  const Request& r = ex.request;
  // The server reads these bodies, so it keeps them whatever the bound for audio.
  if (r.route == Route::multipart_begin || r.route == Route::pieces || r.route == Route::chunks_join)
    ex.keep_bound = std::max(ex.keep_bound, kJsonBound);
  if (r.route == Route::multipart_part || r.route == Route::chunk) {
    Sequence* seq = s.sequence_of(r);
    // Only the next item in order can extend the chain: with items 1 to 3 in it, a request for
    // item 4 starts from a copy of their digest. Because it is a copy, a body that breaks off
    // leaves the sequence unharmed.
    if (seq && !seq->broken && seq->chained + 1 == *r.number) ex.chained = seq->chain;
  }
}

// Finishes the request in one step under the lock: the state's change, the choice of answer and
// the log entry, so a test never sees one without the others.
void FakeAccountServer::close_exchange(Exchange& ex) {
  {
    std::lock_guard<std::mutex> l(state_mutex_);
    State& s = *state_;
    Request& r = ex.request;
    r.body = ex.blob();
    if (r.route != Route::attachment && !is_hand_off(r.route))
      if (std::optional<std::string> fault = header_order_fault(r))
        s.violated(Violation::Kind::headers_out_of_order, std::move(*fault));
    const Fault::Kind kind = ex.fault ? ex.fault->kind : Fault::Kind::answer;
    // A scripted answer without `take` keeps the request from the state, as does a dropped body.
    // With `take` the state changes as usual and only the answer is replaced.
    const bool refused = (ex.fault && kind == Fault::Kind::answer && !ex.fault->take) || kind == Fault::Kind::drop_mid_body;
    // The configured bound is passed here, not the one raised for JSON bodies, because it limits
    // the audio that a join or a completion keeps.
    if (r.whole_body && !refused) ex.reply = s.apply(r, ex, options_.keep_bound);
    if (ex.fault && ex.fault->kind == Fault::Kind::answer) {
      // A scripted answer goes out as written; the route's rewrite applies only where there is
      // none.
      ex.reply = {ex.fault->status, ex.fault->body, ex.fault->content_type, {}};
    } else if (auto it = s.rewrites.find(r.route); it != s.rewrites.end()) {
      ex.rewrite = it->second;
    }
    s.requests.push_back(r);
  }
  // Wakes wait_for_requests after the lock is released, so the waiting thread can take it straight
  // away.
  requests_changed_.notify_all();
}

// The state side of each route. Each runs under the state lock once the whole body is in.
Reply FakeAccountServer::State::apply(const Request& r, const Exchange& ex, uint64_t keep_bound) {
  switch (r.route) {
    case Route::audio: return audio(r);
    case Route::multipart_begin: return begin(r);
    case Route::multipart_part: return part(r, ex);
    case Route::multipart_complete: return complete(r, keep_bound);
    case Route::pieces: return pieces(r);
    case Route::chunks_held: return held(r);
    case Route::chunk: return chunk(r, ex);
    case Route::chunks_join: return join(r, keep_bound);
    case Route::chunks_drop: return drop(r);
    case Route::attachment: return attachment(r);
    case Route::oauth_authorize: return authorize(r);
    case Route::oauth_token: return token(r);
    case Route::me: return me(r);
    case Route::identities:
    case Route::calendars_connect:
    case Route::mailbox_connect: return door(r);
    case Route::door_authorize: return door_authorize(r);
    default: return {404, "no such route"};
  }
}

Reply FakeAccountServer::State::audio(const Request& r) {
  if (!r.number) return {400, "piece is not a number"};
  Recording& made = recordings[r.recording].made;
  // Asks the query again, because the number is 0 both without a piece and with "piece=0"; only a
  // named piece goes into the list of pieces.
  if (query_value(r.query, "piece"))
    made.pieces[*r.number] = r.body;
  else
    made.whole = r.body;
  return {200, answer};
}

Reply FakeAccountServer::State::begin(const Request& r) {
  if (!r.number) return {400, "piece is not a number"};
  std::optional<json> body = json_body(r.body);
  std::optional<uint64_t> total = body ? unsigned_key(*body, "totalBytes") : std::nullopt;
  // The mime type must be there as a string, but its value is not looked at or kept.
  if (!total || !body->contains("mime") || !(*body)["mime"].is_string())
    return {400, "the begin body is not {mime, totalBytes}"};
  const uint64_t piece = *r.number;
  Upload* up = nullptr;
  for (auto it = uploads.begin(); it != uploads.end(); ++it) {
    if (it->second.recording != r.recording || it->second.piece != piece) continue;
    // An unfinished upload of the same file resumes; one of another size starts afresh.
    if (it->second.size == *total && it->second.part_size == part_size) {
      up = &it->second;
    } else {
      // The erase invalidates the iterator, so the loop must stop after it. One match is enough,
      // as begin leaves at most one unfinished upload for a recording and piece.
      uploads.erase(it);
    }
    break;
  }
  if (!up) {
    std::string id = next_upload_id ? *next_upload_id : "upload-" + std::to_string(uploads_begun + 1);
    next_upload_id.reset();
    ++uploads_begun;
    Upload fresh;
    fresh.id = id;
    fresh.recording = r.recording;
    fresh.piece = piece;
    fresh.size = *total;
    fresh.part_size = part_size;
    // Division rounded up: 20 bytes in parts of 8 give 2 + 1 = 3, and 16 bytes give 2. An empty
    // file still has one part, of no bytes, and a part size of 0 gives no parts instead of a
    // division by zero.
    fresh.total_parts = part_size == 0 ? 0 : std::max<uint64_t>(1, *total / part_size + (*total % part_size != 0));
    up = &(uploads[id] = std::move(fresh));
  }
  std::vector<uint64_t> have_now;
  // A list set by the test wins over the parts really held, so a client can be told of parts that
  // are not there.
  if (auto it = have.find({r.recording, piece}); it != have.end()) {
    have_now = it->second;
  } else {
    for (const auto& [n, blob] : up->parts.items) have_now.push_back(n);
  }
  // The ordered JSON type keeps the keys in the order written here.
  ordered_json begun = {
      {"uploadId", up->id}, {"partSize", up->part_size}, {"totalParts", up->total_parts}, {"have", have_now}};
  return {200, begun.dump()};
}

void FakeAccountServer::State::keep_item(Sequence& seq, uint64_t n, const Exchange& ex) {
  auto old = seq.items.find(n);
  // Checked again although open_exchange did so: the lock was free while the body came in, and
  // another connection may have delivered the same item or spoiled the chain.
  if (ex.chained && seq.chained + 1 == n && !seq.broken) {
    seq.chain = *ex.chained;
    seq.chained = n;
  } else if (n <= seq.chained && old != seq.items.end() && old->second.sha256 != ex.request.body.sha256) {
    // The chain holds the old bytes and cannot take them out again. An item sent again with the
    // same digest leaves it whole.
    seq.broken = true;
  }
  // The newest body always replaces the held one, and only after the comparison above has read the
  // old digest.
  seq.items[n] = ex.request.body;
}

Reply FakeAccountServer::State::part(const Request& r, const Exchange& ex) {
  Upload* up = upload_of(r);
  if (!up) return {404, "no such upload"};
  const uint64_t n = *r.number;
  const std::string name = "part " + std::to_string(n) + " of upload " + up->id;
  // Tested before part_length is called, which is defined only for numbers inside the plan.
  if (n == 0 || n > up->total_parts) {
    violated(Violation::Kind::part_off_plan, name + " is past the plan of " + std::to_string(up->total_parts) + " parts");
    return {422, "part " + std::to_string(n) + " is past the plan"};
  }
  // A part of the wrong length is noted but still kept and answered with 200, so the client
  // carries on and the test finds the violation.
  if (r.body.size != up->part_length(n))
    violated(Violation::Kind::part_off_plan, name + " has " + std::to_string(r.body.size) + " bytes, the plan gives " +
                                                 std::to_string(up->part_length(n)));
  // Must precede keep_item, which overwrites the length it compares with.
  if (auto old = up->parts.items.find(n); old != up->parts.items.end() && old->second.size != r.body.size)
    violated(Violation::Kind::resent_length_differs, name + " was sent again with " + std::to_string(r.body.size) +
                                                         " bytes in place of " + std::to_string(old->second.size));
  keep_item(up->parts, n, ex);
  return {200, "{}"};
}

Reply FakeAccountServer::State::complete(const Request& r, uint64_t keep_bound) {
  Upload* up = upload_of(r);
  if (!up) return {404, "no such upload"};
  std::string missing;
  // Gathers each gap so that one answer names them all. Past this check parts 1 to total_parts are
  // present, as joined requires of its caller.
  for (uint64_t n = 1; n <= up->total_parts; ++n)
    if (!up->parts.items.count(n)) missing += (missing.empty() ? "" : ", ") + std::to_string(n);
  if (!missing.empty()) {
    violated(Violation::Kind::complete_with_parts_missing, "upload " + up->id + " completed without parts " + missing);
    return {400, "parts " + missing + " are missing"};
  }
  Blob whole = up->parts.joined(up->total_parts, keep_bound);
  Recording& made = recordings[r.recording].made;
  if (up->piece == 0)
    made.multipart = std::move(whole);
  else
    made.pieces[up->piece] = std::move(whole);
  // Copied because the erase destroys the upload that `up` points to. From then on the id is
  // unknown, and completing it a second time gives 404.
  const std::string id = up->id;
  uploads.erase(id);
  return {200, answer};
}

Reply FakeAccountServer::State::pieces(const Request& r) {
  std::optional<json> body = json_body(r.body);
  std::optional<uint64_t> count = body ? unsigned_key(*body, "count") : std::nullopt;
  if (!count) return {400, "the body is not {count}"};
  const RecordingState& rec = recordings[r.recording];
  uint64_t here = 0;
  // The count is the client's and may be huge, so the loop also ends one past the number of pieces
  // held: with 3 pieces and a count of a billion it makes at most 4 rounds. A full set is still
  // counted whole.
  for (uint64_t n = 1; n <= *count && n <= rec.made.pieces.size() + 1; ++n) here += rec.made.pieces.count(n);
  // Either each of the pieces is here, or the last join named that many streams.
  if (here == *count || rec.joined_streams == *count) return {200, answer};
  return {409, "only " + std::to_string(here) + " of the " + std::to_string(*count) + " pieces are here"};
}

Reply FakeAccountServer::State::held(const Request& r) {
  ordered_json streams = ordered_json::array();
  for (const auto& [number, seq] : recordings[r.recording].streams) {
    // A stream that was only asked for has no chunks and is left out.
    if (seq.items.empty()) continue;
    ordered_json chunks = ordered_json::array();
    for (const auto& [n, blob] : seq.items) chunks.push_back(blob.size);
    // Chunks of 10 and 5 bytes in stream 0 are reported as chunks [10, 5] with a reach of 15.
    streams.push_back({{"stream", number}, {"chunks", chunks}, {"reach", seq.held_bytes()}});
  }
  ordered_json out = {{"held", streams}};
  if (max_chunk) out["max"] = *max_chunk;
  if (held_answer) out["answer"] = *held_answer;
  return {200, out.dump()};
}

Reply FakeAccountServer::State::chunk(const Request& r, const Exchange& ex) {
  Sequence& seq = recordings[r.recording].streams[*r.stream];
  const uint64_t i = *r.number;
  const std::string name = "chunk " + std::to_string(i) + " of stream " + std::to_string(*r.stream);
  // Chunks must come without gaps: with 3 held, number 2 replaces one, number 4 adds one and
  // number 5 is refused. The numbers held thus always run from 1 to the size, which the join
  // relies on.
  if (i == 0 || i > seq.items.size() + 1) {
    violated(Violation::Kind::chunk_skips_ahead,
             name + " skips ahead of the " + std::to_string(seq.items.size()) + " held");
    return {422, name + " skips ahead"};
  }
  if (auto old = seq.items.find(i); old != seq.items.end() && old->second.size != r.body.size)
    violated(Violation::Kind::resent_length_differs, name + " was sent again with " + std::to_string(r.body.size) +
                                                         " bytes in place of " + std::to_string(old->second.size));
  keep_item(seq, i, ex);
  return {200, "{}"};
}

Reply FakeAccountServer::State::join(const Request& r, uint64_t keep_bound) {
  std::optional<json> body = json_body(r.body);
  if (!body || !body->contains("mime") || !body->contains("streams") || !(*body)["streams"].is_array())
    return {400, "the join body is not {mime, streams}"};
  RecordingState& rec = recordings[r.recording];
  // The whole list is read before any stream is joined, so a malformed entry late in it does not
  // leave half a join behind.
  std::vector<std::pair<uint32_t, uint64_t>> listed;
  for (const json& entry : (*body)["streams"]) {
    std::optional<uint64_t> stream = entry.is_object() ? unsigned_key(entry, "stream") : std::nullopt;
    std::optional<uint64_t> bytes = entry.is_object() ? unsigned_key(entry, "bytes") : std::nullopt;
    if (!stream || *stream > UINT32_MAX || !bytes) return {400, "a stream of the join is not {stream, bytes}"};
    listed.emplace_back(static_cast<uint32_t>(*stream), *bytes);
  }
  for (const auto& [stream, bytes] : listed) {
    // A stream the server has not heard of appears here as an empty one holding 0 bytes.
    const Sequence& seq = rec.streams[stream];
    // A difference is noted, but the join goes on with what is held.
    if (seq.held_bytes() != bytes)
      violated(Violation::Kind::join_bytes_differ, "the join names " + std::to_string(bytes) + " bytes of stream " +
                                                       std::to_string(stream) + ", " +
                                                       std::to_string(seq.held_bytes()) + " are held");
    rec.made.joined[stream] = seq.joined(seq.items.size(), keep_bound);
  }
  // The chunks stay held after a join, until the client deletes them.
  rec.joined_streams = listed.size();
  return {200, answer};
}

Reply FakeAccountServer::State::drop(const Request& r) {
  auto it = recordings.find(r.recording);
  bool holds = false;
  if (it != recordings.end())
    for (const auto& [n, seq] : it->second.streams) holds = holds || !seq.items.empty();
  // Streams without chunks do not count, so a second delete in a row gets 404 as well.
  if (!holds) return {404, "no chunks are held"};
  it->second.streams.clear();
  return {200, ""};
}

Reply FakeAccountServer::State::attachment(const Request& r) {
  // Stored whatever status is set for the answer, so an upload that is answered with an error can
  // still be examined.
  recordings[r.recording].made.attachments[r.attachment] = {r.headers, r.body};
  return {attachment_status, ""};
}

// ---- The hand-offs ----

Reply FakeAccountServer::State::refused(unsigned status, const std::string& error, const std::string& why) {
  // A refusal in the hand-offs that goes through here is a violation too, so a test notices it
  // even when the client hides the error.
  violated(Violation::Kind::oauth_refused, why);
  return {status, json{{"error", error}, {"error_description", why}}.dump(), {}, {}};
}

// Builds the link that sends the browser back, shaped by authorize_return. Normally
// "?code=code-1&state=abc" follows the redirect; the code can be left out, and the state left out
// or replaced by a wrong one.
std::string FakeAccountServer::State::returned_to(const std::string& redirect_uri, const std::string& code,
                                                  const std::optional<std::string>& state) {
  using State = FakeAccountServer::AuthorizeReturn::State;
  std::vector<std::string> pieces;
  if (authorize_return.code) pieces.push_back("code=" + escaped(code));
  if (authorize_return.state == State::same && state) pieces.push_back("state=" + escaped(*state));
  if (authorize_return.state == State::other) pieces.push_back("state=not-the-state-sent");
  // Added as it stands, without escaping, so it may hold several pairs.
  if (!authorize_return.extra.empty()) pieces.push_back(authorize_return.extra);
  std::string query;
  for (const std::string& p : pieces) query += (query.empty() ? "" : "&") + p;
  return redirect_uri + (query.empty() ? "" : "?" + query);
}

Reply FakeAccountServer::State::authorize(const Request& r) {
  auto q = [&](const char* name) { return query_value(r.query, name); };
  std::optional<std::string> redirect = q("redirect_uri"), challenge = q("code_challenge"), state = q("state");
  // Compared as optionals, so a parameter that is missing is refused just like a wrong one.
  if (q("client_id") != std::optional<std::string>("vesk-desktop")) return refused(400, "invalid_client", "authorize: client_id");
  if (q("response_type") != std::optional<std::string>("code")) return refused(400, "invalid_request", "authorize: response_type");
  if (q("code_challenge_method") != std::optional<std::string>("S256") || !challenge || challenge->size() != 43)
    return refused(400, "invalid_request", "authorize: code_challenge");
  if (!redirect || !redirect->starts_with("http://127.0.0.1:")) return refused(400, "invalid_request", "authorize: redirect_uri");
  if (!state || !q("provider")) return refused(400, "invalid_request", "authorize: state or provider");
  const std::string code = "code-" + std::to_string(++issued);
  // Ties the code to this challenge and redirect; the token route demands the matching verifier
  // and the same redirect.
  grants[code] = {*challenge, *redirect, false};
  return {302, "", "text/plain", returned_to(*redirect, code, state)};
}

Reply FakeAccountServer::State::token(const Request& r) {
  // A body too long to keep reads as an empty form here, and the field check below refuses it.
  const std::string form = r.body.bytes.value_or("");
  auto f = [&](const char* name) { return form_value(form, name); };
  const std::vector<std::string> order = {"grant_type", "code", "code_verifier", "client_id", "redirect_uri", "device_name"};
  std::vector<std::string> sent;
  for (std::string_view pair : split(form, '&')) sent.emplace_back(pair.substr(0, pair.find('=')));
  // The names must be exactly these six in this order, so a field that is added, repeated or moved
  // is refused before any value is read.
  if (sent != order) return refused(400, "invalid_request", "token: the form's fields are not the six in order");
  if (f("grant_type") != std::optional<std::string>("authorization_code"))
    return refused(400, "unsupported_grant_type", "token: grant_type");
  if (f("client_id") != std::optional<std::string>("vesk-desktop")) return refused(400, "invalid_client", "token: client_id");
  std::optional<std::string> code = f("code"), verifier = f("code_verifier");
  auto grant = code ? grants.find(*code) : grants.end();
  if (grant == grants.end() || grant->second.used) return refused(400, "invalid_grant", "token: unknown or used code");
  // Spent before the verifier and the redirect are checked, so a code whose exchange fails there
  // cannot be tried again.
  grant->second.used = true;
  if (!verifier || base64url_of_sha256(*verifier) != grant->second.challenge)
    return refused(400, "invalid_grant", "token: code_verifier does not match the challenge");
  if (f("redirect_uri") != std::optional<std::string>(grant->second.redirect_uri))
    return refused(400, "invalid_grant", "token: redirect_uri");
  const std::string token = "token-" + std::to_string(++issued);
  tokens.insert(token);
  return {200, json{{"access_token", token}, {"token_type", "bearer"}}.dump(), {}, {}};
}

bool FakeAccountServer::State::bearer_ok(const Request& r) {
  std::optional<std::string> auth = r.header("authorization");
  // The scheme is matched with its case and one space, 7 characters in all, and the rest must be a
  // token issued or added earlier.
  return auth && auth->starts_with("Bearer ") && tokens.count(auth->substr(7)) == 1;
}

Reply FakeAccountServer::State::me(const Request& r) {
  if (!bearer_ok(r)) return refused(401, "unauthorized", "me: bearer");
  json answer = json::object();
  // With no user set the answer is an empty object, still with status 200.
  if (me_user) answer["user"] = *me_user;
  return {200, answer.dump(), {}, {}};
}

// Both forms of the calendar and mailbox bodies pass: with or without provider and want, with
// or without a state. Only the link door echoes a state.
Reply FakeAccountServer::State::door(const Request& r) {
  if (!bearer_ok(r)) return refused(401, "token expired", "door: bearer");
  json body = json::parse(r.body.bytes.value_or(""), nullptr, false);
  // Covers a missing body and bad JSON as well, since both parse to a discarded value, which is no
  // object.
  if (!body.is_object()) return refused(400, "the body is not a JSON object", "door: body");
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  if (text("client_id") != std::optional<std::string>("vesk-desktop")) return refused(400, "bad client_id", "door: client_id");
  std::optional<std::string> redirect = text("redirect_uri");
  if (!redirect || !redirect->starts_with("http://127.0.0.1:")) return refused(400, "bad redirect_uri", "door: redirect_uri");
  std::optional<std::string> state;
  if (r.route == Route::identities) {
    if (!text("provider")) return refused(400, "no provider", "door: provider");
    state = text("state");
    // The link door insists on a state of 22 characters. For the other doors `state` stays empty,
    // even if the body has one, and nothing is echoed.
    if (!state || state->size() != 22) return refused(400, "no state", "door: state");
  }
  // Stored before the link is made, so the new size is this visit's own number, counted from 1.
  doors.push_back({*redirect, state});
  return {200, json{{"url", origin + "/door/authorize?n=" + std::to_string(doors.size())}}.dump(), {}, {}};
}

Reply FakeAccountServer::State::door_authorize(const Request& r) {
  std::optional<std::string> n = query_value(r.query, "n");
  std::optional<uint64_t> k = n ? decimal(*n) : std::nullopt;
  // The number is tested for 0 before 1 is taken off it below. A visit is not used up, so its link
  // can be opened again.
  if (!k || *k == 0 || *k > doors.size()) return {404, "no such door visit", "text/plain", {}};
  const DoorVisit& visit = doors[*k - 1];
  return {302, "", "text/plain", returned_to(visit.redirect_uri, "door-code-" + std::to_string(*k), visit.state)};
}

void FakeAccountServer::set_authorize_return(AuthorizeReturn how) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->authorize_return = std::move(how);
}

void FakeAccountServer::set_me_user(std::optional<nlohmann::json> user) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->me_user = std::move(user);
}

void FakeAccountServer::add_token(std::string token) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->tokens.insert(std::move(token));
}

void FakeAccountServer::set_answer(std::string body) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->answer = std::move(body);
}

void FakeAccountServer::set_part_size(uint64_t bytes) {
  std::lock_guard<std::mutex> l(state_mutex_);
  // Holds for uploads begun from now on; an unfinished one planned with another part size is
  // discarded at its next begin.
  state_->part_size = bytes;
}

void FakeAccountServer::set_have(const std::string& recording, uint64_t piece,
                                 std::optional<std::vector<uint64_t>> have) {
  std::lock_guard<std::mutex> l(state_mutex_);
  // Passing no list goes back to reporting the parts really held, while an empty list reports
  // none.
  if (have)
    state_->have[{recording, piece}] = std::move(*have);
  else
    state_->have.erase({recording, piece});
}

void FakeAccountServer::set_next_upload_id(std::string id) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->next_upload_id = std::move(id);
}

void FakeAccountServer::set_max_chunk(std::optional<uint64_t> max) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->max_chunk = max;
}

void FakeAccountServer::set_held_answer(std::optional<nlohmann::ordered_json> answer) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->held_answer = std::move(answer);
}

void FakeAccountServer::set_attachment_status(unsigned status) {
  std::lock_guard<std::mutex> l(state_mutex_);
  state_->attachment_status = status;
}

void FakeAccountServer::rewrite(Route route, Rewrite rewrite) {
  std::lock_guard<std::mutex> l(state_mutex_);
  // An empty function removes the route's rewrite.
  if (rewrite)
    state_->rewrites[route] = std::move(rewrite);
  else
    state_->rewrites.erase(route);
}

void FakeAccountServer::script(When when, Fault fault) {
  std::lock_guard<std::mutex> l(state_mutex_);
  // The count starts at zero here, so occurrences are counted from this call on, not from the
  // server's start.
  state_->faults.push_back({std::move(when), std::move(fault)});
}

std::vector<FakeAccountServer::Request> FakeAccountServer::requests() const {
  std::lock_guard<std::mutex> l(state_mutex_);
  return state_->requests;
}

bool FakeAccountServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(state_mutex_);
  // True as soon as enough requests are logged, also when they already were before the call, and
  // false when the limit runs out. Requests that a fault cut short count too.
  return requests_changed_.wait_for(l, limit, [&] { return state_->requests.size() >= count; });
}

size_t FakeAccountServer::connections() const {
  std::lock_guard<std::mutex> l(state_mutex_);
  return state_->connections;
}

FakeAccountServer::Recording FakeAccountServer::recording(const std::string& id) const {
  std::lock_guard<std::mutex> l(state_mutex_);
  // An unknown id gives an empty recording, and looking it up creates no entry.
  auto it = state_->recordings.find(id);
  return it == state_->recordings.end() ? Recording{} : it->second.made;
}

std::vector<FakeAccountServer::Violation> FakeAccountServer::violations() const {
  std::lock_guard<std::mutex> l(state_mutex_);
  return state_->violations;
}

}  // namespace vesk::peers
