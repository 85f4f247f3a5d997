// One connected dictation's session, on the application's run time, against the fake Soniox and
// the fake ElevenLabs: what the pages hear (`dictate-final`, `dictate-failed`, the state) and the
// heard record in the history file.
#include "src/dictate/session.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "common/json.h"
#include "common/threads.h"
#include "src/dictate/state.h"
#include "src/dictation/history_files.h"
#include "tests/peers/elevenlabs_server.h"
#include "tests/peers/soniox_server.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictate {
namespace {

using namespace std::chrono_literals;
using dictation::testing::file_text;
using dictation::testing::lines_of;
using dictation::testing::TempFolder;
using Step = peers::FakeSpeechServer::Step;

// Runs whole dictation sessions and compares the emitted events, as complete strings, with what
// the pages must hear. Session::start queues the audio and its release or drop before it starts
// the session, the scripted fake answers, and Session::until waits for an event that the observer
// stored under the mutex. Events can arrive from other threads, so tests read them through until
// and count. The fake clock stands still unless a test moves it, which is why the expected
// durations are 0 and state() uses kWall as it is.
constexpr uint64_t kReleasedAt = 1'700'000'000'000;
constexpr int64_t kWall = 1'800'000'000'000;  // the fake clock's wall at the start
const std::string kFinalize = R"({"type":"finalize"})";

// An environment variable set (or removed) for one scope.
class ScopedEnv {
 public:
  // Keeps the pointer `name`, not a copy, so the name must outlive the object. saved_ stays empty
  // for a variable that was not set, which differs from one set to an empty text.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) saved_ = v;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// The order of the members matters: VESK_DATA_DIR points at the temporary folder before the shell
// is built, and at the end the shell goes first, then the variable is restored, then the folder
// goes.
struct Session {
  TempFolder data;
  ScopedEnv data_env{"VESK_DATA_DIR", data.path.c_str()};
  app::testing::CommandShell shell;
  shell::App& app = *shell.app;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "name payload"

  Session() {
    app.observe_emits([this](const shell::Emitted& e) {
      std::lock_guard<std::mutex> l(mutex);
      events.push_back(e.event + " " + e.payload);
      changed.notify_all();
    });
  }
  // Stopped before any member is destroyed, because the observer uses mutex, changed and events,
  // and those are destroyed before the shell.
  ~Session() { app.state<Dictate>().threads.stop(); }

  // Starts the session of dictation `id` over a channel that already holds one block and the
  // release, as a dictation released before its page connected.
  void start(Ticket ticket, std::string language, uint64_t id = 7, bool drop = false) {
    InputChannelEnds ends = input_channel();
    // A failed ASSERT_TRUE returns from start alone: no session runs, and the test goes on to its
    // wait.
    ASSERT_TRUE(ends.sender.send({DictationInput::Audio{std::vector<uint8_t>(3200, 1)}}));
    if (drop)
      ASSERT_TRUE(ends.sender.send({DictationInput::Dropped{}}));
    else
      ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, kReleasedAt, shell.clock.instant()}}));
    start_dictation_session(app, DictationSession{id, std::move(ticket), std::move(language), shell.clock.instant(),
                                                  std::move(ends.receiver)});
  }

  // Waits until an event named one of `names` came; all events so far.
  std::vector<std::string> until(std::initializer_list<const char*> names) {
    // The search covers all stored events, so one that came before the call ends the wait at once.
    // The space after the name keeps a longer name with the same beginning from matching. After 60
    // real seconds the check fails, but the events are still returned for the caller's comparison.
    std::unique_lock<std::mutex> l(mutex);
    const bool came = changed.wait_for(l, 60s, [&] {
      for (const auto& e : events)
        for (const char* name : names)
          if (e.rfind(std::string(name) + " ", 0) == 0) return true;
      return false;
    });
    EXPECT_TRUE(came) << "no " << *names.begin();
    return events;
  }

  size_t count() {
    std::lock_guard<std::mutex> l(mutex);
    return events.size();
  }

  std::vector<std::string> history() { return lines_of(file_text(data.path / "dictations.jsonl")); }
};

Ticket soniox(const peers::FakeSoniox& fake) { return {"soniox", "k-1", std::nullopt, fake.url(), {}}; }
Ticket elevenlabs(const peers::FakeElevenLabs& fake) { return {"elevenlabs", "k-1", std::nullopt, fake.url(), {}}; }

// An empty `language` leaves the member out of the token, as when the service reports none.
std::string soniox_final(const std::string& text, const std::string& language) {
  json token = {{"text", text}, {"is_final", true}};
  if (!language.empty()) token["language"] = language;
  return json{{"tokens", json::array({token, {{"text", "<fin>"}, {"is_final", true}}})}}.dump();
}

