// What a page can post through the transport, bad messages first: every message that carries
// an id is answered once, soon, briefly and without the value it sent, and the program lives on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/shell/transport.h"
#include "tests/src/command_shell.h"

namespace vesk::app::testing {
namespace {

using namespace std::chrono_literals;
using shell::callback_message;
using shell::repaired_json_text;
using shell::shown_name;

// Page messages are posted as raw text to a headless host, and the tests read what the host sent
// back. PageShell opens a "main" window that may use events; invoke_text builds a message from raw
// JSON pieces, post_message hands it over, and answers_of pumps the host until enough answers with
// that id are there. The event tests use the same route and then look at the host's deliveries,
// while the text repair helpers are called directly. The opener test builds its own shell from the
// app context's permission sets, so the real allow lists decide there.
struct PageShell : CommandShell {
  PageShell() {
    // The event rows below must fail on their arguments and not on access, so the window needs
    // this grant first.
    EXPECT_TRUE(app->add_permission_set({"events", {"*"}, {"core:event:default"}}));
    host->start([this] { (void)app->create_window({.label = "main", .url = "index.html"}); });
    host->pump();
  }

  // The page texts that answer `id`, once there are `count` of them (or a hang's time passed).
  std::vector<ordered_json> answers_of(uint64_t id, size_t count = 1, std::chrono::milliseconds limit = 60s) {
    // Real time, not the test clock: a passing test returns as soon as the answers are there, and
    // a hang ends with a short list that fails the caller's size check.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      host->pump();
      std::vector<ordered_json> out;
      for (auto& [window, text] : host->page_texts()) {
        // With exceptions off, a text that does not parse gives a discarded value, which is no
        // object. The is_object test has to come first, since value() throws on anything else.
        auto m = ordered_json::parse(text, nullptr, false);
        if (m.is_object() && m.value("kind", "") == "answer" && m["id"] == id) out.push_back(m);
      }
      // The list is built afresh each round, so no answer counts twice. More than `count` may come
      // back, which is how a second answer to one id gets noticed.
      if (out.size() >= count || std::chrono::steady_clock::now() > deadline) return out;
    }
  }

