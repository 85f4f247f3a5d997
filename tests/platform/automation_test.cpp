// The desktop simulation keeps the score a caller is judged by: live UI Automation objects,
// open process handles and each thread's COM entries, and it answers each call as scripted.
#include <gtest/gtest.h>

#include <thread>

#include "platform/automation/sim_desktop.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

const WinFailure kDenied{0x80070005, "Access is denied."};

TEST(SimDesktop, CountsEveryObjectUntilItsReferenceIsGiven) {
  SimDesktop d;
  const SimNodeId field = d.add_node({.control_type = {kEditControlType}, .value_pattern = {true}});
  d.set_focused(field);
  auto client = d.create_client();
  ASSERT_TRUE(client);
  EXPECT_EQ(d.live_objects(), 1u);
  auto first = (*client)->focused_element();
  auto second = (*client)->focused_element();
  ASSERT_TRUE(first && *first && second && *second);
  auto timeouts = (*client)->timeouts();
  auto value = (**first).value_pattern();
  ASSERT_TRUE(timeouts && value && *value);
  // The client, two elements for the one node, the timeouts object and the value pattern make
  // five. Asking twice for the same node gives two objects, each to be released on its own.
  EXPECT_EQ(d.live_objects(), 5u);
  // Two references to one node are the same element.
  auto same = (*client)->compare_elements(**first, **second);
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  // This resets the pointer held inside the result, which is what releases the object. timeouts()
  // answers a plain pointer instead of a result, so that one is reset directly.
  first->reset();
  second->reset();
  timeouts.reset();
  value->reset();
  EXPECT_EQ(d.live_objects(), 1u);
  client->reset();
  EXPECT_EQ(d.live_objects(), 0u);
}

TEST(SimDesktop, ComIsCountedPerThreadAndByItsRealAnswers) {
  SimDesktop d;
  EXPECT_EQ(d.initialize_multithreaded(), ComInit::ok);
  // The repeated call is an entry of its own although nothing new was initialized, so this thread
  // owes two uninitialize calls.
  EXPECT_EQ(d.initialize_multithreaded(), ComInit::already_initialized);
  EXPECT_EQ(d.com_entries(), 2);
  std::thread([&] {
    // Another thread has its own count, and one in another apartment is refused.
    EXPECT_EQ(d.initialize_multithreaded(), ComInit::ok);
    EXPECT_EQ(d.com_entries(), 1);
    d.enter_other_apartment();
    EXPECT_EQ(d.initialize_multithreaded(), ComInit::changed_mode);
    // Pays for the first, successful entry. The refused call added none, or the balance check
    // further down would fail.
    d.uninitialize();
  }).join();
  // The other thread is even by now; what is missing are the two entries of this one.
  EXPECT_FALSE(d.com_balanced());
  d.uninitialize();
  d.uninitialize();
  EXPECT_TRUE(d.com_balanced());
  // A failed initialize adds no entry, so calling uninitialize after it would be one too many, as
  // the last step shows.
  d.fail_com_initialize(true);
  EXPECT_EQ(d.initialize_multithreaded(), ComInit::failed);
  EXPECT_TRUE(d.com_balanced());
  // Leaving more often than entering is a fault of its own.
  d.uninitialize();
  EXPECT_FALSE(d.com_balanced());
}

TEST(SimDesktop, LeavingComBeforeGivingItsObjectsBackIsAFault) {
  SimDesktop d;
  ASSERT_EQ(d.initialize_multithreaded(), ComInit::ok);
  auto client = d.create_client();
  ASSERT_TRUE(client);
  // The entries are even after this call, but the client is still alive. The balance check has to
  // catch that order as well as the count.
  d.uninitialize();
  EXPECT_FALSE(d.com_balanced());
}

