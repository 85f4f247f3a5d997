// The desktop host's side of the page transport: the texts it hands to a page for the core's
// answers and deliveries, in the pages' wire format.
#ifdef VESK_HAVE_WEBKITGTK
#include <gtest/gtest.h>

#include "platform/shell/webkitgtk/webkitgtk.h"

namespace vesk::shell {
namespace {

TEST(DesktopTransport, Answers) {
  struct Row {
    Answer answer;
    const char* text;
  };
  const Row rows[] = {
      {Answer::json("\"unsupported\""), R"({"kind":"answer","id":7,"ok":true,"value":"unsupported"})"},
      {Answer::json("null"), R"({"kind":"answer","id":7,"ok":true,"value":null})"},
      // Keys keep the order the back end wrote them in.
      {Answer::json(R"({"z":1,"a":[true]})"), R"({"kind":"answer","id":7,"ok":true,"value":{"z":1,"a":[true]}})"},
      {Answer::error("canceled|why=superseded"), R"({"kind":"answer","id":7,"ok":false,"error":"canceled|why=superseded"})"},
      {Answer::raw({0, 255, 7}), R"({"kind":"answer","id":7,"ok":true,"value":[0,255,7]})"},
      // An answer that is not JSON is a failure, not a page left waiting.
      {Answer::json("{oops"), R"({"kind":"answer","id":7,"ok":false,"error":"the back end's answer is not JSON"})"},
  };
  for (const auto& row : rows) EXPECT_EQ(answer_message(7, row.answer), row.text) << row.answer.text;
}

TEST(DesktopTransport, CallbacksAndPageUrls) {
  EXPECT_EQ(callback_message(R"({"callback":3,"payload":{"event":"vesk://tray","id":9,"payload":"record"}})"),
            R"({"kind":"callback","callback":3,"payload":{"event":"vesk://tray","id":9,"payload":"record"}})");
  EXPECT_EQ(callback_message(R"({"callback":4,"payload":{"index":0,"message":{"b":1,"a":2}}})"),
            R"({"kind":"callback","callback":4,"payload":{"index":0,"message":{"b":1,"a":2}}})");
  EXPECT_EQ(page_url("index.html"), "vesk://localhost/index.html");
  EXPECT_EQ(page_url("/pill.html"), "vesk://localhost/pill.html");
  EXPECT_EQ(page_url("https://example.com/"), "https://example.com/");
}

TEST(DesktopTransport, TheUserAgentIsThatOfWindowsWithWebKitsEngine) {
  EXPECT_EQ(windows_user_agent("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                               "Version/16.0 Safari/605.1.15"),
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/16.0 "
            "Safari/605.1.15");
  EXPECT_EQ(windows_user_agent(""), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)");
}

}  // namespace
}  // namespace vesk::shell
#endif
