// Starting a recording in a headless application on simulated devices: the refusals and their
// order, the gate, the meeting ids that may name a file, the file a failed start leaves and
// its retry, the answer and the running record, piece targets, the device report, the
// recordings folder and a poisoned state lock.
#include "capture/start.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "capture/consent.h"
#include "capture/device_fallback.h"
#include "capture/recording_checks.h"
#include "capture/pause.h"
#include "capture/state.h"
#include "common/threads.h"
#include "tests/capture/capture_app.h"
#include "tests/capture/half_scene.h"
#include "tests/file_modes.h"

namespace vesk::capture {
namespace {

using testing::CaptureApp;
using testing::read_bytes;
using testing::write_bytes;

// Every field but the meeting id keeps its default, and by default both channels are on, as the
// running record in OnTonesAnswersInKeyOrder shows.
StartRequest request_for(std::optional<std::string> meeting_id) {
  StartRequest r;
  r.meeting_id = std::move(meeting_id);
  return r;
}

// Takes the error code overload, so a folder that was never made gives an empty set instead of
// throwing; the refused rows below count on that. A set also makes the order in which the system
// lists the files irrelevant.
std::set<std::string> files_in(const std::filesystem::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.insert(path_text(e.path().filename()));
  return out;
}

// Halts the capture and takes it out, as a stop would, so the next start may run.
void end_capture(CaptureApp& f) {
  // The halt comes first because dropping the record joins its halves.
  f.halt();
  // The guard is a temporary that lives to the end of this statement, so the record is dropped
  // with the state lock held.
  f.app->state<CaptureState>().running.lock_ignoring_poison()->reset();
}

// The order of the checks shows in one request sent twice: with both channels off it answers
// nothing_to_record while idle, but "already open" once a capture runs.
TEST(StartCapture, RefusesInOrderAndTheGateExcludesAStart) {
  CaptureApp f;
  f.add_devices();
  StartRequest both_off;
  both_off.microphone = both_off.system = false;

  auto idle = start_capture(*f.app, both_off);
  ASSERT_FALSE(idle.ok());
  EXPECT_EQ(idle.failure().text, "nothing to record: both channels are off");
  EXPECT_EQ(idle.failure().kind, CaptureError::Kind::nothing_to_record);
  EXPECT_FALSE(is_recording(*f.app));

  auto first = start_capture(*f.app, request_for("One"));
  ASSERT_TRUE(first.ok()) << first.failure().text;
  uint64_t serial = 0;
  // Kept to prove two things later: the refused start leaves this very capture in place, and
  // refusals use up no serial.
  f.with_running([&](RunningCapture& c) { serial = c.serial; });

  // Running beats both channels off; the running capture is left as it was.
  auto again = start_capture(*f.app, both_off);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.failure().display(), "a recording is already open");
  f.with_running([&](RunningCapture& c) {
    EXPECT_EQ(c.serial, serial);
    EXPECT_EQ(c.meeting_id, std::optional<std::string>("One"));
  });

  // A claim while recording fails and leaves the gate clear.
  EXPECT_FALSE(claim_update_install(*f.app));
  EXPECT_FALSE(is_installing_update(*f.app));
  // The claim below can only win once the record is gone, since a claim fails while a capture is
  // held.
  end_capture(f);

  // Claimed twice while idle: the first wins, the gate stays set and the start refuses.
  EXPECT_TRUE(claim_update_install(*f.app));
  EXPECT_FALSE(claim_update_install(*f.app));
  EXPECT_TRUE(is_installing_update(*f.app));
  auto gated = start_capture(*f.app, request_for("Two"));
  ASSERT_FALSE(gated.ok());
  EXPECT_EQ(gated.failure().display(), std::string("\xd0\xb2\xd0\xb5\xd1\x81\xd0\xba is installing an update"));
  // The gate is checked before the file is made, so a refused start leaves nothing behind in the
  // folder.
  EXPECT_FALSE(std::filesystem::exists(f.recordings() / "Two.ogg"));
  EXPECT_TRUE(is_installing_update(*f.app));  // a refusal leaves the gate as it was

