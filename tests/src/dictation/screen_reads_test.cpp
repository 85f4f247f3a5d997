// The UI Automation reads behind the screen words and the text before the caret, over
// scripted element trees: the gate of the focus and the climb, the walk's order and limits,
// the caret's range, and that every read gives back all it took.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/automation/sim_desktop.h"
#include "src/dictation/before_cursor.h"
#include "src/dictation/uia.h"
#include "src/dictation/window_texts.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;
using platform::ComInit;
using platform::NotSupported;
using platform::SimClientTimeouts;
using platform::SimDesktop;
using platform::SimNode;
using platform::SimNodeId;
using platform::WinFailure;
using Texts = std::vector<std::string>;

const WinFailure kFailed{0x80004005, "Unspecified error"};
const WinFailure kTimedOut{0x80131505, "Operation timed out."};
constexpr int32_t kButton = 50000;
constexpr int32_t kText = 50020;
constexpr int32_t kWindow = 50032;
constexpr int32_t kPane = 50033;
constexpr int32_t kEdit = platform::kEditControlType;
constexpr int32_t kDocument = platform::kDocumentControlType;
constexpr int32_t kSpinner = platform::kSpinnerControlType;

SimNode named(int32_t type, std::u16string name) {
  SimNode n;
  n.control_type = {type};
  n.name = {std::move(name)};
  return n;
}
// An element whose Value pattern holds `value` (writable).
SimNode valued(int32_t type, std::u16string name, std::u16string value) {
  SimNode n = named(type, std::move(name));
  n.value_pattern = {true};
  n.text = {std::move(value)};
  return n;
}
// An element whose Text pattern holds `text` (and its Value pattern too), the caret at the end.
SimNode texted(int32_t type, std::u16string name, std::u16string text) {
  SimNode n = valued(type, std::move(name), std::move(text));
  n.text_pattern = {true};
  n.caret = n.text.value.size();
  return n;
}

// A desktop root and whatever a test hangs below it; the clock moves by itself when the
// reads pause, and by the latencies scripted.
struct Screen {
  FakeClock clock;
  std::shared_ptr<SimDesktop> sim = std::make_shared<SimDesktop>(&clock);
  platform::DesktopPorts ports = SimDesktop::ports(sim);
  SimNodeId root;

  Screen() {
    clock.set_auto_advance(true);
    root = sim->add_node(named(kPane, u"Desktop"));
    nodes[root] = named(kPane, u"Desktop");
    sim->set_root(root);
  }
  SimNodeId add(SimNode node, SimNodeId parent) {
    const SimNodeId id = sim->add_node(node, parent);
    nodes[id] = std::move(node);
    return id;
  }
  SimNodeId focus(SimNode node, SimNodeId parent) {
    const SimNodeId id = add(std::move(node), parent);
    sim->set_focused(id);
    return id;
  }
  std::optional<WindowTexts> window_texts(uint64_t most_bytes = 60000) {
    return read_window_texts(ports, clock, 150ms, 4000, most_bytes);
  }
  std::optional<std::string> before_cursor(size_t n = 300) { return read_text_before_cursor(ports, clock, n); }
  // What a read must leave: no object alive, every thread's COM entries given back.
  bool clean() const { return sim->live_objects() == 0 && sim->com_balanced(); }
  SimClientTimeouts last_timeouts() const {
    const auto all = sim->client_timeouts();
    return all.empty() ? SimClientTimeouts{} : all.back();
  }
  size_t calls_named(const std::string& name) const {
    const auto calls = sim->calls();
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
  }
  // Changes one node's script in place.
  void change(SimNodeId id, const std::function<void(SimNode&)>& how) {
    SimNode& n = nodes.at(id);
    how(n);
    sim->set_node(id, n);
  }

  std::map<SimNodeId, SimNode> nodes;  // as scripted, so a row can change one
};

// Mail's compose window: root → "Mail" window → "Compose" pane → the focused message field
// (an Edit with writable Value and Text patterns), with a "Send" button beside the field.
struct Compose : Screen {
  SimNodeId window, pane, field, send;
  explicit Compose(SimNode focused = texted(kEdit, u"Message", u"Hello Anna")) {
    window = add(named(kWindow, u"Mail"), root);
    pane = add(named(kPane, u"Compose"), window);
    field = focus(std::move(focused), pane);
    send = add(named(kButton, u"Send"), pane);
  }
};

