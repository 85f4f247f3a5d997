// The checks every outside request shares: where a bearer token may travel, which addresses a
// browser may be handed, and which header values cannot break their line.
#include "common/outside_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesk {
namespace {

TEST(OutsideRequest, AddressesAreReadAsLibcurlReadsThem) {
  struct Row {
    // A std::string rather than a C string, so that the last row keeps its zero byte: 17 bytes
    // before it, the zero itself and 5 after it make 23.
    std::string address;
    bool sendable, web;
  };
  // A token may go to any https host, but over plain http only to this machine: 127.x.x.x,
  // localhost or [::1]. The whole host is judged, so 127.0.0.1.example is an ordinary name. A
  // browser may be handed either scheme, whichever host it names.
  const std::vector<Row> rows = {
      {"https://accounts.example", true, true},
      {"HTTPS://accounts.example/v1", true, true},
      {"http://127.0.0.1:53190", true, true},
      {"http://127.9.9.9", true, true},
      {"http://localhost:8080/x", true, true},
      {"http://[::1]:80", true, true},
      {"http://accounts.example", false, true},
      {"http://128.0.0.1", false, true},
      {"http://127.0.0.1.example", false, true},
      {"http://localhost.example", false, true},
      {"http://user@127.0.0.1@evil.example", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://127.0.0.1", false, false},
      {"gopher://127.0.0.1", false, false},
      {"javascript:alert(1)", false, false},
      {"-x", false, false},
      {"", false, false},
      {"https://", false, false},
      {std::string("https://a.example\0.evil", 23), false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_sendable_address(row.address), row.sendable) << row.address;
    EXPECT_EQ(is_web_address(row.address), row.web) << row.address;
  }
}

// Bytes above 0x7f pass, as the UTF-8 letter shows, but 0x7f itself is refused along with the line
// breaks.
TEST(OutsideRequest, AHeaderValueHoldsNoControlByteButTab) {
  EXPECT_TRUE(is_header_value("Bearer abc.DEF-123_~+/="));
  EXPECT_TRUE(is_header_value("a\tb"));
  EXPECT_TRUE(is_header_value("caf\xc3\xa9"));
  EXPECT_TRUE(is_header_value(""));
  for (const char* bad : {"a\r\nX-Injected: yes", "a\nb", "a\rb", "a\x7f", "a\x01"})
    EXPECT_FALSE(is_header_value(bad)) << bad;
  // The explicit length carries the zero byte into the check; without it the string would end at
  // "a", which is acceptable.
  EXPECT_FALSE(is_header_value(std::string("a\0b", 3)));
}

TEST(OutsideRequest, ABoundedBodyKeepsUpToItsBoundAndDropsTheRest) {
  BoundedBody body(10);
  char data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  // The arguments are those of a libcurl write callback, and the return value is the number of
  // bytes taken.
  EXPECT_EQ(keep_bounded(data, 1, 6, &body), 6u);
  // 6 + 4 fills the bound of 10 exactly, which is still allowed.
  EXPECT_EQ(keep_bounded(data, 1, 4, &body), 4u);
  EXPECT_EQ(body.bytes, "abcdefabcd");
  EXPECT_FALSE(body.over);
  // One byte more fails the write, which makes libcurl stop the transfer. The bytes kept so far
  // are dropped too, so a cut answer cannot pass for a whole one.
  EXPECT_EQ(keep_bounded(data, 1, 1, &body), CURL_WRITEFUNC_ERROR);
  EXPECT_TRUE(body.over);
  EXPECT_TRUE(body.bytes.empty());
  EXPECT_EQ(kAnswerBound, size_t{4} << 20);
}

}  // namespace
}  // namespace vesk