TEST(SimDesktop, ProcessesAnswerByTheirScriptAndHandlesAreCounted) {
  SimDesktop d;
  d.add_window(0x10, {.thread = 7, .process = 70});
  d.set_process(70, {.elevated = true, .image_path = std::u16string(1023, u'a')});
  d.set_process(71, {.openable = false});
  // The token failure does not stop the process from being opened. The handle is good for the
  // image path, and only the elevation read fails.
  d.set_process(72, {.token_failure = kDenied, .image_path = std::u16string(1024, u'a')});
  d.set_own_elevation(false, kDenied);

  auto owner = d.window_owner(0x10);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->thread, 7u);
  EXPECT_FALSE(d.window_owner(0x11));
  auto refused = d.open_process_limited(71);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.failure(), kDenied);

  auto a = d.open_process_limited(70);
  auto b = d.open_process_limited(72);
  ASSERT_TRUE(a && b);
  // The refused open of process 71 gave no handle, so two are open and two have to be closed.
  EXPECT_EQ(d.open_handles(), 2u);
  EXPECT_TRUE(*d.process_elevated(*a));
  EXPECT_EQ(d.process_elevated(*b).failure(), kDenied);
  EXPECT_EQ(d.own_process_elevated().failure(), kDenied);
  // The path and its NUL must fit the buffer.
  EXPECT_EQ(d.process_image_path(*a, 1024)->size(), 1023u);
  // 1023 characters and the NUL fill a buffer of 1024 exactly. With 1024 characters the NUL needs
  // a 1025th place, and the read fails instead of cutting the path.
  EXPECT_EQ(d.process_image_path(*b, 1024).failure().code, 0x8007007Au);
  // The result still holds the handle's number after the close, which lets the last check try it
  // once more.
  d.close_handle(*a);
  d.close_handle(*b);
  EXPECT_EQ(d.open_handles(), 0u);
  // A closed handle reads nothing.
  EXPECT_FALSE(d.process_image_path(*a, 1024));
}

TEST(SimDesktop, FocusFailsAsOftenAsToldThenAnswersTheNodeOrNull) {
  SimDesktop d;
  const SimNodeId one = d.add_node({});
  const SimNodeId two = d.add_node({}, one);
  // The first two focus reads fail and the third succeeds. No node has the focus by then, so it
  // succeeds with a null element: a caller has to tell a failure, a null and an element apart.
  d.fail_focus(2, kDenied);
  auto client = d.create_client();
  ASSERT_TRUE(client);
  EXPECT_EQ((*client)->focused_element().failure(), kDenied);
  EXPECT_FALSE((*client)->focused_element());
  auto none = (*client)->focused_element();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  d.set_focused(one);
  auto first = (*client)->focused_element();
  d.set_focused(two);
  auto second = (*client)->focused_element();
  ASSERT_TRUE(*first && *second);
  EXPECT_FALSE(*(*client)->compare_elements(**first, **second));
  d.fail_compare(kDenied);
  // The scripted failure wins even when an element is compared with itself.
  EXPECT_EQ((*client)->compare_elements(**first, **first).failure(), kDenied);
}

TEST(SimDesktop, EveryReadOfANodeCanFail) {
  SimDesktop d;
  // Each of these settings pairs a value with an optional failure, and where a failure is given
  // the read answers that instead of the value. The value pattern has none here, so that it can be
  // fetched and its read-only state can fail separately.
  const SimNodeId n = d.add_node({.control_type = {0, kDenied},
                                  .localized_type = {u"", kDenied},
                                  .value_pattern = {true},
                                  .read_only = {false, kDenied},
                                  .text_edit_pattern = {false, kDenied}});
  d.set_focused(n);
  auto client = d.create_client();
  auto element = (*client)->focused_element().value();
  EXPECT_EQ(element->control_type().failure(), kDenied);
  EXPECT_EQ(element->localized_control_type().failure(), kDenied);
  EXPECT_EQ(element->text_edit_pattern().failure(), kDenied);
  auto value = element->value_pattern();
  ASSERT_TRUE(value && *value);
  EXPECT_EQ((*value)->is_read_only().failure(), kDenied);
  // The new node replaces the old one whole, and the element handed out earlier answers from it at
  // once: elements look at the node and keep no copy.
  d.set_node(n, {.value_pattern = {false, kDenied}});
  EXPECT_EQ(element->value_pattern().failure(), kDenied);
}