// ---- the gate: every road that must give nothing ----

TEST(ScreenReads, AnUntouchedComposeWindowIsRead) {
  Compose c;
  auto texts = c.window_texts();
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->texts, (Texts{"Message", "Hello Anna", "Compose", "Send", "Mail"}));
  EXPECT_EQ(texts->nodes, 4u);
  EXPECT_FALSE(texts->cut);
  EXPECT_TRUE(c.clean());
  EXPECT_EQ(c.last_timeouts().connection, 50ms);
  EXPECT_EQ(c.last_timeouts().transaction, 50ms);
  EXPECT_EQ(c.before_cursor(), "Hello Anna");
  EXPECT_TRUE(c.clean());
  EXPECT_EQ(c.last_timeouts().connection, 250ms);
  EXPECT_EQ(c.last_timeouts().transaction, 250ms);
}

TEST(ScreenReads, GateTable) {
  struct Row {
    const char* name;
    std::function<void(Compose&)> script;
  };
  // Each row changes the field, an ancestor or the tree of the compose window.
  using Change = std::function<void(SimNode&)>;
  const auto on = [](SimNodeId Compose::*which, Change how) {
    return [which, how](Compose& c) { c.change(c.*which, how); };
  };
  const Row rows[] = {
      {"a password field has the focus", on(&Compose::field, [](SimNode& n) { n.is_password = {true}; })},
      {"IsPassword is not supported", on(&Compose::field, [](SimNode& n) { n.is_password = {NotSupported{}}; })},
      {"IsPassword is of another type", on(&Compose::field, [](SimNode& n) { n.is_password = {int32_t{0}}; })},
      {"IsPassword is empty", on(&Compose::field, [](SimNode& n) { n.is_password = {std::monostate{}}; })},
      {"IsPassword cannot be read", on(&Compose::field, [](SimNode& n) { n.is_password.failure = kFailed; })},
      {"a spinner has the focus", on(&Compose::field, [](SimNode& n) { n.control_type = {kSpinner}; })},
      {"a read-only Value", on(&Compose::field, [](SimNode& n) { n.read_only = {true}; })},
      {"a button has the focus", [](Compose& c) { c.sim->set_focused(c.send); }},
      {"nothing has the focus", [](Compose& c) { c.sim->set_focused(std::nullopt); }},
      {"the focus never answers", [](Compose& c) { c.sim->fail_focus(1000); }},
      {"a password ancestor", on(&Compose::pane, [](SimNode& n) { n.is_password = {true}; })},
      {"a spinner ancestor", on(&Compose::window, [](SimNode& n) { n.control_type = {kSpinner}; })},
      {"the tree does not reach the root",
       [](Compose& c) { c.sim->set_root(c.sim->add_node(named(kPane, u"Another desktop"))); }},
      {"a parent cannot be read on the way up", on(&Compose::pane, [](SimNode& n) { n.parent_failure = kTimedOut; })},
      {"the climb spends the budget", on(&Compose::window, [](SimNode& n) { n.latency = 200ms; })},
      {"no control-view walker", [](Compose& c) { c.sim->fail_tree({.walker = kFailed}); }},
      {"no root", [](Compose& c) { c.sim->fail_tree({.root = kFailed}); }},
      {"no cache request", [](Compose& c) { c.sim->fail_tree({.cache_request = kFailed}); }},
      {"a cache request that takes no property", [](Compose& c) { c.sim->fail_tree({.add_property = kFailed}); }},
  };
  for (const Row& row : rows) {
    {
      Compose c;
      row.script(c);
      auto texts = c.window_texts();
      EXPECT_FALSE(texts) << row.name;
      EXPECT_TRUE(c.clean()) << row.name;
      EXPECT_EQ(c.last_timeouts().connection, 50ms) << row.name;
      EXPECT_EQ(c.last_timeouts().transaction, 50ms) << row.name;
    }
    {
      Compose c;
      row.script(c);
      EXPECT_EQ(c.before_cursor(), std::nullopt) << row.name;
      EXPECT_TRUE(c.clean()) << row.name;
      EXPECT_EQ(c.last_timeouts().connection, 250ms) << row.name;
      EXPECT_EQ(c.last_timeouts().transaction, 250ms) << row.name;
    }
  }
}

