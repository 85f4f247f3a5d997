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
  EXPECT_EQ(d.live_objects(), 5u);
  // Two references to one node are the same element.
  auto same = (*client)->compare_elements(**first, **second);
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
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
  EXPECT_EQ(d.initialize_multithreaded(), ComInit::already_initialized);
  EXPECT_EQ(d.com_entries(), 2);
  std::thread([&] {
    // Another thread has its own count, and one in another apartment is refused.
    EXPECT_EQ(d.initialize_multithreaded(), ComInit::ok);
    EXPECT_EQ(d.com_entries(), 1);
    d.enter_other_apartment();
    EXPECT_EQ(d.initialize_multithreaded(), ComInit::changed_mode);
    d.uninitialize();
  }).join();
  EXPECT_FALSE(d.com_balanced());
  d.uninitialize();
  d.uninitialize();
  EXPECT_TRUE(d.com_balanced());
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
  d.uninitialize();
  EXPECT_FALSE(d.com_balanced());
}

TEST(SimDesktop, ProcessesAnswerByTheirScriptAndHandlesAreCounted) {
  SimDesktop d;
  d.add_window(0x10, {.thread = 7, .process = 70});
  d.set_process(70, {.elevated = true, .image_path = std::u16string(1023, u'a')});
  d.set_process(71, {.openable = false});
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
  EXPECT_EQ(d.open_handles(), 2u);
  EXPECT_TRUE(*d.process_elevated(*a));
  EXPECT_EQ(d.process_elevated(*b).failure(), kDenied);
  EXPECT_EQ(d.own_process_elevated().failure(), kDenied);
  // The path and its NUL must fit the buffer.
  EXPECT_EQ(d.process_image_path(*a, 1024)->size(), 1023u);
  EXPECT_EQ(d.process_image_path(*b, 1024).failure().code, 0x8007007Au);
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
  EXPECT_EQ((*client)->compare_elements(**first, **first).failure(), kDenied);
}

TEST(SimDesktop, EveryReadOfANodeCanFail) {
  SimDesktop d;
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
  EXPECT_FALSE(t->set_transaction_timeout(500ms));
  d.set_newer_interface(false);
  auto second = d.create_client();
  EXPECT_EQ((*second)->timeouts(), nullptr);
  d.fail_create_client(WinFailure{0x80040154, "Class not registered"});
  EXPECT_EQ(d.create_client().failure().code, 0x80040154u);
  const auto recorded = d.client_timeouts();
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
  EXPECT_EQ(clock.instant() - start, 12ms);
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(d.calls(), (std::vector<std::string>{"GetForegroundWindow", "GetGUIThreadInfo",
                                                 "CoCreateInstance(CUIAutomation8)", "IUIAutomation::GetFocusedElement"}));
}

}  // namespace
}  // namespace vesk::platform
