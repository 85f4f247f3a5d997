// The process table's contract table, the same rows against the simulation here and the
// system's table on Windows; and what the simulations alone script (a refused process, the
// audio sessions).
#include <gtest/gtest.h>

#include "platform/audio/sim_audio.h"
#include "platform/system/sim_processes.h"
#include "tests/platform/system_rigs.h"

namespace vesk::platform {
namespace {

// The buffer size counts the terminating NUL, so a path of n units needs n + 1. A path of 20 units
// is read into 21 and refused at 20, never cut short. The rows take their sizes from the real
// path's length, since the test program's location differs between machines.
TEST(ProcessTableContract, AnImagePathReadsOnlyWhileTheProcessRunsAndItFitsTheBuffer) {
  auto rig = rigs::make_process_rig();
  const uint32_t own = rig->own_pid();
  const std::u16string path = rig->own_image_path();
  ASSERT_FALSE(path.empty());
  const uint32_t gone = rig->gone_pid();
  // 0 is the rig's sign of failure here. It must stop the test, because the row for the ended
  // process would otherwise ask about process id 0, which has its own row.
  ASSERT_NE(gone, 0u) << "the ended process could not be made";
  // A path of MAX_PATH units or more cannot be read into the MAX_PATH buffer.
  const std::optional<std::u16string> in_max_path =
      path.size() < kImagePathUnits ? std::optional(path) : std::nullopt;
  struct Row {
    const char* what;
    uint32_t pid;
    size_t units;
    std::optional<std::u16string> expected;
  };
  const Row rows[] = {
      {"this process, into MAX_PATH units", own, kImagePathUnits, in_max_path},
      {"the path and its NUL fill the buffer", own, path.size() + 1, path},
      {"no room for the NUL", own, path.size(), std::nullopt},
      {"a buffer of one unit", own, 1, std::nullopt},
      {"no buffer", own, 0, std::nullopt},
      {"a process that has ended", gone, kImagePathUnits, std::nullopt},
      {"process id 0 names no program", 0, kImagePathUnits, std::nullopt},
  };
  // The row's text is printed on failure, as the pids and sizes alone would not tell which case
  // broke.
  for (const Row& r : rows) EXPECT_EQ(rig->table().full_image_path(r.pid, r.units), r.expected) << r.what;
}

TEST(SimProcesses, AnImagePathReadsOnlyWhenItAndItsNulFitTheBuffer) {
  SimProcesses table;
  // These two lengths sit on either side of the limit: 259 units and the NUL make 260 and fit,
  // while 260 and the NUL make 261 and do not.
  table.set_image_path_units(1, std::u16string(259, u'x'));
  table.set_image_path_units(2, std::u16string(260, u'x'));
  table.set_image_path(3, "C:\\Program Files\\Zoom\\bin\\Zoom.exe");
  table.set_image_path(4, "C:\\a.exe");
  // The path of process 4 is short enough for the buffer, so only the refusal can explain its
  // absent answer below.
  table.refuse(4);
  EXPECT_EQ(table.full_image_path(1, kImagePathUnits), std::u16string(259, u'x'));
  EXPECT_FALSE(table.full_image_path(2, kImagePathUnits));
  EXPECT_EQ(table.full_image_path(3, kImagePathUnits), u"C:\\Program Files\\Zoom\\bin\\Zoom.exe");
  // The same process was just read with the full buffer, so the ten units alone make this fail.
  EXPECT_FALSE(table.full_image_path(3, 10));
  EXPECT_FALSE(table.full_image_path(4, kImagePathUnits));  // refused
  EXPECT_FALSE(table.full_image_path(5, kImagePathUnits));  // no such process
  // Process 3 was readable until now, which shows that the removal is what takes its path away.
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
  // Three sessions separate the failures: 10 answers everything, 11 has no process interface, and
  // 12 fails when asked for its state. A failure in one must neither hide the others nor shorten
  // the list.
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
  // This listing was taken before the change above, so it still counts three sessions and gives
  // their old answers.
  EXPECT_EQ(*sessions.value()->count(), 3);
  EXPECT_EQ(*sessions.value()->session(0).value()->process_id(), 10u);
  EXPECT_EQ(*sessions.value()->session(0).value()->state(), SessionState::active);
  EXPECT_EQ(sessions.value()->session(1).value()->process_id().failure().code, kNoInterface);
  EXPECT_EQ(sessions.value()->session(2).value()->state().failure().code, denied.code);
  // The indexes run from 0 to 2, so 3 is one past the end and fails.
  EXPECT_FALSE(sessions.value()->session(3));
  // Asking the endpoint again takes a new listing, and that one carries the scripted count
  // failure.
  EXPECT_EQ(endpoints->at(0)->sessions().value()->count().failure().code, denied.code);

  // An endpoint without sessions lists none; a vanished one cannot be asked.
  auto mics = enumerator.value()->active_endpoints(Flow::capture);
  ASSERT_TRUE(mics);
  // No sessions were ever set for the microphone, and that reads as a count of 0, not as a
  // failure.
  EXPECT_EQ(*mics->at(0)->sessions().value()->count(), 0);
  audio.remove_endpoint("mic");
  EXPECT_EQ(mics->at(0)->sessions().failure().code, kElementNotFound);
  // The second field makes the request for a listing fail. The third, used earlier, lets the
  // listing through and fails only its count.
  audio.set_sessions("out", SimSessions{{}, denied, std::nullopt});
  EXPECT_EQ(endpoints->at(0)->sessions().failure().code, denied.code);
}

}  // namespace
}  // namespace vesk::platform
