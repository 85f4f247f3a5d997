// The simulated process table and audio sessions answer as Windows does.
#include <gtest/gtest.h>

#include "platform/audio/sim_audio.h"
#include "platform/system/sim_processes.h"

namespace vesk::platform {
namespace {

TEST(SimProcesses, AnImagePathReadsOnlyWhenItAndItsNulFitTheBuffer) {
  SimProcesses table;
  table.set_image_path_units(1, std::u16string(259, u'x'));
  table.set_image_path_units(2, std::u16string(260, u'x'));
  table.set_image_path(3, "C:\\Program Files\\Zoom\\bin\\Zoom.exe");
  table.set_image_path(4, "C:\\a.exe");
  table.refuse(4);
  EXPECT_EQ(table.full_image_path(1, kImagePathUnits), std::u16string(259, u'x'));
  EXPECT_FALSE(table.full_image_path(2, kImagePathUnits));
  EXPECT_EQ(table.full_image_path(3, kImagePathUnits), u"C:\\Program Files\\Zoom\\bin\\Zoom.exe");
  EXPECT_FALSE(table.full_image_path(3, 10));
  EXPECT_FALSE(table.full_image_path(4, kImagePathUnits));  // refused
  EXPECT_FALSE(table.full_image_path(5, kImagePathUnits));  // no such process
  table.remove(3);
  EXPECT_FALSE(table.full_image_path(3, kImagePathUnits));
}

TEST(SimAudioSessions, ListAnEndpointsSessionsWithTheirFailures) {
  FakeClock clock;
  SimAudio audio(clock);
  audio.add_endpoint(Flow::render, "out", "Speakers");
  audio.add_endpoint(Flow::capture, "mic", "Microphone");
  const WinFailure denied{0x80070005, "Access is denied."};
  SimSessions listed;
  listed.sessions = {{10, SessionState::active}, {11, SessionState::expired}, {12, SessionState::inactive}};
  listed.sessions[1].process_interface = false;
  listed.sessions[2].state_failure = denied;
  audio.set_sessions("out", listed);
  auto enumerator = audio.create_enumerator();
  ASSERT_TRUE(enumerator);
  auto out = enumerator.value()->default_endpoint(Flow::render, Role::console);
  EXPECT_FALSE(out);  // no default was set
  auto endpoints = enumerator.value()->active_endpoints(Flow::render);
  ASSERT_TRUE(endpoints);
  auto sessions = endpoints->at(0)->sessions();
  ASSERT_TRUE(sessions);
  // A listing is a snapshot: later changes show in the next one.
  audio.set_sessions("out", SimSessions{{}, std::nullopt, denied});
  EXPECT_EQ(*sessions.value()->count(), 3);
  EXPECT_EQ(*sessions.value()->session(0).value()->process_id(), 10u);
  EXPECT_EQ(*sessions.value()->session(0).value()->state(), SessionState::active);
  EXPECT_EQ(sessions.value()->session(1).value()->process_id().failure().code, kNoInterface);
  EXPECT_EQ(sessions.value()->session(2).value()->state().failure().code, denied.code);
  EXPECT_FALSE(sessions.value()->session(3));
  EXPECT_EQ(endpoints->at(0)->sessions().value()->count().failure().code, denied.code);

  // An endpoint without sessions lists none; a vanished one cannot be asked.
  auto mics = enumerator.value()->active_endpoints(Flow::capture);
  ASSERT_TRUE(mics);
  EXPECT_EQ(*mics->at(0)->sessions().value()->count(), 0);
  audio.remove_endpoint("mic");
  EXPECT_EQ(mics->at(0)->sessions().failure().code, kElementNotFound);
  audio.set_sessions("out", SimSessions{{}, denied, std::nullopt});
  EXPECT_EQ(endpoints->at(0)->sessions().failure().code, denied.code);
}

}  // namespace
}  // namespace vesk::platform