  clear_installing_update(*f.app);
  auto after = start_capture(*f.app, request_for("Two"));
  ASSERT_TRUE(after.ok()) << after.failure().text;
  // Two starts were refused since the first capture, yet the serial is only one higher: a number
  // is taken by a start that succeeds.
  f.with_running([&](RunningCapture& c) { EXPECT_EQ(c.serial, serial + 1); });
}

// Each id goes through a whole start, and the folder is then listed, so a file that landed under a
// changed name or beside the expected one would show as well.
TEST(StartCapture, AMeetingIdNamesOneFileInTheRecordingsFolder) {
  struct Row {
    const char* what;
    std::optional<std::string> id;
    std::optional<std::string> file;  // none: refused
  };
  // Device names are refused in either case and with an extension, yet only as the whole stem:
  // "con.txt" fails, "CONSOLE" passes. The NUL row passes its length, since a plain literal would
  // stop at "a", a valid id. The literal holding \x85 is split so that the "b" after it is not
  // read as a hex digit. The two time rows expect the simulated wall clock, 1,800,000,000,000 ms.
  const std::vector<Row> rows = {
      {"a parent step", "../x", std::nullopt},
      {"a backslash", "a\\b", std::nullopt},
      {"a drive", "C:x", std::nullopt},
      {"a device name", "CON", std::nullopt},
      {"a device name in lower case with an extension", "con.txt", std::nullopt},
      {"a tab", "a\tb", std::nullopt},
      {"a slash", "a/b", std::nullopt},
      {"a wildcard", "notes*", std::nullopt},
      {"a quote", "say \"hi\"", std::nullopt},
      {"a second-set control character", "a\xc2\x85" "b", std::nullopt},
      {"a NUL", std::string("a\0b", 3), std::nullopt},
      {"a dot", ".", std::nullopt},
      {"two dots", "..", std::nullopt},
      {"a numbered port", "Lpt9.log", std::nullopt},
      {"COM1", "com1", std::nullopt},
      {"a plain name with blanks", "Team sync 3", "Team sync 3.ogg"},
      {"a trailing dot is kept", "a.", "a..ogg"},
      {"only blanks", "   ", "   .ogg"},
      {"a longer name that starts like a device", "CONSOLE", "CONSOLE.ogg"},
      {"port zero is no device", "COM0", "COM0.ogg"},
      {"letters beyond ASCII", "R\xc3\xa9union", "R\xc3\xa9union.ogg"},
      {"no id: the Unix time in ms", std::nullopt, "1800000000000.ogg"},
      {"an empty id: the Unix time in ms, and the status keeps it", "", "1800000000000.ogg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A new application for each row, because a capture left running would refuse the next start
    // and its file would spoil the listing.
    CaptureApp f;
    f.add_devices();
    auto started = start_capture(*f.app, request_for(row.id));
    if (!row.file) {
      ASSERT_FALSE(started.ok());
      EXPECT_EQ(started.failure().display(), "the meeting id cannot name a recording file");
      EXPECT_TRUE(files_in(f.recordings()).empty());
      EXPECT_FALSE(is_recording(*f.app));
      continue;
    }
    ASSERT_TRUE(started.ok()) << started.failure().text;
    EXPECT_EQ(files_in(f.recordings()), std::set<std::string>{*row.file});
    EXPECT_EQ(started->path, path_text(f.recordings() / path_from_text(*row.file)));
    // The record keeps the id as it was asked for, none or empty included, even where the file
    // took its name from the time.
    f.with_running([&](RunningCapture& c) { EXPECT_EQ(c.meeting_id, row.id); });
  }
}

TEST(StartCapture, AnExistingRecordingIsNeverReplaced) {
  CaptureApp f;
  f.add_devices();
  std::filesystem::create_directories(f.recordings());
  // Real content, unlike the bare headers that a failed start leaves: those give way to a retry,
  // this file must not change by a byte.
  const std::vector<uint8_t> earlier(300, 0x4f);
  write_bytes(f.recordings() / "Weekly.ogg", earlier);
  auto started = start_capture(*f.app, request_for("Weekly"));
  ASSERT_FALSE(started.ok());
  // The expected text is made from the system's own error code, so the check holds on each
  // platform.
  EXPECT_EQ(started.failure().text, testing::said(testing::name_taken_code()));
  EXPECT_EQ(read_bytes(f.recordings() / "Weekly.ogg"), earlier);
  EXPECT_FALSE(is_recording(*f.app));
}

// The same application is used for both starts, so this also shows that the failure leaves no
// running record that would block the retry.
TEST(StartCapture, AFailedStartLeavesItsHeadersAndARetryTakesTheirPlace) {
  CaptureApp f;
  // No microphone, and the meeting's sound can neither be taken by process nor from an output.
  f.audio->set_process_loopback({.completion = platform::SimLoopback::Completion::refused});
  auto failed = start_capture(*f.app, request_for("Retry"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure().display(), "permission denied: " + std::string(kNoMicText));
  EXPECT_FALSE(is_recording(*f.app));
  // Checked before the size is read: with the threads of the failed start gone, the size is final
  // and none of them can overlap the retry.
  ASSERT_TRUE(testing::half_threads_ended());
  const auto left = f.recordings() / "Retry.ogg";
  ASSERT_TRUE(std::filesystem::exists(left));
  EXPECT_EQ(std::filesystem::file_size(left), kHeaderOnlyBytes);

  f.add_devices();
  auto retried = start_capture(*f.app, request_for("Retry"));
  ASSERT_TRUE(retried.ok()) << retried.failure().text;
  EXPECT_TRUE(retried->microphone);
  EXPECT_TRUE(retried->system);
  EXPECT_EQ(files_in(f.recordings()), std::set<std::string>{"Retry.ogg"});
}

TEST(StartCapture, OnTonesAnswersInKeyOrderAndFillsTheRunningRecord) {
  CaptureApp f;
  f.add_devices();
  // Counted after the devices are added, so that only threads brought in by the start make a
  // difference.
  const size_t baseline = running_thread_names().size();
  StartRequest request = request_for("Weekly");
  request.mic_uid = "";
  request.output_uid = "speakers-2";
  // Read before the start as the lower bound for opened_at.
  const Nanos before = f.clock.instant();
  auto started = start_capture(*f.app, request);
  ASSERT_TRUE(started.ok()) << started.failure().text;
  const std::string path = path_text(f.recordings() / "Weekly.ogg");
  // Compares text, not parsed values, because the key order is part of the answer. The path goes
  // through json as well, so a Windows path has its backslashes escaped the same way on both
  // sides. Names and ids stay empty although an output was chosen: nothing fell back and nothing
  // is missing.
  EXPECT_EQ(capture_started_json(*started).dump(),
            R"({"path":)" + json(path).dump() +
                R"(,"devices":{"mic":"","output":"","micUid":"","outputUid":"","micFellBack":false,)"
                R"("outputFellBack":false,"micMissing":null,"outputMissing":null,"micError":"","outputError":""},)"
                R"("microphone":true,"system":true})");
  EXPECT_TRUE(std::filesystem::exists(path_from_text(path)));
  EXPECT_TRUE(is_recording(*f.app));
  EXPECT_EQ(running_thread_names().size(), baseline + 2);

  f.with_running([&](RunningCapture& c) {
    EXPECT_EQ(c.path, path);
    EXPECT_EQ(c.source, "system");
    EXPECT_FALSE(c.split);
    // Wall time in Unix milliseconds, the number that names a file without an id; opened_at below
    // is an instant of the other, steadily running clock.
    EXPECT_EQ(c.started_at, 1'800'000'000'000u);
    EXPECT_EQ(c.request.mic_uid, std::nullopt);  // an empty id is the default device
    EXPECT_EQ(c.request.output_uid, std::optional<std::string>("speakers-2"));
    EXPECT_EQ(c.open_output_uid, std::optional<std::string>("speakers-2"));
    EXPECT_TRUE(c.request.microphone && c.request.system);
    EXPECT_TRUE(c.mic_on && c.sys_on);
    EXPECT_TRUE(c.halves.has_value());
    EXPECT_GE(c.opened_at, before);
    // At the start, opened_at, running_since and progress_at all hold one and the same instant.
    EXPECT_EQ(c.running_since, std::optional<Nanos>(c.opened_at));
    EXPECT_EQ(c.progress_at, c.opened_at);
    EXPECT_TRUE(c.clock.valid);
    EXPECT_EQ(c.clock.sleeps, 0u);
    EXPECT_EQ(c.pauses, 0u);
    // The pointers must be there before the next lines follow them. A failed ASSERT returns from
    // this lambda only, and the test goes on after it.
    ASSERT_TRUE(c.machine_events && c.playing && c.track);
    EXPECT_EQ(c.machine_events->last_event_ms.load(), 0u);
    EXPECT_EQ(c.playing->last_probe_ms.load(), 0u);
    EXPECT_FALSE(c.pending_stop || c.clocks_closed || c.switch_mic || c.switch_output || c.stall_noted);
  });

  // Dropping the record joins its halves.
  {
    // Nothing halts the capture here, so the join needs the simulated clock to move while this
    // thread waits. The block ends the mover before the threads are counted again.
    testing::TimeMover mover(f.clock, *f.audio);
    f.app->state<CaptureState>().running.lock_ignoring_poison()->reset();
  }
  EXPECT_EQ(running_thread_names().size(), baseline);
  EXPECT_FALSE(is_recording(*f.app));
}

TEST(StartCapture, APieceTargetWritesNumberedPiecesAndMarksTheCaptureSplit) {
  CaptureApp f;
  f.add_devices();
  // Two levels that nobody has made yet; the start has to create them.
  const auto pieces = f.recordings() / "allday" / "2026-12-16";
  StartRequest request;
  request.source_id = "4242";
  auto started = start_capture(*f.app, request, PieceTarget{pieces, 1});
  ASSERT_TRUE(started.ok()) << started.failure().text;
  EXPECT_EQ(started->path, (pieces / "1.ogg").string());
  EXPECT_EQ(files_in(pieces), std::set<std::string>{"1.ogg"});
  f.with_running([&](RunningCapture& c) {
    EXPECT_TRUE(c.split);
    // The source is the id that was asked for; without one it is "system", as in the test above.
    EXPECT_EQ(c.source, "4242");
    EXPECT_EQ(c.meeting_id, std::nullopt);
  });
}

TEST(StartCapture, ARefusedMicrophoneIsReportedAndTheMeetingSoundRecords) {
  CaptureApp f;
  f.add_devices();
  // The device is there and only the consent is denied, so the answer must say "denied" and not
  // "noDevice".
  f.registry->set_text(platform::RegistryRoot::current_user, testing::kMicConsent, "Value", "Deny");
  auto started = start_capture(*f.app, request_for("Refused"));
  ASSERT_TRUE(started.ok()) << started.failure().text;
  // One channel that cannot open does not fail the start as long as the other does; the failed
  // start in the retry test had neither.
  EXPECT_FALSE(started->microphone);
  EXPECT_TRUE(started->system);
  EXPECT_EQ(device_fallback_text(started->devices),
            R"({"mic":"","output":"","micUid":"","outputUid":"","micFellBack":false,"outputFellBack":false,)"
            R"("micMissing":"denied","outputMissing":null,"micError":"permission denied: )" +
                std::string(kMicRefusedText) + R"(","outputError":""})");
  f.with_running([&](RunningCapture& c) {
    EXPECT_FALSE(c.mic_on);
    EXPECT_EQ(c.devices.mic_missing, HalfErrorKind::denied);
  });
}

TEST(DeviceFallback, WritesItsKeysInOrderAndAnUnknownKindAsNull) {
  DeviceFallback r;
  r.mic = "Headset";
  r.output = "Speakers";
  r.mic_uid = "{0.0.1}";
  r.output_uid = "{0.0.0}";
  r.mic_fell_back = true;
  // Lies outside the named kinds, and must be written as null like none.
  r.output_missing = static_cast<HalfErrorKind>(7);
  r.mic_missing = HalfErrorKind::none;
  r.output_error = "no sound output on this machine";
  const std::string golden =
      R"({"mic":"Headset","output":"Speakers","micUid":"{0.0.1}","outputUid":"{0.0.0}","micFellBack":true,)"
      R"("outputFellBack":false,"micMissing":null,"outputMissing":null,"micError":"",)"
      R"("outputError":"no sound output on this machine"})";
  EXPECT_EQ(device_fallback_text(r), golden);
  EXPECT_EQ(serialize_device_fallback(r).dump(), golden);
  // The words include their JSON quotes, so the null of none cannot be mistaken for a string
  // "null".
  const std::pair<HalfErrorKind, const char*> kinds[] = {{HalfErrorKind::no_device, R"("noDevice")"},
                                                         {HalfErrorKind::denied, R"("denied")"},
                                                         {HalfErrorKind::failed, R"("failed")"},
                                                         {HalfErrorKind::none, "null"}};
  for (const auto& [kind, word] : kinds) {
    r.mic_missing = kind;
    EXPECT_EQ(serialize_device_fallback(r)["micMissing"].dump(), word);
  }
}

TEST(RecordingsDir, IsMadeWhenMissingAndAnsweredAgainWhenThere) {
  CaptureApp f;
  auto made = recordings_dir(*f.app);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, f.recordings());
  // Modes are compared only where the system keeps them; there the folder is open to its owner
  // alone.
  if (vesk::testing::kModesKept) {
    EXPECT_EQ(std::filesystem::status(*made).permissions(), std::filesystem::perms::owner_all);
  }
  auto again = recordings_dir(*f.app);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *made);

  // A data folder below one that is missing: every parent is made.
  platform::set_environment_variable(kDataDirVariable, path_text(f.data.path() / "a" / "b"));
  // The same application answers with the new folder, so the variable is read on each call and not
  // remembered.
  auto deep = recordings_dir(*f.app);
  ASSERT_TRUE(deep.ok()) << deep.error();
  EXPECT_TRUE(std::filesystem::is_directory(f.data.path() / "a" / "b" / "recordings"));

  // A data folder that is a file: the system's text, without a prefix.
  write_bytes(f.data.path() / "plain", {1, 2, 3});
  platform::set_environment_variable(kDataDirVariable, path_text(f.data.path() / "plain"));
  auto blocked = recordings_dir(*f.app);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), testing::said(testing::below_a_file_code()));
  // The start passes the folder's error on unchanged.
  auto start = start_capture(*f.app, request_for("x"));
  ASSERT_FALSE(start.ok());
  EXPECT_EQ(start.failure().text, testing::said(testing::below_a_file_code()));
}