TEST(SimDesktop, ClientsRecordTheirTimeoutsAndMayLackTheNewerInterface) {
  SimDesktop d;
  auto first = d.create_client();
  auto t = (*first)->timeouts();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->set_connection_timeout(500ms));
  d.fail_timeouts(kDenied);
  // A refused setting must not be recorded, which is why the first client's transaction timeout is
  // still empty below.
  EXPECT_FALSE(t->set_transaction_timeout(500ms));
  d.set_newer_interface(false);
  auto second = d.create_client();
  // A missing newer interface shows as a null pointer and not as a failure, so the caller has to
  // test for it before setting a timeout.
  EXPECT_EQ((*second)->timeouts(), nullptr);
  d.fail_create_client(WinFailure{0x80040154, "Class not registered"});
  EXPECT_EQ(d.create_client().failure().code, 0x80040154u);
  const auto recorded = d.client_timeouts();
  // The first two clients are recorded, the second with no timeouts set. The failed creation
  // leaves no entry.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].connection, 500ms);
  EXPECT_EQ(recorded[0].transaction, std::nullopt);
  EXPECT_EQ(recorded[1].connection, std::nullopt);
}

TEST(SimDesktop, EachCallTakesItsLatencyOnTheFakeClock) {
  FakeClock clock;
  SimDesktop d(&clock);
  d.set_latency(3ms);
  const Nanos start = clock.instant();
  (void)d.foreground_window();
  (void)d.gui_thread_info(1);
  auto client = d.create_client();
  (void)(*client)->focused_element();
  // Four calls of 3 ms each, creating the client included.
  EXPECT_EQ(clock.instant() - start, 12ms);
  // The latency moves the clock forward itself instead of sleeping on it, so a test on a single
  // thread does not block.
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(d.calls(), (std::vector<std::string>{"GetForegroundWindow", "GetGUIThreadInfo",
                                                 "CoCreateInstance(CUIAutomation8)", "IUIAutomation::GetFocusedElement"}));
}

}  // namespace
}  // namespace vesk::platform

