// Events held before the pages listen, and the second copy's hand-over.
#include "src/app/early.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json.h"
#include "tests/src/app_fixture.h"

namespace vesk::app {
namespace {

using testing::AppFixture;

TEST(Early, HoldsEightInAllAndHandsThemOverOnce) {
  AppFixture f;
  f.start();
  emit_or_hold(*f.app, "vesk://second-copy", "");
  for (int i = 0; i < 9; ++i) emit_or_hold(*f.app, "vesk://check-updates", "");
  EXPECT_TRUE(f.events_named("vesk://check-updates").empty());

  // Eight held in all: one second copy and seven update checks; the rest were dropped.
  EXPECT_EQ(early_take(*f.app, "vesk://check-updates"), std::vector<std::string>(7, ""));
  EXPECT_TRUE(early_take(*f.app, "vesk://check-updates").empty());
  // The other name kept its place, and is still held.
  EXPECT_EQ(early_take(*f.app, "vesk://second-copy"), std::vector<std::string>{""});
  // Once taken, a name goes straight out.
  emit_or_hold(*f.app, "vesk://check-updates", "");
  EXPECT_EQ(f.events_named("vesk://check-updates"), std::vector<std::string>{"\"\""});
  EXPECT_TRUE(early_take(*f.app, "vesk://never").empty());
}

TEST(Early, OtherNamesKeepTheirOrderWhenOneIsTaken) {
  AppFixture f;
  f.start();
  for (auto [name, payload] : {std::pair{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "4"}, {"b", "5"}})
    emit_or_hold(*f.app, name, payload);
  EXPECT_EQ(early_take(*f.app, "b"), (std::vector<std::string>{"2", "5"}));
  EXPECT_EQ(early_take(*f.app, "a"), (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(early_take(*f.app, "c"), (std::vector<std::string>{"4"}));
}

TEST(Early, APageThatListensThenTakesSeesEveryEventExactlyOnce) {
  AppFixture f;
  ASSERT_TRUE(f.app->add_permission_set({"events", {"main"}, {"core:event:default"}}));
  f.start();
  constexpr int kEmits = 1000;
  // Held events are capped at eight, so let the page listen and take while they race.
  std::thread emitter([&] {
    for (int i = 0; i < kEmits; ++i) emit_or_hold(*f.app, "vesk://second-copy", std::to_string(i));
  });
  json listen = {{"event", "vesk://second-copy"}, {"handler", 1}};
  bool listened = false;
  f.app->invoke("main", "plugin:event|listen", listen.dump(),
                shell::Responder([&](shell::Answer a) { listened = a.kind == shell::Answer::Kind::Json; }));
  ASSERT_TRUE(listened);
  auto taken = early_take(*f.app, "vesk://second-copy");
  emitter.join();

  std::vector<int> held, live;
  for (auto& t : taken) held.push_back(std::stoi(t));
  for (auto& [window, message] : f.host->deliveries())
    live.push_back(std::stoi(json::parse(message)["payload"]["payload"].get<std::string>()));
  // One emitter, so the held ones are the first few and the live ones run to the end without
  // a gap; the only events missing are those that met a full list before the take.
  const int t = int(held.size());
  ASSERT_LE(size_t(t), Early::kMaxHeld);
  for (int i = 0; i < t; ++i) EXPECT_EQ(held[i], i);
  const int k = live.empty() ? kEmits : live.front();
  for (size_t i = 0; i < live.size(); ++i) EXPECT_EQ(live[i], k + int(i));
  EXPECT_EQ(k + int(live.size()), kEmits);
  if (t < int(Early::kMaxHeld)) {
    EXPECT_EQ(k, t) << "nothing may be lost while the list has room";
  }
  EXPECT_GE(k, t);
}

TEST(SecondCopy, ShowsTheMainWindowRemovesTheMarkerAndIsHeld) {
  AppFixture f;
  f.start();
  auto main = f.host->headless_window("main");
  ASSERT_TRUE(main->hide());
  ASSERT_TRUE(main->minimize());
  std::ofstream(f.data / "come-back-to-tray") << "0.2.247";
  on_second_copy(*f.app, {{"vesk", "--anything"}, "/tmp"});
  auto facts = main->facts();
  EXPECT_TRUE(facts.visible);
  EXPECT_FALSE(facts.minimized);
  EXPECT_TRUE(facts.focused);
  EXPECT_FALSE(std::filesystem::exists(f.data / "come-back-to-tray"));
  EXPECT_EQ(early_take(*f.app, "vesk://second-copy"), std::vector<std::string>{""});
  EXPECT_TRUE(early_take(*f.app, "vesk://second-copy").empty());
}

}  // namespace
}  // namespace vesk::app
