// The native side of the page transport's key: a text without this run's key in front is
// dropped before it is read, and never reaches a command.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "common/diag.h"
#include "platform/shell/headless.h"
#include "platform/shell/transport.h"

namespace vesk::shell {
namespace {

TEST(BridgeKey, OnlyTextsThatBeginWithTheRunsKeyAreDispatched) {
  auto backend = std::make_unique<HeadlessBackend>();
  HeadlessBackend* host = backend.get();
  Builder b(std::move(backend));
  auto dispatched = std::make_shared<std::atomic<int>>(0);
  b.on_command([dispatched](App&, const std::string& name, const std::string&, const std::string& window, Responder r) {
    if (name != "count") return false;
    dispatched->fetch_add(1, std::memory_order_seq_cst);
    r(Answer::json(json(window).dump()));
    return true;
  });
  BuildContext ctx;
  ctx.windows.push_back({.label = "main", .url = "index.html"});
  auto app = std::move(b.build(ctx).value());
  host->start([&] { (void)app->create_window(ctx.windows[0]); });
  host->pump();

  auto key = make_bridge_key();
  ASSERT_TRUE(key) << key.error();
  ASSERT_EQ(key->size(), kBridgeKeyChars);
  auto other = make_bridge_key();
  ASSERT_TRUE(other);
  EXPECT_NE(*key, *other) << "each run has a key of its own";
  EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string invoke = R"({"kind":"invoke","id":5,"cmd":"count","args":{}})";
  std::string last_wrong = *key;
  last_wrong.back() = last_wrong.back() == '0' ? '1' : '0';
  std::string upper = *key;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == *key) upper[0] = 'x';
  const std::string refused[] = {
      invoke,                               // what a page without the transport posts
      last_wrong + invoke,                  // a key off by its last character
      *other + invoke,                      // another run's key
      upper + invoke,                       // the key in other letters
      key->substr(0, 32) + invoke,          // half of it
      invoke + *key,                        // the key, but not in front
      key->substr(0, kBridgeKeyChars - 1),  // shorter than the key
      "",
  };
  DiagCapture said;
  int answers = 0;
  for (const auto& text : refused) {
    EXPECT_FALSE(receive_keyed_page_message(*app, "main", *key, text, [&](std::string) { ++answers; })) << text;
    EXPECT_EQ(keyed_message(text, *key), std::nullopt) << text;
  }
  // A host with no key refuses everything, its own key's texts too.
  EXPECT_FALSE(receive_keyed_page_message(*app, "main", "", *key + invoke, [&](std::string) { ++answers; }));

  auto answer = std::make_shared<std::promise<std::string>>();
  auto answered = answer->get_future();
  ASSERT_TRUE(receive_keyed_page_message(*app, "main", *key, *key + invoke,
                                         [answer](std::string text) { answer->set_value(std::move(text)); }));
  for (int i = 0; i < 60000 && answered.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
    host->pump();
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answered.get(), R"({"kind":"answer","id":5,"ok":true,"value":"main"})");
  EXPECT_EQ(dispatched->load(std::memory_order_seq_cst), 1) << "only the keyed text reached the command";
  EXPECT_EQ(answers, 0) << "a refused text is not answered: its sender is not the page";
  ASSERT_FALSE(said.lines().empty());
  for (const auto& line : said.lines()) EXPECT_EQ(line.find("count"), std::string::npos) << "nothing of it is read out";
}

}  // namespace
}  // namespace vesk::shell