// ---- the walk ----

// A mail window: root → "Mail" → [the focused "To" field (an Edit read through Value) with a
// "chip" child, the message "Body" (a Document with the Text pattern) with a "para" child].
struct MailWindow : Screen {
  SimNodeId window, to, chip, body, para;
  MailWindow() {
    window = add(named(kWindow, u"Mail"), root);
    to = focus(valued(kEdit, u"To", u"anna@example.com"), window);
    chip = add(named(kText, u"chip"), to);
    body = add(texted(kDocument, u"Body", u"Dear Anna"), window);
    para = add(named(kText, u"para"), body);
  }
};

TEST(WalkWindowTree, Table) {
  struct Row {
    const char* name;
    std::function<void(MailWindow&)> script;
    Texts texts;
    uint64_t nodes;
  };
  const Texts to_side = {"To", "anna@example.com", "chip", "Mail"};
  const auto with = [](Texts a, const Texts& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Row rows[] = {
      {"a document comes whole without its children; an Edit through Value keeps them; the walked field "
       "is not met again",
       [](MailWindow&) {}, with(to_side, {"Body", "Dear Anna"}), 4},
      {"no Text pattern: the Value, and the children",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.text_pattern = {false}; }); },
       with(to_side, {"Body", "Dear Anna", "para"}), 5},
      {"the Text pattern fails: the Value, and the children",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.text_pattern.failure = kFailed; }); },
       with(to_side, {"Body", "Dear Anna", "para"}), 5},
      {"the document range fails: the Value",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.document_range_failure = kFailed; }); },
       with(to_side, {"Body", "Dear Anna", "para"}), 5},
      {"GetText fails: the Value",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.text.failure = kFailed; }); },
       with(to_side, {"Body", "Dear Anna", "para"}), 5},
      {"both fail: the name and the children",
       [](MailWindow& w) {
         w.change(w.body, [](SimNode& n) {
           n.text.failure = kFailed;
           n.value_failure = kFailed;
         });
       },
       with(to_side, {"Body", "para"}), 5},
      {"a password document goes with its subtree",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.is_password = {true}; }); }, to_side, 4},
      {"a spinner goes with its subtree",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.control_type = {kSpinner}; }); }, to_side, 4},
      {"IsPassword unsupported: no pattern text, the children walked",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.is_password = {NotSupported{}}; }); },
       with(to_side, {"Body", "para"}), 5},
      {"pattern text only for Documents and Edits",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.control_type = {kPane}; }); },
       with(to_side, {"Body", "para"}), 5},
      {"an element that cannot be refreshed is counted and skipped with its subtree",
       [](MailWindow& w) { w.change(w.body, [](SimNode& n) { n.refresh_failure = kTimedOut; }); }, to_side, 4},
      {"a child that cannot be had is skipped",
       [](MailWindow& w) { w.change(w.window, [](SimNode& n) { n.failed_children = {1}; }); }, to_side, 3},
      {"children that cannot be read: the element's own texts still count",
       [](MailWindow& w) { w.change(w.to, [](SimNode& n) { n.children_failure = kFailed; }); },
       {"To", "anna@example.com", "Mail", "Body", "Dear Anna"}, 3},
      {"an unreadable name is left out, blank texts too, other texts are kept untrimmed",
       [](MailWindow& w) {
         w.change(w.to, [](SimNode& n) {
           n.name.failure = kFailed;
           n.text.value = u" anna \u00A0";
         });
         w.change(w.body, [](SimNode& n) { n.name.value = u"\u3000\t"; });
       },
       {" anna \u00A0", "chip", "Mail", "Dear Anna"}, 4},
      {"an ancestor gives its name alone, never its pattern text",
       [](MailWindow& w) {
         w.change(w.window, [](SimNode& n) { n = texted(kDocument, u"Mail", u"all of the window"); });
       },
       with(to_side, {"Body", "Dear Anna"}), 4},
      {"an ancestor that cannot be refreshed ends the walk, counted",
       [](MailWindow& w) { w.change(w.window, [](SimNode& n) { n.refresh_failure = kFailed; }); },
       {"To", "anna@example.com", "chip"}, 3},
  };
  for (const Row& row : rows) {
    MailWindow w;
    row.script(w);
    auto texts = w.window_texts();
    ASSERT_TRUE(texts) << row.name;
    EXPECT_EQ(texts->texts, row.texts) << row.name;
    EXPECT_EQ(texts->nodes, row.nodes) << row.name;
    EXPECT_FALSE(texts->cut) << row.name;
    EXPECT_TRUE(w.clean()) << row.name;
  }
}

