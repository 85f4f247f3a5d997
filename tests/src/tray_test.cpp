// The tray icon, its menu and the relabelling from the pages.
#include "src/app/tray.h"

#include <gtest/gtest.h>

#include "src/app/early.h"
#include "tests/src/app_fixture.h"

namespace vesk::app {
namespace {

using testing::AppFixture;

// Reads the labels in a fixed order of ids, which the expected lists below follow. An entry
// without a label reads as "?", so a missing entry shows up in its place instead of shortening the
// list.
std::vector<std::string> labels(shell::App& app) {
  std::vector<std::string> out;
  for (auto id : {"open", "record", "stop", "check-updates", "report", "quit"}) out.push_back(app.menu_label(id).value_or("?"));
  return out;
}

TEST(Tray, StartsWithTheDefaultLabels) {
  AppFixture f;
  f.start();
  EXPECT_EQ(labels(*f.app), (std::vector<std::string>{"Open Vesk", "New recording", "Stop", "Check for Updates\u2026",
                                                      "Report a Problem\u2026", "Quit"}));
}

TEST(Tray, WordsRelabelInPlaceOrAreRefusedWhole) {
  AppFixture f;
  EXPECT_EQ(relabel_tray(*f.app, default_tray_words()).error(), "the tray is not up");
  f.start();
  struct Row {
    const char* words;
    std::string error;  // empty: accepted
  };
  // An object needs all six fields as texts, and unknown fields are ignored. An array is taken by
  // position, open first and quit last, and must hold exactly six.
  const Row rows[] = {
      {R"({"open":"O","record":"R","stop":"S","updates":"U","report":"P","quit":"Q","extra":1})", ""},
      {R"({"open":"O","record":"R","stop":"S","updates":"U","report":"P"})",
       "invalid args `words` for command `tray_words`: missing field `quit`"},
      {R"({"open":"O","record":"R","stop":"S","updates":"U","report":"P","quit":7})",
       "invalid args `words` for command `tray_words`: the field `quit` is not a text"},
      {R"(["1","2","3","4","5","6"])", ""},
      {R"(["1","2","3","4","5"])", "invalid args `words` for command `tray_words`: expected six texts"},
      {R"("six")", "invalid args `words` for command `tray_words`: expected an object or an array"},
  };
  // All rows work on one running app, so the labels carry over from row to row. The last accepted
  // row is the array of digits, which the check after the loop expects; a new accepted row below
  // it would change that result.
  for (const auto& r : rows) {
    auto before = labels(*f.app);
    auto words = read_tray_words("tray_words", json::parse(r.words));
    if (r.error.empty()) {
      ASSERT_TRUE(words) << r.words;
      ASSERT_TRUE(relabel_tray(*f.app, *words));
    } else {
      ASSERT_FALSE(words) << r.words;
      EXPECT_EQ(words.error(), r.error);
      // Reading the words must not touch the menu: a refusal leaves every label as the row found
      // it.
      EXPECT_EQ(labels(*f.app), before);
    }
  }
  EXPECT_EQ(labels(*f.app), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

TEST(Tray, ADesktopWithoutATrayIsNotRecordedAsOne) {
  AppFixture f;
  // Must come before the start, which is when the tray would be made.
  f.host->no_tray_host();
  f.start();
  EXPECT_EQ(f.app->exit_requested(), std::nullopt);  // the program runs on without it
  EXPECT_FALSE(f.app->has_tray("vesk"));
  EXPECT_EQ(relabel_tray(*f.app, default_tray_words()).error(), "the tray is not up");
  EXPECT_EQ(f.app->menu_label("quit"), std::nullopt);
}

TEST(Tray, OnlyALeftButtonReleaseShowsTheMainWindow) {
  using K = shell::TrayEventKind;
  // Only the first pair names its type; the others are bare braces that take theirs from it, so a
  // new first entry must name it too.
  for (auto [kind, shows] : {std::pair{K::LeftUp, true}, {K::LeftDown, false}, {K::RightUp, false},
                             {K::DoubleClick, false}, {K::Enter, false}}) {
    AppFixture f;
    f.start();
    auto main = f.host->headless_window("main");
    // Hidden first, so that a visible window afterwards can only come from the event. Each row has
    // a fixture of its own for the same reason.
    ASSERT_TRUE(main->hide());
    f.app->tray_event(kind);
    EXPECT_EQ(main->facts().visible, shows) << int(kind);
  }
}

TEST(Tray, MenuEntriesShowTheWindowAndTellThePages) {
  struct Row {
    const char* id;
    bool shows;
    std::vector<std::string> tray;  // vesk://tray payloads
  };
  // The payloads are JSON texts, so their quotes belong to them. An update check shows the window
  // but sends nothing under this event name, and an unknown id does nothing at all.
  const Row rows[] = {
      {"open", true, {}},
      {"record", true, {"\"record\""}},
      {"stop", false, {"\"stop\""}},  // also while nothing records
      {"report", true, {"\"report\""}},
      {"check-updates", true, {}},
      {"something-else", false, {}},
  };
  for (const auto& r : rows) {
    AppFixture f;
    f.start();
    auto main = f.host->headless_window("main");
    ASSERT_TRUE(main->hide());
    f.app->menu_event(r.id);
    EXPECT_EQ(main->facts().visible, r.shows) << r.id;
    EXPECT_EQ(f.events_named("vesk://tray"), r.tray) << r.id;
  }
}

TEST(Tray, AnUpdateCheckBeforeThePageListensIsHeld) {
  AppFixture f;
  f.start();
  f.app->menu_event("check-updates");
  EXPECT_TRUE(f.events_named("vesk://check-updates").empty());
  // The event is held as one entry with an empty payload, and asking for it by name hands it to
  // the page.
  EXPECT_EQ(early_take(*f.app, "vesk://check-updates"), std::vector<std::string>{""});
}

}  // namespace
}  // namespace vesk::app
