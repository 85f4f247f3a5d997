// The shared wording of refused transfers and the query of an upload's last request.
#include <gtest/gtest.h>

#include <string>

#include "transfer/failure.h"
#include "transfer/query.h"

namespace vesk::transfer {
namespace {

using Kind = UploadFailure::Kind;

// The status picks the kind, and only 409 also looks at the body: the text about another account
// is Rejected, any other is Conflict. The remaining 4xx rows are Rejected, apart from 413, and
// everything outside 400 to 499 is Failed, even 200.
TEST(ClassifyUploadFailure, KindAndTextByStatus) {
  struct Row {
    uint16_t status;
    std::string body;
    Kind kind;
    std::string text;
  };
  // A conflict with a body shows that body alone, while an empty one falls back to the status
  // line, so the text is never blank. Codes without a known reason phrase, such as 444, still get
  // a full line.
  const Row rows[] = {
      {413, "too big", Kind::TooLarge, "upload rejected: HTTP 413 Payload Too Large: too big"},
      {409, "this recording belongs to another account", Kind::Rejected,
       "upload rejected: HTTP 409 Conflict: this recording belongs to another account"},
      {409, "stale", Kind::Conflict, "stale"},
      {409, "", Kind::Conflict, "upload failed: HTTP 409 Conflict: "},
      {404, "", Kind::Rejected, "upload rejected: HTTP 404 Not Found: "},
      {422, "bad", Kind::Rejected, "upload rejected: HTTP 422 Unprocessable Entity: bad"},
      {444, "", Kind::Rejected, "upload rejected: HTTP 444 <unknown status code>: "},
      {499, "x", Kind::Rejected, "upload rejected: HTTP 499 <unknown status code>: x"},
      {302, "moved", Kind::Failed, "upload failed: HTTP 302 Found: moved"},
      {200, "ok", Kind::Failed, "upload failed: HTTP 200 OK: ok"},
      {500, "oops", Kind::Failed, "upload failed: HTTP 500 Internal Server Error: oops"},
      {599, "", Kind::Failed, "upload failed: HTTP 599 <unknown status code>: "},
      {600, "", Kind::Failed, "upload failed: HTTP 600 <unknown status code>: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    UploadFailure f = classify_upload_failure(row.status, row.body);
    EXPECT_EQ(static_cast<int>(f.kind), static_cast<int>(row.kind));
    EXPECT_EQ(f.text, row.text);
  }
  // Pins the numbers behind the names, so that reordering the enumerators or adding one between
  // them fails here.
  EXPECT_EQ(static_cast<int>(Kind::Rejected), 0);
  EXPECT_EQ(static_cast<int>(Kind::Failed), 3);
}

TEST(BodyExcerpt, CutsOnACharacterBoundaryAndStaysText) {
  const std::string e = "\xC3\xA9";  // é, two bytes
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Row {
    const char* what;
    std::string body;
    size_t limit;
    std::string excerpt;
  };
  // The limit counts bytes of the body, and the three-byte ellipsis comes on top. With 299 letters
  // before it, a two-byte character would fill bytes 300 and 301, so it is dropped whole and 299
  // letters remain. With 298 it ends exactly on the limit and stays. Each invalid byte becomes the
  // three-byte replacement character.
  const Row rows[] = {
      {"300 bytes stay whole", std::string(300, 'a'), 300, std::string(300, 'a')},
      {"301 bytes are cut", std::string(301, 'a'), 300, std::string(300, 'a') + ellipsis},
      {"600 characters give 303 bytes", std::string(600, 'a'), 300, std::string(300, 'a') + ellipsis},
      {"a two-byte character across the bound", std::string(299, 'a') + e + "b", 300,
       std::string(299, 'a') + ellipsis},
      {"a two-byte character that ends on it", std::string(298, 'a') + e + "b", 300,
       std::string(298, 'a') + e + ellipsis},
      {"bytes that are not UTF-8", "a\xff" "b\xC3", 300, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(body_excerpt(row.body, row.limit), row.excerpt);
  }
  // A conflict's text is its body cut at 200.
  EXPECT_EQ(classify_upload_failure(409, std::string(250, 'z')).text, std::string(200, 'z') + ellipsis);
  // Outside a conflict the body is cut at 300 instead: 300 letters and the ellipsis make 303 bytes
  // after the fixed words.
  EXPECT_EQ(classify_upload_failure(500, std::string(400, 'z')).text.size(),
            std::string("upload failed: HTTP 500 Internal Server Error: ").size() + 303);
}

// `interruptions` and `client` are sent even when they are zero or empty, while the two durations
// are left out until set. A whole number of seconds loses its fraction: 60.0 gives "60".
TEST(UploadQueryString, JoinsItsPartsInOrder) {
  UploadRequest r;
  r.interruptions = 2;
  r.client = "desktop 1.2";
  EXPECT_EQ(upload_query_string(r), "interruptions=2&client=desktop%201.2");
  r.duration_sec = 61.5;
  r.wall_clock_sec = 60.0;
  EXPECT_EQ(upload_query_string(r), "interruptions=2&durationSec=61.5&wallClockSec=60&client=desktop%201.2");

  struct Row {
    double value;
    const char* text;
  };
  // Numbers are written in plain digits at both ends of the range, never with an exponent, and 0.0
  // counts as set.
  for (Row row : {Row{0.0000001, "0.0000001"}, Row{1e21, "1000000000000000000000"}, Row{12.5, "12.5"},
                  Row{0.1, "0.1"}, Row{0.0, "0"}}) {
    UploadRequest q;
    q.duration_sec = row.value;
    EXPECT_EQ(upload_query_string(q), std::string("interruptions=0&durationSec=") + row.text + "&client=");
  }
  UploadRequest negative;
  negative.interruptions = -3;
  negative.client = "x";
  EXPECT_EQ(upload_query_string(negative), "interruptions=-3&client=x");
}

TEST(EscapeQueryValue, KeepsTheUnreservedSetOnly) {
  struct Row {
    std::string text, escaped;
  };
  // Here !'()* are escaped as well, unlike in a header value. The last row gives its length,
  // because a text built from the bare literal would stop at the zero byte.
  const Row rows[] = {
      {"\xC3\xA9", "%C3%A9"},
      {"a b", "a%20b"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"!'()*/%&=+", "%21%27%28%29%2A%2F%25%26%3D%2B"},
      {"", ""},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const Row& row : rows) EXPECT_EQ(escape_query_value(row.text), row.escaped);
}

}  // namespace
}  // namespace vesk::transfer