TEST(WalkWindowTree, ClimbsNearestAncestorFirstAndWalksWhatItHasNotSeen) {
  Screen s;
  const SimNodeId window = s.add(named(kWindow, u"Chat"), s.root);
  s.add(named(kText, u"Title"), window);
  const SimNodeId panel = s.add(named(kPane, u"Thread"), window);
  s.add(named(kText, u"Ann said hi"), panel);
  const SimNodeId field = s.focus(valued(kEdit, u"Reply", u""), panel);
  s.add(named(kText, u"Bo said bye"), panel);
  s.add(named(kButton, u"Close"), window);
  s.change(s.root, [](SimNode& n) { n.name = {u"the desktop's name is never read"}; });
  (void)field;
  auto texts = s.window_texts();
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->texts, (Texts{"Reply", "Thread", "Ann said hi", "Bo said bye", "Chat", "Title", "Close"}));
  EXPECT_EQ(texts->nodes, 7u);
  EXPECT_FALSE(texts->cut);
  EXPECT_TRUE(s.clean());
}

TEST(WalkWindowTree, AFocusedSubtreeOf5000StopsAt4000AndTheAncestorsStillCount) {
  Screen s;
  const SimNodeId a1 = s.add(named(kWindow, u"a1"), s.root);
  const SimNodeId a2 = s.add(named(kPane, u"a2"), a1);
  const SimNodeId a3 = s.add(named(kPane, u"a3"), a2);
  s.add(named(kText, u"beside"), a3);
  const SimNodeId field = s.focus(valued(kEdit, u"f", u""), a3);
  // 1 + 50 + 4949 elements, breadth first: 50 children, then their children round robin.
  std::vector<SimNodeId> level;
  for (int i = 0; i < 50; ++i) level.push_back(s.add(named(kText, u"c"), field));
  for (int i = 0; i < 4949; ++i) s.add(named(kText, u"g"), level[i % 50]);

  auto texts = s.window_texts();
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->nodes, 4003u);
  EXPECT_TRUE(texts->cut);
  ASSERT_EQ(texts->texts.size(), 4003u);
  EXPECT_EQ(texts->texts[0], "f");
  EXPECT_EQ(std::count(texts->texts.begin(), texts->texts.begin() + 51, "c"), 50);  // the first level first
  EXPECT_EQ(std::count(texts->texts.begin(), texts->texts.end(), "g"), 3949);
  // The ancestors' names come last; none of their other children was taken in.
  EXPECT_EQ(Texts(texts->texts.end() - 3, texts->texts.end()), (Texts{"a3", "a2", "a1"}));
  EXPECT_TRUE(s.clean());
}

TEST(WalkWindowTree, TheByteLimitCutsAtAWholeCharacterAndEndsTheOffering) {
  const std::u16string ascii(60000, u'a');
  struct Row {
    const char* name;
    bool under_window;  // with a window ancestor after the field
    SimNode field;
    std::vector<size_t> lengths;  // bytes of each text taken
    bool cut;
    uint64_t nodes;
  };
  SimNode exact = valued(kEdit, u"", ascii);
  SimNode euro = valued(kEdit, u"", std::u16string(59999, u'a') + u"\u20AC");
  SimNode named_long = valued(kEdit, std::u16string(59998, u'n') + u"\u20AC", u"never offered");
  SimNode document = texted(kDocument, u"Doc", std::u16string(70000, u'd'));
  SimNode pair = valued(kEdit, u"", std::u16string(59997, u'a') + u"\U0001F600");
  const Row rows[] = {
      {"exactly 60000 bytes, the last element", false, exact, {60000}, false, 1},
      {"exactly 60000 bytes, then an ancestor ends the walk", true, exact, {60000}, true, 2},
      {"a cut inside a three-byte character", false, euro, {59999}, true, 1},
      {"the same with an ancestor after it", true, euro, {59999}, true, 2},
      {"a cut inside a four-byte character", true, pair, {59997}, true, 2},
      {"a name cut to fit: its pattern text is not offered", true, named_long, {59998}, true, 2},
      {"the Text pattern is asked for no more than the room left", true, document, {3, 59997}, true, 2},
  };
  for (const Row& row : rows) {
    Screen s;
    SimNodeId parent = s.root;
    if (row.under_window) parent = s.add(named(kWindow, u"Window"), s.root);
    s.focus(row.field, parent);
    auto texts = s.window_texts();
    ASSERT_TRUE(texts) << row.name;
    std::vector<size_t> lengths;
    for (const std::string& t : texts->texts) lengths.push_back(t.size());
    EXPECT_EQ(lengths, row.lengths) << row.name;
    EXPECT_EQ(texts->cut, row.cut) << row.name;
    EXPECT_EQ(texts->nodes, row.nodes) << row.name;
    EXPECT_TRUE(s.clean()) << row.name;
  }
}

