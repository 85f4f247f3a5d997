// The notice and meeting-offer commands as the pages call them: their fixed answers, their
// refusals word for word, the offer reader, and what `offer_state` asks of the main window.
#include "src/windows/notify.h"

#include <gtest/gtest.h>

#include "tests/src/command_shell.h"

namespace vesk::windows {
namespace {

using app::testing::CommandShell;
using app::testing::said;

// One shell takes the whole table and each row is sent twice, so a command that kept something
// from an earlier call and let it change its answer would break a later row or the repeat.
TEST(Notices, EveryCommandGivesItsFixedAnswer) {
  struct Row {
    const char* command;
    const char* args;
    const char* expected;
  };
  // The text starts with "value " for an answer and "error " for a refusal, the form `said` gives.
  // Members a command does not know, such as "extra" or "more", do not turn a call into a refusal,
  // empty strings are accepted, and withdrawing an id that was never posted still answers null.
  // Two good offers, one an object and one an array, still give an empty list.
  const Row rows[] = {
      {"notice_status", "{}", R"(value {"canPrompt":false,"canAlert":false,"canBreakFocus":false,"status":"unsupported"})"},
      {"request_notices", "{}", R"(value {"granted":false,"status":"unsupported"})"},
      {"open_notice_settings", "{}", "value false"},
      {"post_call_notice", R"({"id":"c1","title":"Call","body":"Now"})", "value false"},
      {"post_call_notice", R"({"id":"","title":"","body":"","extra":5})", "value false"},
      {"withdraw_call_notice", R"({"id":"c1"})", "value null"},
      {"withdraw_call_notice", R"({"id":"never posted"})", "value null"},
      {"post_ask_notice", R"({"id":"a","title":"t","body":"b"})", "value false"},
      {"post_still_notice", R"({"title":"t","body":"b"})", "value false"},
      {"withdraw_still_notice", "{}", "value null"},
      {"post_update_notice", R"({"version":"1.2.3","title":"t","body":"b"})", "value false"},
      {"withdraw_update_notice", R"({"version":"1.2.3"})", "value null"},
      {"schedule_meeting_offers", R"({"offers":[]})", "value []"},
      {"schedule_meeting_offers",
       R"({"offers":[{"eventId":"e","title":"t","body":"b","after":5},)"
       R"({"after":2.5,"body":"b","subtitle":"s","title":"t","eventId":"e","more":[1]},["e","t","s","b",-1]]})",
       "value []"},
      {"withdraw_meeting_offers", R"({"eventIds":[]})", "value null"},
      {"withdraw_meeting_offers", R"({"eventIds":["e","f"]})", "value null"},
      {"offer_state", "{}", R"(value {"front":false,"recording":false})"},
  };
  CommandShell s;
  for (const Row& r : rows) {
    EXPECT_EQ(said(s.call(r.command, r.args)), r.expected) << r.command << " " << r.args;
    // Called again, the same.
    EXPECT_EQ(said(s.call(r.command, r.args)), r.expected) << r.command << " " << r.args;
  }
  // Checked once at the end, so it covers both calls of each row: none of these commands may send
  // an event to a window.
  EXPECT_TRUE(s.app->emitted().empty());
}

TEST(Notices, TagsAreFormedFromTheArgumentAsItIs) {
  // A tag is a kind, a colon and the argument with nothing escaped or refused. An argument with a
  // colon of its own, "a:b", gives "ask:a:b", so only the first colon divides kind from argument.
  // `still_tag` takes no argument, so there is one such tag at a time.
  EXPECT_EQ(call_tag("c1"), "call:c1");
  EXPECT_EQ(call_tag(""), "call:");
  EXPECT_EQ(ask_tag("a:b"), "ask:a:b");
  EXPECT_EQ(still_tag(), "still:now");
  EXPECT_EQ(update_tag("1.2.3"), "update:1.2.3");
}

// The arguments are read in order; the first that fails names itself and ends the call.
TEST(Notices, RefusalsNameTheFirstBadArgument) {
  struct Row {
    const char* command;
    const char* args;
    const char* expected;
  };
  // The order is that of the command's own parameters, and reading stops at the first failure.
  // With id null and title 1 both are wrong, and id is named; with y "2" and h absent, y is named
  // because it is read before h. A null counts as a value of the wrong type, not as a missing key.
  // A bad element inside a list is reported under the list's argument, without its index.
  const Row rows[] = {
      {"post_call_notice", R"({"id":"c","body":"b"})",
       "invalid args `title` for command `post_call_notice`: command post_call_notice missing required key title"},
      {"post_call_notice", R"({"id":5})",
       "invalid args `id` for command `post_call_notice`: invalid type: integer, expected a string"},
      {"post_call_notice", R"({"id":null,"title":1})",
       "invalid args `id` for command `post_call_notice`: invalid type: null, expected a string"},
      {"post_ask_notice", R"({"id":"a","title":"t","body":false})",
       "invalid args `body` for command `post_ask_notice`: invalid type: boolean, expected a string"},
      {"post_still_notice", R"({"body":"b"})",
       "invalid args `title` for command `post_still_notice`: command post_still_notice missing required key title"},
      {"post_update_notice", R"({"version":1.5,"title":"t","body":"b"})",
       "invalid args `version` for command `post_update_notice`: invalid type: floating point, expected a string"},
      {"withdraw_call_notice", R"({"id":["c"]})",
       "invalid args `id` for command `withdraw_call_notice`: invalid type: sequence, expected a string"},
      {"withdraw_update_notice", "{}",
       "invalid args `version` for command `withdraw_update_notice`: command withdraw_update_notice missing required key "
       "version"},
      {"withdraw_meeting_offers", R"({"eventIds":[1]})",
       "invalid args `eventIds` for command `withdraw_meeting_offers`: invalid type: integer, expected a string"},
      {"withdraw_meeting_offers", R"({"eventIds":"e"})",
       "invalid args `eventIds` for command `withdraw_meeting_offers`: invalid type: string, expected a sequence"},
      {"schedule_meeting_offers", "{}",
       "invalid args `offers` for command `schedule_meeting_offers`: command schedule_meeting_offers missing required key "
       "offers"},
      {"schedule_meeting_offers", R"({"offers":{"eventId":"e"}})",
       "invalid args `offers` for command `schedule_meeting_offers`: invalid type: map, expected a sequence"},
      {"schedule_meeting_offers", R"({"offers":[{"eventId":"e","body":"b","after":1}]})",
       "invalid args `offers` for command `schedule_meeting_offers`: missing field `title`"},
      // A bad offer after good ones fails the whole call.
      {"schedule_meeting_offers", R"({"offers":[["e","t","s","b",1],"x"]})",
       "invalid args `offers` for command `schedule_meeting_offers`: invalid type: string, expected struct Scheduled"},
      {"card_height", R"({"height":"200"})",
       "invalid args `height` for command `card_height`: invalid type: string, expected f64"},
      {"helper_height", "{}",
       "invalid args `height` for command `helper_height`: command helper_height missing required key height"},
      {"helper_tile", R"({"x":1,"y":2,"w":3})",
       "invalid args `h` for command `helper_tile`: command helper_tile missing required key h"},
      {"helper_tile", R"({"x":1,"y":"2","w":3})",
       "invalid args `y` for command `helper_tile`: invalid type: string, expected f64"},
      {"show_call_card", R"({"id":"a","title":"t"})",
       "invalid args `appName` for command `show_call_card`: command show_call_card missing required key appName"},
      {"card_answer", R"({"id":"a","action":7})",
       "invalid args `action` for command `card_answer`: invalid type: integer, expected a string"},
  };
  CommandShell s;
  // The table leaves out the "error " that `said` puts in front, so its rows hold the message as a
  // page receives it.
  for (const Row& r : rows) EXPECT_EQ(said(s.call(r.command, r.args)), std::string("error ") + r.expected) << r.args;
}

TEST(ScheduledOffers, TheReaderTakesObjectsAndArraysOfFive) {
  struct Row {
    const char* offer;
    // For a good offer the fields are joined in the order the array form uses, so an empty
    // subtitle shows as two bars side by side: "ok e|t||b|5".
    const char* expected;  // "ok eventId|title|subtitle|body|after" or the reason
  };
  // In an object the subtitle may be left out and is then empty, but a null one is refused.
  // Missing keys are looked for in the order eventId, title, body, after. In an array the number
  // in "invalid length" is the position, from 0, of the first required element that is absent:
  // ["e","t"] says 3, because position 2 is the optional subtitle and position 3 the body. With
  // too many elements it is the real length, 6, unless an earlier element already has the wrong
  // type.
  const Row rows[] = {
      {R"({"eventId":"e","title":"t","body":"b","after":5})", "ok e|t||b|5"},
      {R"({"eventId":"e","title":"t","subtitle":"s","body":"b","after":2.5,"x":null})", "ok e|t|s|b|2.5"},
      {R"(["e","t","s","b",-7])", "ok e|t|s|b|-7"},
      {R"({})", "missing field `eventId`"},
      {R"({"after":1,"body":"b","eventId":"e"})", "missing field `title`"},
      {R"({"eventId":"e","title":"t","after":1})", "missing field `body`"},
      {R"({"eventId":"e","title":"t","body":"b"})", "missing field `after`"},
      {R"({"eventId":"e","title":"t","subtitle":null,"body":"b","after":1})", "invalid type: null, expected a string"},
      {R"({"eventId":"e","title":"t","body":"b","after":"x"})", "invalid type: string, expected f64"},
      // A member of the wrong type is named before a missing key, in the order the members stand.
      {R"({"after":"x","title":3})", "invalid type: string, expected f64"},
      {R"({"title":3,"after":"x"})", "invalid type: integer, expected a string"},
      {R"([])", "invalid length 0, expected struct Scheduled with 5 elements"},
      {R"(["e"])", "invalid length 1, expected struct Scheduled with 5 elements"},
      {R"(["e","t"])", "invalid length 3, expected struct Scheduled with 5 elements"},
      {R"(["e","t","s"])", "invalid length 3, expected struct Scheduled with 5 elements"},
      {R"(["e","t","s","b"])", "invalid length 4, expected struct Scheduled with 5 elements"},
      {R"(["e","t","s","b",1,2])", "invalid length 6, expected fewer elements in array"},
      {R"(["e","t",null,"b",1])", "invalid type: null, expected a string"},
      {R"(["e",2])", "invalid type: integer, expected a string"},
      {R"(["e","t","s","b","x",2])", "invalid type: string, expected f64"},
      {R"("e")", "invalid type: string, expected struct Scheduled"},
      {R"(null)", "invalid type: null, expected struct Scheduled"},
  };
  for (const Row& r : rows) {
    // The offer is parsed into `ordered_json` because the reader names the first wrong member as
    // the members stand in the text; a map sorted by key would lose that order.
    auto read = read_scheduled(ordered_json::parse(r.offer));
    std::string got;
    if (read) {
      // A stream prints 5.0 as "5" and 2.5 as "2.5", which keeps the expected texts short;
      // `std::to_string` would give "5.000000".
      std::ostringstream after;
      after << read->after;
      got = "ok " + read->event_id + "|" + read->title + "|" + read->subtitle + "|" + read->body + "|" + after.str();
    } else {
      got = read.error();
    }
    EXPECT_EQ(got, r.expected) << r.offer;
  }
}

TEST(ScheduledOffers, TheCommandKeepsTheMembersOrderOfTheCall) {
  // The same two members go through the whole command in both orders. If any step on the way
  // sorted the keys, "after" would come before "title" in both calls and the first would wrongly
  // complain about f64.
  CommandShell s;
  EXPECT_EQ(said(s.call("schedule_meeting_offers", R"({"offers":[{"title":3,"after":"x"}]})")),
            "error invalid args `offers` for command `schedule_meeting_offers`: invalid type: integer, expected a string");
  EXPECT_EQ(said(s.call("schedule_meeting_offers", R"({"offers":[{"after":"x","title":3}]})")),
            "error invalid args `offers` for command `schedule_meeting_offers`: invalid type: string, expected f64");
}

// ---- offer_state ----

TEST(OfferState, AsksTheMainWindowNoFurtherThanNeeded) {
  struct Row {
    const char* name;
    bool main = true;
    bool visible = true, minimized = false, focused = true;
    // Names one of the window queries in `all`; an empty text means that none of them fails.
    const char* failing = "";  // a query that fails
    bool recording = false;
    std::vector<std::string> asked;
    const char* expected;
  };
  // The full order of questions. A row that lists fewer shows where the answer was already
  // settled; the recording question comes last in each row, whatever the window said.
  const std::vector<std::string> all{"is_visible", "is_minimized", "is_focused", "recording"};
  // A failed query does not count the same everywhere. If visibility or focus can't be read the
  // window is taken as not in front, but if the minimized query fails it is taken as not minimized
  // and the focus is still asked. That row sets minimized to true, so the front answer there can
  // come only from the failure rule. Recording is reported by itself and never changes "front".
  const Row rows[] = {
      {"no main window", false, true, false, true, "", false, {"recording"}, R"({"front":false,"recording":false})"},
      {"no main window, recording", false, true, false, true, "", true, {"recording"}, R"({"front":false,"recording":true})"},
      {"hidden", true, false, false, true, "", false, {"is_visible", "recording"}, R"({"front":false,"recording":false})"},
      {"visibility fails", true, true, false, true, "is_visible", false, {"is_visible", "recording"},
       R"({"front":false,"recording":false})"},
      {"minimized", true, true, true, true, "", true, {"is_visible", "is_minimized", "recording"},
       R"({"front":false,"recording":true})"},
      {"minimized fails: not minimized", true, true, true, true, "is_minimized", false, all,
       R"({"front":true,"recording":false})"},
      {"in front", true, true, false, true, "", false, all, R"({"front":true,"recording":false})"},
      {"in front, recording", true, true, false, true, "", true, all, R"({"front":true,"recording":true})"},
      {"without the focus", true, true, false, false, "", false, all, R"({"front":false,"recording":false})"},
      {"focus fails", true, true, false, true, "is_focused", true, all, R"({"front":false,"recording":true})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CommandShell s;
    std::shared_ptr<shell::HeadlessWindow> main;
    if (r.main) {
      // Built without the focus, so that a row gets it only through `set_focus` below and the
      // "without the focus" row really lacks it.
      ASSERT_TRUE(s.app->create_window({.label = "main", .url = "index.html", .visible = r.visible, .focus = false}));
      main = s.host->headless_window("main");
      if (r.minimized) {
        ASSERT_TRUE(main->minimize());
      }
      if (r.visible && r.focused) {
        ASSERT_TRUE(main->set_focus());
      }
      // Set after the window has been brought into its state, so the failure is met by
      // `offer_state` and not by the setup.
      if (*r.failing) main->fail_query(r.failing, "the main loop did not answer");
    }
    std::vector<std::string> asked;
    // The callback copies the window's query log at the moment recording is asked about, then adds
    // its own name. The result is one list across window and callback, which proves the order
    // between them; if the callback were not run, the list would stay empty and the row would
    // fail.
    const ordered_json state = offer_state(*s.app, [&] {
      if (main) asked = main->queries();
      asked.push_back("recording");
      return r.recording;
    });
    EXPECT_EQ(state.dump(), r.expected);
    EXPECT_EQ(asked, r.asked);
  }
}

}  // namespace
}  // namespace vesk::windows
