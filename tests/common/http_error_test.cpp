// The wording of HTTP client failures: head words, causes without repeats, cuts, and the
// status form kept for the callers.
#include "common/http_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/file.h"

namespace vesk {
namespace {

// The codes curl reads back from the system's sockets: errno here, Winsock's on Windows.
#ifdef _WIN32
constexpr int kRefused = 10061, kReset = 10054;
#else
constexpr int kRefused = ECONNREFUSED, kReset = ECONNRESET;
#endif
// The system's words for a code, after the causes that do not already hold them.
std::string os_words(int code, std::string_view held) {
  // The expected text takes the system's wording at run time, so the rows hold on any platform and
  // C library.
  const std::string words = system_message(code);
  // The search is a plain substring match. Where the system words a reset as "Connection reset by
  // peer" and held contains that phrase, the result is empty; with nothing held, it is ":
  // Connection reset by peer".
  return held.find(words) == std::string_view::npos ? ": " + words : "";
}

// Each expected text is a head, then the causes joined by ": " in a fixed order: the detail,
// curl's wording for its code, the system's words. A cause that the text already holds is left
// out, and a system code of 0 adds none.
TEST(DescribeHttpError, WordsEachKindOfFailure) {
  struct Row {
    const char* what;
    // The first field set to true gives the head "could not be built" for a handle that was not
    // made; a malformed URL gets the same head with the field false.
    HttpFailure failure;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";
  // The single "a" puts every two-byte letter at an odd offset. The text is 1 + 2 * 100 = 201
  // bytes, and a cut at 180 bytes would split the 90th letter.
  std::string accents = "a";
  for (int i = 0; i < 100; ++i) accents += e_acute;
  // What must remain is "a" and 89 whole letters, 1 + 178 = 179 bytes, one short of the bound.
  std::string eighty_nine;
  for (int i = 0; i < 89; ++i) eighty_nine += e_acute;

  // The head does not follow curl's code alone: a receive error is "no answer", but becomes "timed
  // out" when the system code says so. In the last row the space after HTTP turns into a hyphen
  // only where a digit follows, so "HTTP stream" stays as it is.
  const Row rows[] = {
      {"an address that does not parse",
       {false, CURLE_URL_MALFORMAT, "URL rejected: Malformed input to a URL function", 0},
       "could not be built: URL rejected: Malformed input to a URL function: URL using bad/illegal format or "
       "missing URL"},
      {"a handle that could not be made", {true, CURLE_OUT_OF_MEMORY, "", 0}, "could not be built: Out of memory"},
      {"a refused connection: curl's wording is inside the detail, the OS error is not",
       {false, CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server",
        kRefused},
       "could not connect: Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server" +
           os_words(kRefused, "")},
      {"a failed handshake counts as no connection",
       {false, CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer in connection to 127.0.0.1:9",
        kReset},
       "could not connect: OpenSSL SSL_connect: Connection reset by peer in connection to 127.0.0.1:9: SSL connect "
       "error" + os_words(kReset, "Connection reset by peer")},
      {"the client's own limit",
       {false, CURLE_OPERATION_TIMEDOUT, "Operation timed out after 200 milliseconds with 0 bytes received", 0},
       "timed out: Operation timed out after 200 milliseconds with 0 bytes received: Timeout was reached"},
      {"an operating-system time-out under another code",
       {false, CURLE_RECV_ERROR, "Recv failure: Connection timed out", network_timed_out_code()},
       "timed out: Recv failure: Connection timed out: Failure when receiving data from the peer" +
           os_words(network_timed_out_code(), "Connection timed out")},
      {"a cause that is the head word itself is not repeated",
       {false, CURLE_OPERATION_TIMEDOUT, "timed out", 0},
       "timed out: Timeout was reached"},
      {"a server that said nothing", {false, CURLE_GOT_NOTHING, "", 0},
       "no answer: Server returned nothing (no headers, no data)"},
      {"a long cause is cut on a character boundary",
       {false, CURLE_RECV_ERROR, accents, 0},
       "no answer: a" + eighty_nine + "…: Failure when receiving data from the peer"},
      {"a status inside a cause does not read as one",
       {false, CURLE_RECV_ERROR, "proxy said HTTP 403, HTTP stream closed, HTTP 1", 0},
       "no answer: proxy said HTTP-403, HTTP stream closed, HTTP-1: Failure when receiving data from the peer"},
  };
  for (const Row& row : rows) EXPECT_EQ(describe_http_error(row.failure), row.expected) << row.what;
}

TEST(DescribeHttpError, EveryCauseStaysWithinItsBound) {
  // The bound is for one cause, not for the whole text: 5000 bytes shrink to 180 and an ellipsis,
  // while curl's wording and the system's words still follow in full.
  HttpFailure f{false, CURLE_RECV_ERROR, std::string(5000, 'x'), kReset};
  const std::string text = describe_http_error(f);
  EXPECT_EQ(text, "no answer: " + std::string(180, 'x') + "…: Failure when receiving data from the peer" +
                      os_words(kReset, ""));
}

}  // namespace
}  // namespace vesk