TEST(WalkWindowTree, TheBudgetSpentInTheWalkCutsItAndInTheClimbGivesNothing) {
  {
    MailWindow w;
    w.change(w.chip, [](SimNode& n) { n.latency = 40ms; });  // each of its reads takes 40 ms
    auto texts = w.window_texts();
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->texts, (Texts{"To", "anna@example.com", "chip"}));
    EXPECT_EQ(texts->nodes, 3u);  // the window was counted before the clock was looked at
    EXPECT_TRUE(texts->cut);
    EXPECT_TRUE(w.clean());
  }
  {
    MailWindow w;
    w.change(w.window, [](SimNode& n) { n.latency = 80ms; });
    EXPECT_FALSE(w.window_texts());
    EXPECT_TRUE(w.clean());
  }
  {
    // The budget counts from the read's start: pauses for the focus count too.
    MailWindow w;
    w.sim->fail_focus(3);
    w.change(w.chip, [](SimNode& n) { n.latency = 20ms; });
    auto texts = w.window_texts();
    ASSERT_TRUE(texts);
    EXPECT_TRUE(texts->cut);
    EXPECT_LT(texts->nodes, 4u);
  }
}

// ---- the operations on their own ----

TEST(ReadNode, TakesAtMostTheChildrenAskedForAndSkipsFailedOnes) {
  Screen s;
  const SimNodeId list = s.focus(named(kPane, u"List"), s.root);
  for (int i = 0; i < 4; ++i) s.add(named(kText, u"item"), list);
  s.change(list, [](SimNode& n) { n.failed_children = {1}; });
  auto client = uia_client(s.ports, 50ms);
  ASSERT_TRUE(client);
  {
    auto request = std::move(client->client->create_cache_request().value());
    ASSERT_TRUE(request->add_property(platform::kNamePropertyId));
    ASSERT_TRUE(request->add_property(platform::kControlTypePropertyId));
    ASSERT_TRUE(request->add_property(platform::kIsPasswordPropertyId));
    ASSERT_TRUE(request->set_tree_scope(platform::TreeScope::element_and_children));
    auto element = std::move(client->client->focused_element().value());
    struct Row {
      uint64_t most;
      size_t taken;
    };
    // GetElement is asked for indexes below the limit; index 1 fails and is left out.
    for (const Row& row : {Row{0, 0}, Row{1, 1}, Row{2, 1}, Row{3, 2}, Row{4, 3},
                           Row{std::numeric_limits<uint64_t>::max(), 3}}) {
      auto node = read_node(*element, *request, row.most);
      ASSERT_TRUE(node) << row.most;
      EXPECT_EQ(node->children.size(), row.taken) << row.most;
      EXPECT_EQ(node->name, "List");
      EXPECT_EQ(node->element_class.control_type, kPane);
      EXPECT_TRUE(node->element_class.known_not_password);
      EXPECT_FALSE(node->element_class.skip);
    }
    s.change(list, [](SimNode& n) { n.children_length_failure = kFailed; });
    EXPECT_TRUE(read_node(*element, *request, 10)->children.empty());
    s.change(list, [](SimNode& n) {
      n.refresh_failure = kFailed;
    });
    EXPECT_FALSE(read_node(*element, *request, 10));
  }
  client.reset();
  EXPECT_TRUE(s.clean());
}

