// The capture plugin's set-up and its commands as the pages reach them: which names it takes,
// what each command reads, and what it answers, on a headless application with simulated
// devices and a fake clock.
#include "capture/commands.h"


#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/closing_files.h"
#include "capture/levels.h"
#include "capture/status.h"
#include "platform/shell/args.h"
#include "tests/capture/capture_app.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using testing::CaptureApp;

// A call as the shell routes it to the plugin: none when the plugin did not take the name.
struct Asked {
  // True when the plugin took the name, even if the command then answered with an error.
  bool handled = false;
  std::optional<shell::Answer> answer;
};

Asked ask(shell::App& app, const std::string& name, const std::string& args = "{}") {
  // The promise is shared with the responder's callback, so an answer that comes after the wait
  // below has given up still finds it alive.
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  shell::Responder respond([promise](shell::Answer a) { promise->set_value(std::move(a)); });
  Asked out;
  out.handled = dispatch_capture_command(app, name, args, "main", respond);
  if (!out.handled) {
    // A name the plugin does not take must leave the responder unanswered, because the answer is
    // then for the shell to give.
    EXPECT_FALSE(respond.answered()) << name;
    return out;
  }
  // Real time, not the fake clock: a command that never answers fails here after a minute instead
  // of blocking the run.
  if (future.wait_for(60s) != std::future_status::ready) {
    ADD_FAILURE() << name << " never answered";
    return out;
  }
  out.answer = future.get();
  return out;
}

// The answer's JSON text, or "error: " and its failure text.
std::string answer_of(shell::App& app, const std::string& name, const std::string& args = "{}") {
  Asked a = ask(app, name, args);
  // Covers both a name not taken and an answer that never came, with a text that no command gives.
  if (!a.answer) return "(no answer)";
  if (a.answer->kind == shell::Answer::Kind::Error) return "error: " + a.answer->text;
  return a.answer->text;
}

// Builds the expected refusal with the shell's own function, so these tests check which key and
// reason are named and not the wording around them.
std::string bad(const std::string& command, const std::string& key, const std::string& reason) {
  return "error: " + shell::bad_argument_text(command, key, reason);
}