namespace vesk::platform {
namespace {

// The object a call that must succeed answered.
template <class T>
T take(WinResult<T> answer) {
  // EXPECT_TRUE notes a failure and goes on, since ASSERT_TRUE cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(answer);
  // The answer is moved out because it may be an owning pointer, which cannot be copied.
  return std::move(answer).value();
}

// A cache request of the given properties over the given scope.
std::unique_ptr<CacheRequest> request_of(AutomationClient& client, std::initializer_list<int32_t> properties,
                                         TreeScope scope = TreeScope::element) {
  auto request = client.create_cache_request();
  // The call can succeed and still answer null, so both the result and its pointer are checked.
  EXPECT_TRUE(request && *request);
  for (int32_t p : properties) EXPECT_TRUE((*request)->add_property(p));
  EXPECT_TRUE((*request)->set_tree_scope(scope));
  // Moves the pointer out of its result, which makes the caller the owner. The request counts as a
  // live object until the caller drops it.
  return std::move(*request);
}

TEST(SimDesktop, CachedReadsAnswerOnlyWhatTheRequestBroughtIn) {
  SimDesktop d;
  const SimNodeId root = d.add_node({});
  const SimNodeId window = d.add_node({.control_type = {50032}, .name = {u"Mail"}}, root);
  const SimNodeId field = d.add_node({.control_type = {kEditControlType}, .name = {u"To"}}, window);
  d.add_node({.name = {u"a"}}, field);
  d.add_node({.name = {u"b"}}, field);
  d.set_root(root);
  d.set_focused(field);
  auto client = take(d.create_client());
  auto focused = take(client->focused_element());

  // An element that was never refreshed has no cache.
  EXPECT_EQ(focused->cached_name().failure().code, 0x80070057u);
  auto named = request_of(*client, {kNamePropertyId});
  // The refresh answers a new element that carries the cache. The focused element itself stays
  // without one and is refreshed again below with another request.
  auto refreshed = take(focused->build_updated_cache(*named));
  EXPECT_EQ(*refreshed->cached_name(), u"To");
  // The node does have a control type, but this request did not name it, so the cached read fails
  // instead of falling back to a live one.
  EXPECT_FALSE(refreshed->cached_control_type());
  EXPECT_FALSE(refreshed->cached_children());  // the scope was the element alone

  auto whole = request_of(*client, {kNamePropertyId, kControlTypePropertyId, kIsPasswordPropertyId},
                          TreeScope::element_and_children);
  auto node = take(focused->build_updated_cache(*whole));
  EXPECT_EQ(*node->cached_control_type(), kEditControlType);
  // The node never set its password state, so the plain boolean false comes back.
  EXPECT_TRUE(is_boolean(*node->cached_property(kIsPasswordPropertyId, true), false));
  auto children = take(node->cached_children());
  ASSERT_TRUE(children);
  EXPECT_EQ(*children->length(), 2);
  auto second = take(children->element(1));
  EXPECT_EQ(*second->cached_name(), u"b");
  EXPECT_FALSE(second->cached_children());  // the children's own children are not brought in
  // Two children have the indices 0 and 1; asking for index 2 is a failure and not a null.
  EXPECT_FALSE(children->element(2));
  // A leaf has no children array at all.
  auto leaf = take(second->build_updated_cache(*whole));
  // Here the read succeeds with a null pointer, because the request covered the children and there
  // were none. A request that did not cover them makes the read itself fail, as in the two checks
  // above.
  auto none = leaf->cached_children();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The walker climbs with the cache it is asked for, to a null parent above the root.
  auto walker = take(client->control_view_walker());
  // The starting element needs no cache of its own. From the field the walk goes to the window,
  // then to the root, and then succeeds with null, which is the caller's sign to stop.
  auto up = take(walker->parent_build_cache(*focused, *named));
  EXPECT_EQ(*up->cached_name(), u"Mail");
  auto top = take(walker->parent_build_cache(*up, *named));
  auto desktop = take(client->root_element());
  EXPECT_TRUE(*client->compare_elements(*top, *desktop));
  auto above = walker->parent_build_cache(*top, *named);
  ASSERT_TRUE(above);
  EXPECT_FALSE(*above);
}

TEST(SimDesktop, TreeReadsFailAsScripted) {
  SimDesktop d;
  const WinFailure failure{0x80131505, "failed"};
  const SimNodeId root = d.add_node({});
  const SimNodeId field = d.add_node({.control_type = {kEditControlType},
                                      .is_password = {NotSupported{}},
                                      .refresh_failure = failure},
                                     root);
  d.add_node({}, field);
  d.add_node({}, field);
  d.set_focused(field);
  auto client = take(d.create_client());
  // No root yet.
  EXPECT_FALSE(client->root_element());
  d.set_root(root);
  auto focused = take(client->focused_element());
  // Not supported is a value that a successful read returns, so a caller must look at the value as
  // well as at the result.
  EXPECT_EQ(*focused->current_property(kIsPasswordPropertyId, true), PropertyValue{NotSupported{}});
  auto request = request_of(*client, {kNamePropertyId}, TreeScope::element_and_children);
  // The refresh failure concerns the refresh alone: the live property read just before went
  // through on the same element.
  EXPECT_EQ(focused->build_updated_cache(*request).failure(), failure);

  SimNode n = {.control_type = {kEditControlType}, .is_password = {false, failure},
               .children_length_failure = failure};
  // Replacing the node drops its refresh failure, so the same request now succeeds. n is kept and
  // changed step by step from here on, and each set_node call puts the new state in force.
  d.set_node(field, n);
  EXPECT_EQ(focused->current_property(kIsPasswordPropertyId, true).failure(), failure);
  auto refreshed = take(focused->build_updated_cache(*request));
  // The array itself arrives and its length is what fails, so having an array does not mean that
  // it can be counted.
  EXPECT_EQ((*refreshed->cached_children())->length().failure(), failure);
  n.children_length_failure.reset();
  // Fails the child at index 0 alone. The one at index 1 must stay readable, so that a caller can
  // skip a bad child and go on.
  n.failed_children = {0};
  d.set_node(field, n);
  auto children = take(refreshed->cached_children());
  EXPECT_EQ(children->element(0).failure().code, 0x80004005u);
  EXPECT_TRUE(children->element(1));
  n.children_failure = failure;
  n.parent_failure = failure;
  d.set_node(field, n);
  // refreshed was cached before this failure was scripted and reports it all the same: the
  // scripted failures also reach elements that were handed out earlier.
  EXPECT_EQ(refreshed->cached_children().failure(), failure);
  auto walker = take(client->control_view_walker());
  EXPECT_EQ(walker->parent_build_cache(*focused, *request).failure(), failure);

  d.fail_tree({.root = failure, .walker = failure, .cache_request = failure});
  EXPECT_FALSE(client->root_element());
  EXPECT_FALSE(client->control_view_walker());
  EXPECT_FALSE(client->create_cache_request());
  // Each call replaces the whole set of tree failures. The failure of create_cache_request is gone
  // with it, which is what lets the next line get a request to test.
  d.fail_tree({.add_property = failure, .tree_scope = failure});
  auto fresh = take(client->create_cache_request());
  EXPECT_FALSE(fresh->add_property(kNamePropertyId));
  EXPECT_FALSE(fresh->set_tree_scope(TreeScope::children));
  // Released by hand because these variables would otherwise live to the end of the test, past the
  // count. Reaching zero also shows that none of the failed calls above left an object behind.
  request.reset();
  fresh.reset();
  children.reset();
  refreshed.reset();
  walker.reset();
  focused.reset();
  client.reset();
  EXPECT_EQ(d.live_objects(), 0u);
}

TEST(SimDesktop, TextRangesMoveAndReadAsAProviderDoes) {
  SimDesktop d;
  const std::u16string text = u"ab\U0001F600cd";  // a, b, a surrogate pair, c, d: 6 units
  const SimNodeId field = d.add_node({.control_type = {kEditControlType}, .text = {text}, .text_pattern = {true}});
  d.set_focused(field);
  // The caret takes a start and a length, both in UTF-16 units: 5 and 1 select the unit at index
  // 5.
  d.set_caret(field, 5, 1);  // "d" selected
  auto client = take(d.create_client());
  auto focused = take(client->focused_element());
  auto pattern = take(focused->text_pattern());
  EXPECT_EQ(*(*pattern->document_range())->text(-1), text);
  // The limit counts units and may cut a pair: a, b and the first half of the surrogate pair make
  // three. -1 means no limit, and any lower value tried here is refused.
  EXPECT_EQ(*(*pattern->document_range())->text(3), u"ab\xD83D");
  EXPECT_FALSE((*pattern->document_range())->text(-2));
  auto selection = take(pattern->selection());
  ASSERT_EQ(*selection->length(), 1);
  auto selected = take(selection->element(0));
  EXPECT_EQ(*selected->text(-1), u"d");

  // Clone, end at the selection's start, then back by characters: one unit each by default.
  auto before = take(selected->clone());
  // The clone covers units 5 to 6, like the selection. With its end set to the selection's start
  // it is the empty range at 5, the place just before the selected text.
  ASSERT_TRUE(before->move_endpoint_by_range(TextEndpoint::end, *selected, TextEndpoint::start));
  EXPECT_EQ(*before->text(-1), u"");  // the start followed the end back
  // By single units the start goes from 5 to 3. Unit 3 is the second half of the pair, so the text
  // begins with half a character, which a caller has to expect.
  EXPECT_EQ(*before->move_endpoint_by_unit(TextEndpoint::start, TextUnit::character, -2), -2);
  EXPECT_EQ(*before->text(-1), u"\xDE00" u"c");
  // Across a pair, a provider that moves by whole characters covers both halves.
  SimNode n = {.control_type = {kEditControlType}, .text = {text}, .text_pattern = {true}, .pairs_move_as_one = true};
  d.set_node(field, n);
  d.set_caret(field, 5, 1);
  auto whole = take(selected->clone());
  ASSERT_TRUE(whole->move_endpoint_by_range(TextEndpoint::end, *selected, TextEndpoint::start));
  // Now the first step passes c, from 5 to 4, and the second passes the pair as a whole, from 4 to
  // 2. The same count of -2 covers three units instead of two.
  EXPECT_EQ(*whole->move_endpoint_by_unit(TextEndpoint::start, TextUnit::character, -2), -2);
  EXPECT_EQ(*whole->text(-1), u"\U0001F600c");
  // The answer is the number of characters actually moved. Ten were asked for, but only b and a
  // lie before the start at 2, so it is -2.
  EXPECT_EQ(*whole->move_endpoint_by_unit(TextEndpoint::start, TextUnit::character, -10), -2);  // stops at 0
  EXPECT_EQ(*whole->text(-1), u"ab\U0001F600c");
  // Moving the start past the end drags the end along.
  EXPECT_EQ(*whole->move_endpoint_by_unit(TextEndpoint::start, TextUnit::character, 5), 5);
  EXPECT_EQ(*whole->text(-1), u"");

  // The user edits: ranges read the text as it is now; a caret past the new end comes back.
  d.set_text(field, u"xy");
  EXPECT_EQ(d.text_of(field), u"xy");
  EXPECT_EQ(*(*pattern->document_range())->text(-1), u"xy");
  // A caret without a selected text is still one range, an empty one, so element 0 exists. That
  // differs from the case of no selection at all, checked last.
  EXPECT_EQ(*(*(*pattern->selection())->element(0))->text(-1), u"");
  d.set_caret(field, 0, 2);
  EXPECT_EQ(*(*(*pattern->selection())->element(0))->text(-1), u"xy");

  const WinFailure failure{0x80040201, "failed"};
  n = {.control_type = {kEditControlType}, .value_pattern = {true}, .text = {u"xy", failure}};
  n.text_pattern = {true};
  n.document_range_failure = failure;
  n.selection_failure = failure;
  n.clone_failure = failure;
  n.move_failure = failure;
  n.value_failure = failure;
  // The pattern and the ranges were taken while the node still worked. They must report the new
  // failures on their next use, as a provider may break between two calls.
  d.set_node(field, n);
  EXPECT_EQ(pattern->document_range().failure(), failure);
  EXPECT_EQ(pattern->selection().failure(), failure);
  EXPECT_EQ(selected->clone().failure(), failure);
  EXPECT_EQ(selected->move_endpoint_by_range(TextEndpoint::end, *before, TextEndpoint::start).failure(), failure);
  EXPECT_EQ(selected->move_endpoint_by_unit(TextEndpoint::start, TextUnit::character, -1).failure(), failure);
  EXPECT_EQ(selected->text(-1).failure(), failure);
  // The value pattern can still be fetched here; it is the read of its value that fails.
  EXPECT_EQ((*focused->value_pattern())->current_value().failure(), failure);
  n = {.control_type = {kEditControlType}, .value_pattern = {true}, .text = {u"xy"}, .text_pattern = {true},
       .no_selection = true};
  d.set_node(field, n);
  // No selection is a successful answer with an array of length 0, so a caller has to check the
  // length before it takes element 0.
  EXPECT_EQ(*(*pattern->selection())->length(), 0);
  EXPECT_EQ(*(*focused->value_pattern())->current_value(), u"xy");
}

TEST(SimDesktop, ANodesOwnLatencyIsAddedToEveryCallOnIt) {
  FakeClock clock;
  SimDesktop d(&clock);
  d.set_latency(1ms);
  const SimNodeId slow = d.add_node({.control_type = {kEditControlType}, .latency = 10ms});
  d.set_focused(slow);
  auto client = take(d.create_client());
  // Taken after the client was created, because that call costs its 1 ms too.
  const Nanos start = clock.instant();
  // Although it returns the slow node's element, the call is made on the client and does not pay
  // the node's 10 ms.
  auto focused = take(client->focused_element());  // a client call: 1 ms
  EXPECT_EQ(clock.instant() - start, 1ms);
  (void)focused->control_type();
  (void)focused->current_property(kIsPasswordPropertyId, true);
  // 1 ms for the focus read and 1 + 10 ms for each of the two calls on the element: 1 + 11 + 11 =
  // 23.
  EXPECT_EQ(clock.instant() - start, 23ms);
}

}  // namespace
}  // namespace vesk::platform