TEST(ElementClass, ReadFromTheCache) {
  struct Row {
    const char* name;
    platform::SimRead<int32_t> control_type;
    platform::SimRead<platform::PropertyValue> is_password;
    int32_t type;
    bool skip;
    bool known_not_password;
  };
  const Row rows[] = {
      {"an Edit known not to be a password", {kEdit}, {false}, kEdit, false, true},
      {"a password field", {kEdit}, {true}, kEdit, true, false},
      {"a spinner", {kSpinner}, {false}, kSpinner, true, true},
      {"IsPassword not supported", {kEdit}, {NotSupported{}}, kEdit, false, false},
      {"IsPassword of another type", {kEdit}, {std::u16string(u"false")}, kEdit, false, false},
      {"IsPassword unreadable", {kEdit}, {false, kFailed}, kEdit, false, false},
      {"the control type unreadable", {kSpinner, kFailed}, {false}, 0, false, true},
  };
  for (const Row& row : rows) {
    Screen s;
    SimNode n;
    n.control_type = row.control_type;
    n.is_password = row.is_password;
    s.focus(n, s.root);
    {
      auto client = uia_client(s.ports, 50ms);
      ASSERT_TRUE(client);
      auto request = std::move(client->client->create_cache_request().value());
      ASSERT_TRUE(request->add_property(platform::kControlTypePropertyId));
      ASSERT_TRUE(request->add_property(platform::kIsPasswordPropertyId));
      auto element = std::move(client->client->focused_element().value());
      auto cached = std::move(element->build_updated_cache(*request).value());
      const ElementClass c = element_class(*cached);
      EXPECT_EQ(c.control_type, row.type) << row.name;
      EXPECT_EQ(c.skip, row.skip) << row.name;
      EXPECT_EQ(c.known_not_password, row.known_not_password) << row.name;
    }
    EXPECT_TRUE(s.clean()) << row.name;
  }
}

TEST(AncestorChain, KeepsSixtyFourButClimbsToTheRoot) {
  for (const bool reaches_root : {true, false}) {
    Screen s;
    SimNodeId parent = s.root;
    if (!reaches_root) parent = s.sim->add_node(named(kPane, u"detached"));
    // Each ancestor's control type tells which it is: 60000 at the top, 60069 nearest.
    for (int i = 0; i < 70; ++i) parent = s.add(named(60000 + i, u"a"), parent);
    s.focus(valued(kEdit, u"f", u"x"), parent);
    {
      auto client = uia_client(s.ports, 50ms);
      ASSERT_TRUE(client);
      auto focused = focused_element(*client->client, s.clock);
      ASSERT_TRUE(focused);
      auto chain = ancestor_chain(*client->client, *focused, s.clock, s.clock.instant(), 150ms);
      ASSERT_EQ(chain.has_value(), reaches_root);
      if (chain) {
        EXPECT_EQ(chain->size(), 64u);
        // Only the kept ones are alive: the client, the focus and 64 ancestors.
        EXPECT_EQ(s.sim->live_objects(), 66u);
        EXPECT_EQ(*(*chain)[0]->cached_control_type(), 60069);
        EXPECT_EQ(*(*chain)[63]->cached_control_type(), 60006);
        EXPECT_EQ(s.calls_named("IUIAutomationTreeWalker::GetParentElementBuildCache"), 71u);
      }
    }
    EXPECT_TRUE(s.clean());
  }
}