// Letter case, a hyphen, a trailing blank or a line break each make a different name; nothing is
// trimmed or folded before the comparison.
TEST(CaptureCommands, TakeOnlyTheirExactNames) {
  CaptureApp f;
  struct Row {
    const char* name;
    bool handled;
  };
  const Row rows[] = {
      {"start_capture", true},   {"Start_capture", false}, {"start-capture", false}, {"start_capture ", false},
      {"start", false},          {"", false},              {"capture_status", true}, {"orphan_recordings", true},
      {"all_day_live", true},    {"start_capture\n", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Asked a = ask(*f.app, row.name, "{}");
    EXPECT_EQ(a.handled, row.handled);
    // A taken name must also be answered, and a refused one must not. With empty arguments
    // start_capture is still taken, and its answer is an error.
    EXPECT_EQ(a.answer.has_value(), row.handled);
  }
  // The task, not the dispatcher, reads the arguments: the start's payload is missing.
  EXPECT_EQ(answer_of(*f.app, "start_capture"),
            bad("start_capture", "payload", "command start_capture missing required key payload"));
  EXPECT_EQ(answer_of(*f.app, "start_capture", R"({"payload": 7})"),
            bad("start_capture", "payload", "invalid type: integer, expected struct StartRequest"));
}

TEST(CaptureSetUp, RegistersItsStatesInOrderAndAnswersTheIdleStatusAtOnce) {
  CaptureApp f;
  const auto records = f.app->registrations();
  auto at = [&](const std::string& what) {
    // The place of a record in the order of registration, or the number of records when it is not
    // there.
    return std::find(records.begin(), records.end(), what) - records.begin();
  };
  // One bound is enough: the lines below chain each record to the one before it, so if the last is
  // present, the others are too.
  ASSERT_LT(at("setup capture"), std::ptrdiff_t(records.size()));
  EXPECT_EQ(at("state Days"), at("state CaptureState") + 1);
  EXPECT_EQ(at("state Meters"), at("state Days") + 1);
  EXPECT_EQ(at("setup capture"), at("state Meters") + 1);
  EXPECT_EQ(answer_of(*f.app, "capture_status"), capture_status_json(idle_capture_status()).dump());
  // The meters stamp their questions on the ports' clock.
  f.clock.advance(5s);
  // An empty list of microphones is still a question, so it must leave its time behind, which the
  // next line reads as the 5 s instant.
  EXPECT_EQ(answer_of(*f.app, "mic_levels", R"({"uids": []})"), R"({"levels":{},"refused":{},"shut":0})");
  EXPECT_EQ(f.app->state<Meters>().last_asked(), std::optional<Nanos>(f.clock.instant()));
}

TEST(CaptureCommands, AnswerWhatTheyReadAndRefuseBadArguments) {
  CaptureApp f;
  // No devices were added, so the lists are empty and the defaults null. The unknown key is
  // ignored, not refused.
  EXPECT_EQ(answer_of(*f.app, "list_devices", R"({"whatever": 1})"),
            R"({"inputs":[],"outputs":[],"defaultInput":null,"defaultOutput":null})");
  EXPECT_EQ(answer_of(*f.app, "list_sources"), "[]");
  EXPECT_EQ(answer_of(*f.app, "pause_capture"), "error: nothing is recording");
  EXPECT_EQ(answer_of(*f.app, "resume_capture"), "error: nothing is recording");
  EXPECT_EQ(answer_of(*f.app, "stop_capture"), "error: nothing is recording");
  EXPECT_EQ(answer_of(*f.app, "mic_levels"), bad("mic_levels", "uids", "missing"));
  const json text = "mic";
  // The reason is taken from the reader itself, given the same wrong value, so the test follows
  // its wording.
  EXPECT_EQ(answer_of(*f.app, "mic_levels", R"({"uids": "mic"})"),
            bad("mic_levels", "uids", shell::read_texts(&text).error()));
  EXPECT_EQ(answer_of(*f.app, "choose_device", R"({"uid": "x"})"), bad("choose_device", "which", "missing"));
  const json five = 5;
  EXPECT_EQ(answer_of(*f.app, "choose_device", R"({"which": "mic", "uid": 5})"),
            bad("choose_device", "uid", shell::read_optional_text(&five).error()));
}

// A recording of the microphone alone, opened for the device id "mic".
struct MicRecording : CaptureApp {
  // Uses EXPECT because a fatal assertion cannot return from a constructor. A failed start
  // therefore shows here first and then again in the tests that rely on the recording.
  MicRecording() {
    add_devices();
    const std::string started = answer_of(*app, "start_capture",
                                          R"({"payload": {"meetingId": "c1", "micUid": "mic", "system": false}})");
    EXPECT_EQ(started.find("error"), std::string::npos) << started;
  }
};

TEST(ChooseDevice, StoresTheChoiceAndMarksASwitchOnlyForAnotherDevice) {
  {
    // With no recording the answer is false, and that is settled before the device kind is looked
    // at: even "speaker" gets false here, though it is an error below.
    CaptureApp idle;
    EXPECT_EQ(answer_of(*idle.app, "choose_device", R"({"which": "mic", "uid": "x"})"), "false");
    EXPECT_EQ(answer_of(*idle.app, "choose_device", R"({"which": "speaker"})"), "false");
  }
  MicRecording f;
  f.with_running([](RunningCapture& c) {
    // The rows rest on these: the microphone opened as asked, with no fallback, and the system's
    // half is off.
    ASSERT_EQ(c.open_mic_uid, std::optional<std::string>("mic"));
    ASSERT_FALSE(c.devices.mic_fell_back);
    ASSERT_TRUE(c.mic_on);
    ASSERT_FALSE(c.sys_on);
  });
  struct Row {
    const char* args;
    const char* answer;
    std::optional<std::string> mic_uid, output_uid;
    // The marks as they stand after the row. The microphone's is worked out anew at each choice
    // against the device that is open: "usb" sets it, and going back to "mic" clears it.
    bool switch_mic, switch_output;
  };
  // The rows run in order on one recording, so each begins with what the earlier ones stored. A
  // refused row therefore repeats the values of the row before it.
  const Row rows[] = {
      // The id the microphone opened with: stored, nothing to rebuild.
      {R"({"which": "mic", "uid": "mic"})", "true", "mic", std::nullopt, false, false},
      {R"({"which": "speaker", "uid": "x"})", "error: no such device to choose: speaker", "mic", std::nullopt, false,
       false},
      {R"({"which": "mic", "uid": "usb"})", "true", "usb", std::nullopt, true, false},
      // "" is the default device, as null and no uid are.
      {R"({"which": "mic", "uid": ""})", "true", std::nullopt, std::nullopt, true, false},
      {R"({"which": "mic", "uid": "mic"})", "true", "mic", std::nullopt, false, false},
      {R"({"which": "mic", "uid": null})", "true", std::nullopt, std::nullopt, true, false},
      {R"({"which": "mic"})", "true", std::nullopt, std::nullopt, true, false},
      {R"({"which": "Mic", "uid": "mic"})", "error: no such device to choose: Mic", std::nullopt, std::nullopt,
       true, false},
      // The meeting sound is off: the choice is kept for later, nothing switches.
      {R"({"which": "output", "uid": "spk-2"})", "true", std::nullopt, "spk-2", true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(answer_of(*f.app, "choose_device", row.args), row.answer);
    f.with_running([&](RunningCapture& c) {
      EXPECT_EQ(c.request.mic_uid, row.mic_uid);
      EXPECT_EQ(c.request.output_uid, row.output_uid);
      EXPECT_EQ(c.switch_mic, row.switch_mic);
      EXPECT_EQ(c.switch_output, row.switch_output);
    });
  }
}

TEST(CaptureCommands, APoisonedStateLockIsAnsweredByEveryCommandThatTakesIt) {
  CaptureApp f;
  f.add_devices();
  // Leaves the lock as a holder that threw would, so each command below meets the poisoned state
  // on its own.
  f.poison_state();
  for (const char* name : {"start_capture", "stop_capture", "pause_capture", "resume_capture", "capture_status",
                           "choose_device", "orphan_recordings"}) {
    SCOPED_TRACE(name);
    // One argument object serves the whole list: the start reads its payload, the device choice
    // reads "which", and the others ignore both. Without them those two would be refused for their
    // arguments instead.
    EXPECT_EQ(answer_of(*f.app, name, R"({"payload": {"meetingId": "p"}, "which": "mic"})"),
              "error: capture state lock was poisoned");
  }
  // The start must fail before it creates the recording's file.
  EXPECT_FALSE(std::filesystem::exists(f.recordings() / "p.ogg"));
  // The commands that never look at the capture still answer.
  EXPECT_EQ(answer_of(*f.app, "list_devices"), R"({"inputs":[],"outputs":[],"defaultInput":null,"defaultOutput":null})");
  EXPECT_EQ(answer_of(*f.app, "mic_levels", R"({"uids": []})"), R"({"levels":{},"refused":{},"shut":0})");
}

TEST(OrphanRecordingsCommand, LeavesOutTheRunningFileAndTheClosingOnes) {
  MicRecording f;
  const auto folder = f.recordings();
  auto age = [&](const std::filesystem::path& p) {
    // A minute old on the clock the command reads.
    const int64_t ms = f.clock.wall_unix_ms() - 60'000;
    // The age is set in whole seconds, the milliseconds being cut off, so a file may come out up
    // to a second older than a minute.
    ASSERT_TRUE(testing::set_modified_time(
        p, std::chrono::system_clock::time_point(std::chrono::seconds(ms / 1000))));
  };
  testing::write_bytes(folder / "left.ogg", std::vector<uint8_t>(40, 1));
  testing::write_bytes(folder / "closing.ogg", std::vector<uint8_t>(40, 1));
  // The running recording is made old as well, so that its age cannot be what keeps it out of the
  // answer.
  for (const char* name : {"left.ogg", "closing.ogg", "c1.ogg"}) age(folder / name);
  // The call takes no application, so the mark is not tied to this test's own. It is dropped right
  // after the command has answered, before an assertion can leave the test.
  hold_closing_file((folder / "closing.ogg").string());
  const json got = json::parse(answer_of(*f.app, "orphan_recordings"));
  forget_capture_files((folder / "closing.ogg").string());
  ASSERT_EQ(got["files"].size(), 1u) << got.dump();
  EXPECT_EQ(got["files"][0]["name"], "left");
  // The inventory names each of the three recordings by its full path, in order of name, including
  // the two that the list of files leaves out.
  const json inventory = {(folder / "c1.ogg").string(), (folder / "closing.ogg").string(),
                          (folder / "left.ogg").string()};
  EXPECT_EQ(got["inventory"], inventory) << got.dump();
}

}  // namespace
}  // namespace vesk::capture