std::string committed(const std::string& text) {
  return json{{"message_type", "committed_transcript"}, {"text", text}}.dump();
}

// The order of the members counts, since whole strings are compared. `text` is escaped here, while
// `history_error` goes in as raw JSON and must be null or a text with its quotes. The default
// history id is kReleasedAt in hexadecimal (1700000000000 is 18bcfe56800) and the dictation's 7,
// so another `id` needs its own history id.
std::string final_event(const std::string& text, const std::string& language, const std::string& mode,
                        const std::string& engine, const std::string& history_error = "null", uint64_t id = 7,
                        const std::string& history_id = "18bcfe56800-d7") {
  return fmt::format(
      R"(dictate-final {{"id":{},"text":{},"language":"{}","languageMode":"{}","engine":"{}","transcribeMs":0,"historyId":"{}","historyError":{},"connectMs":0,"heldMs":0,"releasedAt":1700000000000,"silent":false}})",
      id, json(text).dump(), language, mode, engine, history_id, history_error);
}

// The time is kReleasedAt in UTC, not the clock's kWall: a record is dated by the release.
std::string heard_line(const std::string& text, const std::string& language) {
  return fmt::format(R"({{"id":"18bcfe56800-d7","at":"2023-11-14T22:13:20.000Z","heard":{},"language":"{}"}})",
                     json(text).dump(), language);
}

std::string state(const std::string& name) {
  return fmt::format(R"(dictate-state {{"state":"{}","at":{},"id":null}})", name, kWall);
}