TEST(FocusedElement, AsksFourTimesWithAPauseAfterEveryMiss) {
  struct Row {
    const char* name;
    std::function<void(Screen&, SimNodeId)> script;
    bool found;
    size_t pauses;
  };
  const Row rows[] = {
      {"at once", [](Screen&, SimNodeId) {}, true, 0},
      {"on the fourth try", [](Screen& s, SimNodeId) { s.sim->fail_focus(3); }, true, 3},
      {"never: a pause after the fourth miss too", [](Screen& s, SimNodeId) { s.sim->fail_focus(4); }, false, 4},
      {"null every time", [](Screen& s, SimNodeId) { s.sim->set_focused(std::nullopt); }, false, 4},
      {"a failed read-only read lets the field through",
       [](Screen& s, SimNodeId f) { s.change(f, [](SimNode& n) { n.read_only = {true, kFailed}; }); }, true, 0},
      {"an unreadable Value pattern: an Edit is still a field",
       [](Screen& s, SimNodeId f) { s.change(f, [](SimNode& n) { n.value_pattern = {true, kFailed}; }); }, true, 0},
      {"no Value pattern, another type with TextEdit",
       [](Screen& s, SimNodeId f) {
         s.change(f, [](SimNode& n) {
           n.value_pattern = {false};
           n.control_type = {kDocument};
           n.text_edit_pattern = {true};
         });
       },
       true, 0},
      {"no Value pattern, another type without TextEdit",
       [](Screen& s, SimNodeId f) {
         s.change(f, [](SimNode& n) {
           n.value_pattern = {false};
           n.control_type = {kDocument};
         });
       },
       false, 0},
      {"an unreadable control type counts as none",
       [](Screen& s, SimNodeId f) {
         s.change(f, [](SimNode& n) {
           n.value_pattern = {false};
           n.control_type = {kEdit, kFailed};
         });
       },
       false, 0},
      {"a spinner is refused, writable Value and all",
       [](Screen& s, SimNodeId f) { s.change(f, [](SimNode& n) { n.control_type = {kSpinner}; }); }, false, 0},
  };
  for (const Row& row : rows) {
    Screen s;
    const SimNodeId field = s.focus(valued(kEdit, u"f", u""), s.root);
    row.script(s, field);
    {
      auto client = uia_client(s.ports, 50ms);
      ASSERT_TRUE(client);
      EXPECT_EQ(focused_element(*client->client, s.clock) != nullptr, row.found) << row.name;
    }
    EXPECT_EQ(s.clock.sleeps(), std::vector<Nanos>(row.pauses, 25ms)) << row.name;
    EXPECT_TRUE(s.clean()) << row.name;
  }
}

TEST(UiaClient, BalancesEveryKindOfComEntry) {
  struct Row {
    const char* name;
    std::function<void(Screen&)> before;
    ComInit init;
    int entries_after;  // the test thread's own entries left once the read is done
  };
  const Row rows[] = {
      {"the read enters COM itself", [](Screen&) {}, ComInit::ok, 0},
      {"the thread was in COM already", [](Screen& s) { (void)s.sim->initialize_multithreaded(); },
       ComInit::already_initialized, 1},
      {"the thread is in another apartment", [](Screen& s) { s.sim->enter_other_apartment(); },
       ComInit::changed_mode, 0},
      {"COM fails", [](Screen& s) { s.sim->fail_com_initialize(true); }, ComInit::failed, 0},
  };
  for (const Row& row : rows) {
    Compose c;
    row.before(c);
    EXPECT_EQ(c.before_cursor(), "Hello Anna") << row.name;
    EXPECT_TRUE(c.window_texts()) << row.name;
    EXPECT_EQ(c.sim->live_objects(), 0u) << row.name;
    EXPECT_EQ(c.sim->com_entries(), row.entries_after) << row.name;
    const bool entered = row.init == ComInit::ok || row.init == ComInit::already_initialized;
    EXPECT_EQ(c.calls_named("CoUninitialize"), entered ? 2u : 0u) << row.name;
    if (row.entries_after) c.sim->uninitialize();
    EXPECT_TRUE(c.sim->com_balanced()) << row.name;
  }
  // A client that cannot be made leaves COM again and records no timeouts.
  Compose c;
  c.sim->fail_create_client(WinFailure{0x80040154, "Class not registered"});
  EXPECT_FALSE(c.window_texts());
  EXPECT_FALSE(c.before_cursor());
  EXPECT_TRUE(c.sim->client_timeouts().empty());
  EXPECT_EQ(c.calls_named("CoUninitialize"), 2u);
  EXPECT_TRUE(c.clean());
  // Without IUIAutomation2 the reads go on without timeouts.
  Compose old;
  old.sim->set_newer_interface(false);
  EXPECT_TRUE(old.window_texts());
  EXPECT_EQ(old.before_cursor(), "Hello Anna");
  EXPECT_FALSE(old.last_timeouts().connection);
  EXPECT_TRUE(old.clean());
}

TEST(UiaReads, RunOnAWorkerThreadAndBalanceThatThread) {
  Compose c;
  std::optional<std::string> text;
  std::optional<WindowTexts> texts;
  std::thread worker([&] {
    text = c.before_cursor();
    texts = c.window_texts();
  });
  worker.join();
  EXPECT_EQ(text, "Hello Anna");
  EXPECT_TRUE(texts);
  EXPECT_TRUE(c.clean());
}