TEST(RecordingsDir, WithoutADataFolderAnswersItsText) {
  CaptureApp f("");
  // An empty variable counts as none, which leaves the application identifier, and that is empty
  // too.
  platform::set_environment_variable(kDataDirVariable, "");
  auto dir = recordings_dir(*f.app);
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), "no local data folder: the application identifier is empty");
}

TEST(CaptureState, APoisonedLockAnswersEveryCallAndNeverHangs) {
  CaptureApp f;
  f.add_devices();
  f.poison_state();
  auto started = start_capture(*f.app, request_for("Poisoned"));
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.failure().display(), "capture state lock was poisoned");
  EXPECT_FALSE(std::filesystem::exists(f.recordings() / "Poisoned.ogg"));
  EXPECT_EQ(pause_capture(*f.app).error(), "capture state lock was poisoned");
  EXPECT_EQ(resume_capture(*f.app).error(), "capture state lock was poisoned");
  EXPECT_FALSE(claim_update_install(*f.app));
  EXPECT_FALSE(is_installing_update(*f.app));
  // A state that cannot be read counts as recording, which fits the refused claim above: no update
  // may install while a capture might be open.
  EXPECT_TRUE(is_recording(*f.app));
  halt_capture_for_stop(*f.app);  // nothing to do, and no wait
}

}  // namespace
}  // namespace vesk::capture