// The language rule, through both engines; the history id in the event and in the record.
TEST(DictationSession, EmitsTheFinalTextAndRecordsWhatWasHeard) {
  // "auto" takes the reported language, or stays "auto" if there is none. The other values count
  // as a language given and beat the report: "en" with tokens marked "de" gives "en". The
  // comparison is exact, so "Auto" is mode "set".
  struct Row {
    const char* name;
    std::string engine;
    std::string language;
    std::string reported;  // Soniox: the tokens' language
    std::string text;
    std::string event_language;
    std::string mode;
  } rows[] = {
      {"auto, Soniox reports de", "soniox", "auto", "de", "Hallo", "de", "auto"},
      {"auto, Soniox reports none", "soniox", "auto", "", "Hallo", "auto", "auto"},
      {"en whatever Soniox reports", "soniox", "en", "de", "Hallo", "en", "set"},
      {"auto, ElevenLabs reports none", "elevenlabs", "auto", "", "Hallo Welt", "auto", "auto"},
      {"en-GB through ElevenLabs", "elevenlabs", "en-GB", "", "Hello", "en-GB", "set"},
      {"Auto is a language given", "elevenlabs", "Auto", "", "Hello", "Auto", "set"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    peers::FakeSoniox sonic;
    peers::FakeElevenLabs eleven;
    // The fake holds its answer until the finalize request arrives. The added spaces check the
    // trimming: " Hallo " must come out as "Hallo".
    sonic.script({Step::await_text(kFinalize), Step::text(soniox_final(" " + row.text + " ", row.reported))});
    eleven.script({Step::await_commit(), Step::text(committed(row.text))});
    s.start(row.engine == "soniox" ? soniox(sonic) : elevenlabs(eleven), row.language);
    const auto events = s.until({"dictate-final", "dictate-failed"});
    EXPECT_EQ(events, std::vector<std::string>{final_event(row.text, row.event_language, row.mode, row.engine)});
    // Read without a wait, so the record must be on file before the event goes out; the event
    // reports the outcome of the write in historyError.
    EXPECT_EQ(s.history(), std::vector<std::string>{heard_line(row.text, row.event_language)});
  }
}

// The file layer of the history, noting the thread of every write.
class NotedFiles : public dictation::HistoryFiles {
 public:
  int write(File& file, std::string_view bytes) override {
    {
      std::lock_guard<std::mutex> l(mutex_);
      threads_.push_back(current_thread_name());
    }
    return HistoryFiles::write(file, bytes);
  }
  std::vector<std::string> threads() {
    std::lock_guard<std::mutex> l(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> threads_;
};

// The append waits on the disk, so it is done on the blocking pool, never on a task's worker.
TEST(DictationSession, RecordsOnTheBlockingPool) {
  Session s;
  auto files = std::make_shared<NotedFiles>();
  *s.app.state<dictation::History>().history_lock.lock_ignoring_poison() = files;
  peers::FakeElevenLabs eleven;
  eleven.script({Step::await_commit(), Step::text(committed("on the pool"))});
  s.start(elevenlabs(eleven), "auto");
  s.until({"dictate-final"});
  ASSERT_EQ(files->threads().size(), 1u);
  EXPECT_EQ(files->threads()[0].rfind("vesk-blocking-", 0), 0u) << files->threads()[0];
  EXPECT_EQ(s.history(), std::vector<std::string>{heard_line("on the pool", "auto")});
}

// The "writing" state ends 20 s after the final text unless a newer dictation started.
TEST(DictationSession, SettlesTwentySecondsLater) {
  Session s;
  // Makes dictation 7 the latest one; with a newer number here it would count as overtaken and
  // leave the state alone.
  s.app.state<Dictate>().last_id = 7;
  peers::FakeElevenLabs eleven;
  eleven.script({Step::await_commit(), Step::text(committed("done"))});
  s.start(elevenlabs(eleven), "auto");
  s.until({"dictate-final"});
  // The session goes to sleep only after it has emitted the text. Moving the clock before that
  // would start the 20 s later, and the two steps below would miss the deadline.
  ASSERT_TRUE(s.shell.clock.wait_for_sleepers(1));
  s.shell.clock.advance(19'999ms);
  EXPECT_EQ(s.count(), 1u);
  s.shell.clock.advance(1ms);
  const auto events = s.until({"dictate-state"});
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], fmt::format(R"(dictate-state {{"state":"idle","at":{},"id":null}})", kWall + 20'000));
}

TEST(DictationSession, NothingToRecordAndNowhereToRecordIt) {
  {
    SCOPED_TRACE("an empty text");
    Session s;
    peers::FakeSoniox sonic;
    // Blank text trims to nothing, yet the final event still goes out with the reported language
    // and a history id.
    sonic.script({Step::await_text(kFinalize), Step::text(soniox_final(" \t", "de"))});
    s.start(soniox(sonic), "auto");
    EXPECT_EQ(s.until({"dictate-final"}), std::vector<std::string>{final_event("", "de", "auto", "soniox")});
    EXPECT_FALSE(std::filesystem::exists(s.data.path / "dictations.jsonl"));
  }
  {
    SCOPED_TRACE("no data folder");
    Session s;
    // Removed after Session has set its folder, so this relies on the folder being looked up when
    // the record is written. The text still reaches the page, with the reason in historyError.
    ScopedEnv own("VESK_DATA_DIR", nullptr);
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    peers::FakeElevenLabs eleven;
    eleven.script({Step::await_commit(), Step::text(committed("kept anyway"))});
    s.start(elevenlabs(eleven), "de");
    EXPECT_EQ(s.until({"dictate-final"}),
              std::vector<std::string>{final_event("kept anyway", "de", "set", "elevenlabs",
                                                   R"("no local data folder: neither XDG_DATA_HOME nor HOME is set")")});
  }
}

// A failure names the ticket's engine exactly as the page sent it.
TEST(DictationSession, FailuresNameTheEngineAsSent) {
  peers::FakeElevenLabs eleven;
  eleven.script({Step::text(R"({"message_type":"auth_error","error":"expired"})")});
  // A ticket may be an object with named members or an array in the order engine, key, null,
  // address. The engine name is matched by case, so "Soniox" is refused.
  struct Row {
    const char* name;
    std::string ticket;
    std::string failed;
  } rows[] = {
      {"an engine the stream refuses", R"({"engine":"Soniox","key":"tk-0001"})",
       R"(dictate-failed {"id":7,"stage":"engine","message":"the server named an engine this build does not speak: Soniox","engine":"Soniox"})"},
      {"an error from the service", R"(["elevenlabs","tk-0001",null,")" + eleven.url() + R"("])",
       R"(dictate-failed {"id":7,"stage":"engine","message":"ElevenLabs auth_error: \"expired\"","engine":"elevenlabs"})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Session s;
    auto ticket = read_ticket(json::parse(row.ticket));
    ASSERT_TRUE(ticket) << ticket.error();
    s.start(*ticket, "auto");
    EXPECT_EQ(s.until({"dictate-state"}), (std::vector<std::string>{row.failed, state("failed")}));
  }
}

// The drop follows a block of audio, so having sound does not lead to a final text. Idle is the
// sole event: a drop is neither a result nor a failure.
TEST(DictationSession, ADroppedDictationEndsIdle) {
  for (bool eleven_labs : {false, true}) {
    SCOPED_TRACE(eleven_labs ? "ElevenLabs" : "Soniox");
    Session s;
    peers::FakeSoniox sonic;
    peers::FakeElevenLabs eleven;
    s.start(eleven_labs ? elevenlabs(eleven) : soniox(sonic), "auto", 7, /*drop=*/true);
    EXPECT_EQ(s.until({"dictate-state"}), std::vector<std::string>{state("idle")});
    EXPECT_FALSE(std::filesystem::exists(s.data.path / "dictations.jsonl"));
  }
}

}  // namespace
}  // namespace vesk::dictate