// ---- the caret ----

TEST(ReadTextBeforeCursor, Table) {
  const std::u16string five_hundred = [] {
    std::u16string s;
    for (int i = 0; i < 500; ++i) s += static_cast<char16_t>(u'a' + i % 26);
    return s;
  }();
  const std::u16string grin = u"\U0001F600";
  struct Row {
    const char* name;
    std::function<void(SimNode&)> field;
    std::optional<std::string> expected;
  };
  const auto text = [](std::u16string t, size_t caret, size_t selected = 0) {
    return [t, caret, selected](SimNode& n) {
      n.text.value = t;
      n.caret = caret;
      n.selected = selected;
    };
  };
  const std::string last_300 = [&] {
    std::string s;
    for (int i = 200; i < 500; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }();
  const Row rows[] = {
      {"the last 300 of 500", text(five_hundred, 500), last_300},
      {"with a selection, up to where it begins", text(u"Dear Anna, thanks", 5, 4), "Dear "},
      {"the caret inside", text(u"Dear Anna", 4), "Dear"},
      {"the caret at the start", text(u"Dear Anna", 0), ""},
      {"an empty field", text(u"", 0), ""},
      {"a caret beyond the end reads to the end", text(u"Dear", 40), "Dear"},
      {"a provider that moves over whole pairs: 299 units",
       [&](SimNode& n) {
         text(u"x" + grin + std::u16string(299, u'b'), 302)(n);
         n.pairs_move_as_one = true;
       },
       std::string(299, 'b')},
      {"no Text pattern", [](SimNode& n) { n.text_pattern = {false}; }, std::nullopt},
      {"the Text pattern fails", [](SimNode& n) { n.text_pattern.failure = kFailed; }, std::nullopt},
      {"the selection fails", [](SimNode& n) { n.selection_failure = kFailed; }, std::nullopt},
      {"no selection range", [](SimNode& n) { n.no_selection = true; }, std::nullopt},
      {"the clone fails", [](SimNode& n) { n.clone_failure = kFailed; }, std::nullopt},
      {"a move fails", [](SimNode& n) { n.move_failure = kFailed; }, std::nullopt},
      {"GetText fails", [](SimNode& n) { n.text.failure = kFailed; }, std::nullopt},
  };
  for (const Row& row : rows) {
    Compose c;
    c.change(c.field, row.field);
    EXPECT_EQ(c.before_cursor(), row.expected) << row.name;
    EXPECT_TRUE(c.clean()) << row.name;
  }
}

TEST(ReadTextBeforeCursor, FollowsTheUserEditingTheField) {
  Compose c;
  EXPECT_EQ(c.before_cursor(), "Hello Anna");
  c.sim->set_text(c.field, u"Hello Anna, see you Monday");
  c.sim->set_caret(c.field, 10);
  EXPECT_EQ(c.before_cursor(), "Hello Anna");
  c.sim->set_caret(c.field, 26);
  EXPECT_EQ(c.before_cursor(5), "onday");
  EXPECT_TRUE(c.clean());
}

TEST(CaretRange, HoldsThePatternAndRangeUntilReleasedThenLeavesCom) {
  Compose c;
  {
    auto caret = caret_range(c.ports, c.clock);
    ASSERT_TRUE(caret);
    // The pattern and the range stay; the client, the selection, the focus and the ancestors
    // are already given back.
    EXPECT_EQ(c.sim->live_objects(), 2u);
    EXPECT_EQ(c.sim->com_entries(), 1);
    EXPECT_TRUE(caret->com.entered());
    auto document = std::move(caret->pattern->document_range().value());
    EXPECT_EQ(range_text(*document), "Hello Anna");
    EXPECT_EQ(range_text(*caret->range), "");
    c.change(c.field, [](SimNode& n) { n.text = {std::u16string(u"a") + char16_t(0xDC00), kFailed}; });
    EXPECT_EQ(range_text(*document), std::nullopt);
    c.change(c.field, [](SimNode& n) { n.text.failure.reset(); });
    EXPECT_EQ(range_text(*document), "a\xEF\xBF\xBD");
  }
  EXPECT_TRUE(c.clean());
  EXPECT_EQ(c.last_timeouts().connection, 250ms);
}

}  // namespace
}  // namespace vesk::dictation