  // Both JSON pieces are pasted in unchecked, so a caller can send 42 as the command or bytes that
  // are not UTF-8. A proper command name must therefore bring its own quotes.
  std::string invoke_text(uint64_t id, const std::string& cmd_json, const std::string& args_json) {
    return R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":)" + cmd_json + R"(,"args":)" + args_json + "}";
  }
};

// nested(2) is "[[]]". The 5000 levels used below take only 10,000 bytes, so that row meets the
// depth limit and not the size limit.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(PageMessages, EveryMessageWithAnIdIsAnsweredOnceBrieflyAndWithoutWhatWasSent) {
  PageShell f;
  const std::string secret = "SECRET";
  // A name is shown by its first 64 bytes at most: what follows is never seen again.
  std::string long_name = std::string(100'000, 'n') + secret;
  // Both control characters lie within the 64 bytes that are shown, so they must be escaped.
  // Behind the 12 bytes of "plugin:nope|" they move to 62 and 72, and only the first is still in
  // view.
  long_name[50] = '\0';
  long_name[60] = '\n';
  struct Row {
    const char* what;
    std::string text;
    bool ok;
    std::string says;  // a part of the answer's error (or its value when ok)
  };
  // The name goes through dump(), which quotes it and escapes its control characters; the
  // arguments stay raw, so a row can break them on purpose.
  auto call = [&](uint64_t id, const std::string& cmd, const std::string& args) {
    return f.invoke_text(id, json(cmd).dump(), args);
  };
  // The ids count up from 1 in row order. The first three rows are repaired and run, so they
  // answer with an empty list instead of an error. Row 15 breaks off inside a string and is still
  // answered under its id, so finding the id must not depend on the whole text parsing. In row 16,
  // 1e400 is beyond the largest double, about 1.8e308. Row 17 carries over 5,242,880 bytes against
  // a limit of 4,194,304.
  const std::vector<Row> rows = {
      // JSON.stringify writes a lone surrogate as an escape that strict readers refuse.
      {"a lone surrogate in an argument", call(1, "early_take", R"({"event":"\ud800x"})"), true, "[]"},
      {"a lone low surrogate", call(2, "early_take", R"({"event":"x\udc00"})"), true, "[]"},
      {"bytes that are not UTF-8", call(3, "early_take", "{\"event\":\"\xff\xfe" + secret + "\"}"), true, "[]"},
      {"a command name that is a number", f.invoke_text(4, "42", "{}"), false, "command name is not a text"},
      {"a command name that is null", f.invoke_text(5, "null", "{}"), false, "command name is not a text"},
      {"no command name", R"({"kind":"invoke","id":6,"args":{}})", false, "command name is not a text"},
      {"a kind that is not a text", R"({"kind":5,"id":7,"cmd":"early_take","args":{}})", false, "not an invoke"},
      {"an event listener id that is a text", call(8, "plugin:event|unlisten", R"({"event":"x","eventId":"1"})"),
       false, "`eventId`"},
      {"an emit target whose kind is a number",
       call(9, "plugin:event|emit_to", R"({"event":"x","target":{"kind":5},"payload":1})"), false, "`target`"},
      {"a listen target whose label is a number",
       call(10, "plugin:event|listen", R"({"event":"x","handler":3,"target":{"kind":"AnyLabel","label":[1]}})"), false,
       "`target`"},
      {"a 100,000-byte command name", call(11, long_name, "{}"), false, "not found"},
      {"a long plugin command name", call(12, "plugin:nope|" + long_name, "{}"), false, "not allowed"},
      {"arguments that are a text", call(13, "early_take", json(secret).dump()), false,
       "the arguments are not a JSON object"},
      {"arguments that are an array", call(14, "set_update_armed", json::array({secret}).dump()), false,
       "the arguments are not a JSON object"},
      {"truncated JSON", R"({"kind":"invoke","id":15,"cmd":"early_take","args":{"event":"SECRET)", false,
       "is not JSON"},
      {"a number out of range", call(16, "early_take", R"({"event":1e400})"), false, "is not JSON"},
      {"a 5 MiB argument", call(17, "set_update_armed", json{{"armed", secret + std::string(5 << 20, 'x')}}.dump()),
       false, "larger than 4 MiB"},
      {"5000-deep nesting", call(18, "set_update_armed", R"({"armed":)" + nested(5000) + "}"), false,
       "nested too deeply"},
  };
  // All rows are posted before any answer is read, so a message that stopped the transport would
  // leave the rows after it unanswered.
  for (const auto& row : rows) f.host->post_message(*f.app, "main", row.text);
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Row i carries id i + 1. A row put in the middle needs all later ids moved up, or the wrong
    // answer is compared.
    auto answers = f.answers_of(i + 1);
    ASSERT_EQ(answers.size(), 1u) << row.what;
    const ordered_json& a = answers[0];
    const std::string text = a.dump();
    EXPECT_EQ(a["ok"], row.ok) << row.what << ": " << text;
    if (row.ok) {
      EXPECT_EQ(a["value"].dump(), row.says) << row.what;
    } else {
      EXPECT_NE(a["error"].get<std::string>().find(row.says), std::string::npos) << row.what << ": " << text;
    }
    // A long name fits easily: cut as shown_name cuts it, it takes 62 plain bytes, two escapes of
    // 5 bytes each in JSON and a 3-byte ellipsis, 75 in all.
    EXPECT_LE(text.size(), 200u) << row.what << ": " << text;
    EXPECT_EQ(text.find(secret), std::string::npos) << row.what << ": " << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << row.what;
  }
  // Nothing above ended the program, and a good message still works.
  f.host->post_message(*f.app, "main", call(99, "autostart_status", "{}"));
  auto good = f.answers_of(99);
  ASSERT_EQ(good.size(), 1u);
  // ordered_json keeps the keys as they came, so this comparison also fixes their order and rules
  // out extra keys.
  EXPECT_EQ(good[0].dump(), R"({"kind":"answer","id":99,"ok":true,"value":"unsupported"})");
}

// Arguments are only refused once a command reads them: early_take fails on a text above, while
// update_blocked never looks. The three messages share id 1, and each still gets its own answer.
TEST(PageMessages, NonObjectArgumentsStillRunACommandThatReadsNone) {
  PageShell f;
  for (const char* args : {R"("text")", "[1,2]", "7"})
    f.host->post_message(*f.app, "main", f.invoke_text(1, R"("update_blocked")", args));
  auto answers = f.answers_of(1, 3);
  ASSERT_EQ(answers.size(), 3u);
  for (auto& a : answers) EXPECT_EQ(a.dump(), R"({"kind":"answer","id":1,"ok":true,"value":null})");
}

// An id that is a text ("7") or a negative fraction (-0.5) counts as no id at all. Without one
// there is nothing to address an answer to, so the page must receive no text.
TEST(PageMessages, MessagesWithoutAnIdAreDroppedAndNothingElseHappens) {
  PageShell f;
  for (const char* text : {"", "not json", "[1,2]", R"({"kind":"invoke","cmd":"update_blocked"})",
                           R"({"kind":"invoke","id":"7","cmd":"update_blocked"})", R"({"kind":"invoke","id":-0.5})"})
    f.host->post_message(*f.app, "main", text);
  f.host->pump();
  EXPECT_TRUE(f.host->page_texts().empty());
}

TEST(PageEvents, PayloadsReachThePageAsTheyWereEmitted) {
  PageShell f;
  f.host->post_message(*f.app, "main", f.invoke_text(1, R"("plugin:event|listen")", R"({"event":"e","handler":5})"));
  // The listener's answer is awaited before the first emit; an emit that came earlier could find
  // nobody listening.
  ASSERT_EQ(f.answers_of(1).size(), 1u);
  // back() needs at least one delivery, so this may only be called after an emit that reached the
  // listener.
  auto last_delivery = [&] { return f.host->deliveries().back().second; };
  for (const char* payload : {R"({"z":1,"a":2})", R"({"b":[1.50,1e5,-0],"é":"\u00e9 ü"})", R"("text")", "null"}) {
    ASSERT_TRUE(f.app->emit("e", payload)) << payload;
    const std::string page_text = callback_message(last_delivery());
    // The two closing braces end the event and the message around it, which makes the payload the
    // last key of both. With null the text ends in ,"payload":null}}.
    EXPECT_NE(page_text.find(std::string(R"(,"payload":)") + payload + "}}"), std::string::npos) << page_text;
    // rfind from position 0 is a prefix test. The callback number is the handler given to listen;
    // the event's id follows the prefix and its value is left open.
    EXPECT_EQ(page_text.rfind(R"({"kind":"callback","callback":5,"payload":{"event":"e","id":)", 0), 0u) << page_text;
  }
  // A page's own emit keeps the order it wrote its keys in.
  f.host->post_message(*f.app, "main",
                       f.invoke_text(2, R"("plugin:event|emit")", R"({"event":"e","payload":{"z":1,"a":{"y":2,"b":3}}})"));
  ASSERT_EQ(f.answers_of(2).size(), 1u);
  EXPECT_NE(last_delivery().find(R"("payload":{"z":1,"a":{"y":2,"b":3}}})"), std::string::npos) << last_delivery();
  // What is not JSON as it stands is refused at the emit and reaches nobody.
  const size_t before = f.host->deliveries().size();
  // The lone surrogate is refused here, although the same escape in a page's message is repaired:
  // only text from a page goes through the repair.
  for (const char* bad : {"1e400", "{\"a\":", "not json", "\"\xff\"", "", R"("\ud800")"}) {
    auto sent = f.app->emit("e", bad);
    ASSERT_FALSE(sent) << bad;
    EXPECT_EQ(sent.error(), "the payload of event e is not JSON");
  }
  EXPECT_EQ(f.host->deliveries().size(), before);
}

// A broken piece becomes U+FFFD and everything around it stays as it is. A low surrogate before a
// high one is no pair and gives two replacements. The cut-off \xc3 gives one, and the surrogate
// written as UTF-8 gives one for each of its three bytes.
TEST(PageText, RepairsWhatIsNotUtf8AndLoneSurrogates) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},  // a pair is one character: kept
      {R"("\ud83d")", R"("\ufffd")"},
      {R"("\ude00\ud83d")", R"("\ufffd\ufffd")"},
      {R"("\\ud800")", R"("\\ud800")"},  // an escaped backslash, then text
      {R"(\ud800)", R"(\ud800)"},          // outside a string: left for the reader to refuse
      {"\"a\xc3\"", "\"a\xEF\xBF\xBD\""},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate written as UTF-8
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& r : rows) EXPECT_EQ(repaired_json_text(r.in), r.out) << r.in;
  // The length 5 is passed because a plain C string would end at the zero byte.
  EXPECT_EQ(shown_name(std::string("a\0b\nc", 5)), "a\\x00b\\x0Ac");
  EXPECT_EQ(shown_name(std::string(64, 'x')), std::string(64, 'x'));
  // At 65 bytes the last one is dropped and an ellipsis marks the cut; exactly 64 are shown whole,
  // without a mark.
  EXPECT_EQ(shown_name(std::string(65, 'x')), std::string(64, 'x') + "\u2026");
}

}  // namespace
}  // namespace vesk::app::testing

namespace vesk::app::testing {
namespace {

// The window decides as well as the scheme: "main" may open web, mail, phone and didire links,
// while "pill" is refused even those that "main" may open.
TEST(PageOpener, LinksOpenThroughThePortOnlyWhereTheAllowListsSay) {
  CommandShell f;
  const AppContext context = app_context().value();
  for (auto& set : context.permission_sets) ASSERT_TRUE(f.app->add_permission_set(set));
  // The label is copied into the callback, which may run after this turn of the loop is over.
  for (const char* label : {"main", "pill"})
    f.host->start([&f, label] { (void)f.app->create_window({.label = label, .url = "index.html"}); });
  f.host->pump();
  struct Row {
    const char* window;
    const char* url;
    bool opened;
  };
  const Row rows[] = {
      {"main", "https://example.com/notes?id=1", true},
      {"main", "http://example.com/", true},
      {"main", "mailto:someone@example.com", true},
      {"main", "tel:+4930123456", true},
      {"main", "didire://chat/new?q=what%20was%20decided", true},
      {"main", "ftp://example.com/file", false},
      {"main", "file:///etc/passwd", false},
      {"main", "javascript:alert(1)", false},
      {"pill", "didire://chat/new?q=x", false},
      {"pill", "https://example.com/", false},
  };
  for (const auto& r : rows) {
    // Counted anew before each call, so a refused link must leave the number as it was, whatever
    // earlier rows opened.
    const size_t before = f.opener->opened().size();
    auto a = shell::call(*f.app, *f.host, r.window, "plugin:opener|open_url", json{{"url", r.url}}.dump());
    ASSERT_TRUE(a) << r.url;
    EXPECT_EQ(a->kind, r.opened ? shell::Answer::Kind::Json : shell::Answer::Kind::Error) << r.window << " " << r.url;
    EXPECT_EQ(f.opener->opened().size(), before + (r.opened ? 1 : 0)) << r.window << " " << r.url;
    // A refusal must not repeat the address, just as the bad messages above are answered without
    // their values.
    if (!r.opened) {
      EXPECT_EQ(a->text.find(r.url), std::string::npos) << a->text;
    }
  }
  ASSERT_FALSE(f.opener->opened().empty());
  EXPECT_EQ(f.opener->opened().front(), "https://example.com/notes?id=1");
  // The link script's own call (id 0, answers unread) opens too.
  f.host->post_message(*f.app, "main",
                       R"({"kind":"invoke","id":0,"cmd":"plugin:opener|open_url","args":{"url":"https://example.com/x"}})");
  // With no answer to wait for, the opener itself is watched, for at least 60 seconds before
  // giving up. The address differs from the last one opened, so the loop cannot stop early.
  for (int i = 0; i < 60000 && f.opener->opened().back() != "https://example.com/x"; ++i) {
    f.host->pump();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(f.opener->opened().back(), "https://example.com/x");
  // A failing opener is an error answer, without the address.
  f.opener->set_failure("xdg-open: no handler for https://example.com/secret");
  auto failed = shell::call(*f.app, *f.host, "main", "plugin:opener|open_url", R"({"url":"https://example.com/secret"})");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, "the address could not be opened");
  // A number, a missing key and a text in place of the object all lead to an error naming `url`.
  // The opener is still set to fail, so the argument must be checked before it is asked.
  for (const char* bad : {R"({"url":5})", "{}", R"("https://x")"}) {
    auto a = shell::call(*f.app, *f.host, "main", "plugin:opener|open_url", bad);
    ASSERT_TRUE(a);
    EXPECT_NE(a->text.find("`url`"), std::string::npos) << a->text;
  }
}

}  // namespace
}  // namespace vesk::app::testing
