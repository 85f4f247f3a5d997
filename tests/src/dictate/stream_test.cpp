// The transcription stream against the fake Soniox server: the frames it sends and their order,
// the configuration, the time bounds on the fake clock, why a send failed, how Soniox's
// messages are read, the preview, and that the ticket's key is never told.
#include <gtest/gtest.h>

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "common/diag.h"
#include "common/json.h"
#include "common/unicode.h"
#include "src/dictate/soniox.h"
#include "tests/peers/https_server.h"
#include "tests/peers/test_certificate.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictate/stream_fixture.h"

namespace vesk::dictate::testing {
namespace {

// Builds one Soniox message from tuples of text, final flag and language. An empty language leaves
// the key out rather than sending an empty string, so {"early", false, ""} becomes a token with
// "text" and "is_final" alone.
std::string tokens(const std::vector<std::tuple<std::string, bool, std::string>>& list) {
  json t = json::array();
  for (const auto& [text, final, language] : list) {
    json token = {{"text", text}, {"is_final", final}};
    if (!language.empty()) token["language"] = language;
    t.push_back(token);
  }
  return json{{"tokens", t}}.dump();
}

// Carries no language, so it adds to the text without a vote on the transcript's language.
std::string final_token(const std::string& text) { return tokens({{text, true, ""}}); }

TEST_F(StreamFixture, SendsConfigBlocksFinalizeThenClosesAndQueuedBlocksGoFirst) {
  // The server speaks before it reads anything; the queued blocks and the release still go out
  // before that message is looked at, so no preview comes.
  server().script({Step::text(tokens({{"early", false, ""}})), Step::await_text(kFinalize),
                   Step::text(tokens({{"Hallo", true, "de"}, {" Welt", true, "de"}})), Step::text(kFin)});
  audio({1, 2, 3, 4});
  audio({5, 6});
  audio({7});
  // The two steps of the clock give the figures below: 1500 ms held is the first step, 250 ms of
  // transcribing is the second, from the release to the answer, and 1750 ms of connecting is both
  // together, because the stream starts only after them.
  clock_.advance(std::chrono::milliseconds(1500));
  release(true);
  clock_.advance(std::chrono::milliseconds(250));
  start(ticket());
  Transcript t = transcript();
  EXPECT_EQ(t.text, "Hallo Welt");
  EXPECT_EQ(t.language, "de");
  EXPECT_EQ(t.heldMs, 1500u);
  EXPECT_EQ(t.connectMs, 1750u);
  EXPECT_EQ(t.transcribeMs, 250u);
  EXPECT_EQ(t.releasedAt, 1'800'000'000'123u);
  EXPECT_TRUE(t.silent);
  EXPECT_TRUE(early().empty());

  // Seven frames are due: the configuration, three blocks, the finalize text, an empty frame and
  // the close. Waiting for them before taking the copy keeps the count from depending on how far
  // the fake has read once the transcript is in.
  ASSERT_TRUE(server().wait_for_frames(7));
  auto frames = server().frames();
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames[0].kind, Frame::Kind::text);
  EXPECT_EQ(frames[1].bytes, std::string("\x01\x02\x03\x04"));
  EXPECT_EQ(frames[2].bytes, std::string("\x05\x06"));
  EXPECT_EQ(frames[3].bytes, std::string("\x07"));
  // Frame 5 is the empty one. Its bytes, checked below, could not tell an empty binary frame from
  // an empty text frame, so its kind is checked here.
  for (int i : {1, 2, 3, 5}) EXPECT_EQ(frames[i].kind, Frame::Kind::binary) << i;
  EXPECT_EQ(frames[4].kind, Frame::Kind::text);
  EXPECT_EQ(frames[4].bytes, kFinalize);
  EXPECT_EQ(frames[5].bytes, "");
  EXPECT_EQ(frames[6].kind, Frame::Kind::close);
  EXPECT_EQ(frames[6].code, 1000);
  // The stream has let go of its end of the input, so a block sent from now on is turned away at
  // the sender.
  EXPECT_TRUE(ends_.sender.is_closed());

  auto upgrades = server().upgrades();
  ASSERT_EQ(upgrades.size(), 1u);
  EXPECT_EQ(upgrades[0].target, "/transcribe-websocket");
  EXPECT_EQ(upgrades[0].header("authorization"), "Bearer tk-test");
  // The upgrade's own headers first, then ours.
  EXPECT_EQ(upgrades[0].headers.back().first, "authorization");
  EXPECT_TRUE(upgrades[0].header("Sec-WebSocket-Key").has_value());
}

// The configuration is compared byte for byte, so the order of the keys and the absence of blanks
// count too. Only "auto" in lower case turns on language identification. Other choices become a
// hint, in lower case and cut at the hyphen: "PT-br" gives "pt", and "Auto" gives the hint "auto".
// Without a model the built-in one is named, while an empty model is sent as it is.
TEST_F(StreamFixture, SendsTheExactConfiguration) {
  const std::string terms = R"("context":{"terms":["Vesk","веск"]},)";
  struct Row {
    std::string language;
    std::optional<std::string> model;
    std::string config;
  } rows[] = {
      {"auto", std::nullopt,
       R"({"audio_format":"pcm_s16le",)" + terms +
           R"("enable_language_identification":true,"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})"},
      {"en-US", std::nullopt,
       R"({"audio_format":"pcm_s16le",)" + terms +
           R"("language_hints":["en"],"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})"},
      {"PT-br", std::nullopt,
       R"({"audio_format":"pcm_s16le",)" + terms +
           R"("language_hints":["pt"],"model":"stt-rt-v5","num_channels":1,"sample_rate":16000})"},
      {"Auto", "", R"({"audio_format":"pcm_s16le",)" + terms +
                       R"("language_hints":["auto"],"model":"","num_channels":1,"sample_rate":16000})"},
  };
  // The rows hold the Cyrillic term as a literal, so they are right only if the compiler stores it
  // as UTF-8, two bytes to a letter. A wrong source encoding then shows here and not as a puzzling
  // difference in the configuration.
  EXPECT_EQ(std::string("веск"), "\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.language);
    peers::FakeSoniox fake;
    InputChannelEnds ends = input_channel();
    // The drop is queued before the stream starts, so the run ends by itself and the fake needs no
    // script. The configuration still goes out ahead of it.
    ASSERT_TRUE(ends.sender.send({DictationInput::Dropped{}}));
    Ticket t = ticket();
    t.url = fake.url();
    t.model = row.model;
    auto future = launch(ports(), t, std::move(ends.receiver), row.language);
    // This minute is real time and only stops a hang. The stream's own bounds run on the fake
    // clock, which does not move by itself.
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_TRUE(std::holds_alternative<StreamDropped>(future.get()));
    ASSERT_TRUE(fake.wait_for_frames(1));
    EXPECT_EQ(fake.frames()[0].bytes, row.config);
  }
}

// The timing rows: the clock moved before the stream starts, once the server has the finalize
// frame, and whether the server then sends "<fin>".
TEST_F(StreamFixture, FinalAnswerWithinFiveSecondsOfTheReleaseEvenBehindQueuedAudio) {
  // The bound is counted from the release, not from the finalize frame. With queued audio 3000 ms
  // have gone before the start, so 1900 ms more make 4900 and pass, while 2000 ms make 5000 and
  // fail. Reaching 5000 exactly is already too late, even when "<fin>" is sent.
  struct Row {
    const char* name;
    size_t blocks;
    milliseconds before_start;  // after the release
    milliseconds after_finalize;
    bool fin;
    std::optional<uint64_t> transcribe_ms;  // none: "no <fin> 5 s after release"
  } rows[] = {
      {"fin at 4.9 s", 0, milliseconds(0), milliseconds(4900), true, 4900},
      {"no fin by 5 s", 0, milliseconds(0), milliseconds(5000), false, std::nullopt},
      {"fin at 5 s is too late", 0, milliseconds(0), milliseconds(5000), true, std::nullopt},
      {"queued audio, fin at 4.9 s", 30, milliseconds(3000), milliseconds(1900), true, 4900},
      {"queued audio, the deadline from the release", 30, milliseconds(3000), milliseconds(2000), true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peers::FakeSoniox fake;
    fake.script({Step::await_text(kFinalize), Step::await_go(), Step::text(final_token("ok")), Step::text(kFin)});
    InputChannelEnds ends = input_channel();
    // At 16 kHz, one channel and two bytes a sample, 3200 bytes are 100 ms of sound, so 30 blocks
    // are 3 s of it.
    for (size_t i = 0; i < row.blocks; ++i) ASSERT_TRUE(ends.sender.send({DictationInput::Audio{std::vector<uint8_t>(3200, 1)}}));
    // Taken before the clock moves on, so the release lies before_start in the past when the
    // stream begins.
    const Nanos released = clock_.instant();
    ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, 5, released}}));
    clock_.advance(row.before_start);
    Ticket t = ticket();
    t.url = fake.url();
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_TRUE(fake.wait_until([](const auto&, const auto& frames) {
      return !frames.empty() && frames.back().bytes == kFinalize;
    }));
    // The blocks, with the configuration in front and the finalize frame behind: 32 frames for 30
    // blocks, 2 for none. The deadline running from the release does not cost any queued audio.
    EXPECT_EQ(fake.frames().size(), row.blocks + 2);
    ASSERT_TRUE(wait_settled(clock_, 1));
    clock_.advance(row.after_finalize);
    // The answer is let go only after the clock has moved. At 5000 ms the bound has therefore been
    // reached before "<fin>" is sent, and the late rows do not hang on which of the two comes
    // first.
    if (row.fin) fake.go();
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    StreamResult r = future.get();
    if (row.transcribe_ms) {
      ASSERT_TRUE(std::holds_alternative<Transcript>(r));
      EXPECT_EQ(std::get<Transcript>(r).transcribeMs, *row.transcribe_ms);
      EXPECT_EQ(std::get<Transcript>(r).text, "ok");
    } else {
      ASSERT_TRUE(std::holds_alternative<SttError>(r));
      EXPECT_EQ(std::get<SttError>(r), (SttError{"finish", "no <fin> 5 s after release"}));
    }
  }
}

// The fake takes the connection and the upgrade request but never answers, so the 5 s must cover
// the WebSocket handshake and not just the TCP connect. The two steps, 4999 ms and 1 ms, pin the
// bound to exactly 5000.
TEST_F(StreamFixture, NoAnswerToTheUpgradeIsNoSocketWithinFiveSeconds) {
  server().set_upgrade(peers::FakeSoniox::UpgradeAnswer::never);
  start(ticket());
  ASSERT_TRUE(server().wait_until([](const auto& upgrades, const auto&) { return !upgrades.empty(); }));
  ASSERT_TRUE(wait_settled(clock_, 1));
  clock_.advance(std::chrono::milliseconds(4999));
  // Settling again gives a stream that stops too early the time to finish, so that the check on
  // ready() can catch it.
  ASSERT_TRUE(wait_settled(clock_, 1));
  EXPECT_FALSE(ready());
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(error(), (SttError{"connect", "no socket within 5 s"}));
  EXPECT_TRUE(ends_.sender.is_closed());
}

// A drop and a failed microphone both end the run without a finalize frame. The drop gives no
// error, and the microphone's own words are passed on unchanged under the stage "mic".
TEST_F(StreamFixture, EndsOfTheInputBeforeTheRelease) {
  struct Row {
    const char* name;
    DictationInput message;
    std::optional<SttError> error;  // none: dropped
  } rows[] = {
      {"dropped while connecting", {DictationInput::Dropped{}}, std::nullopt},
      {"the microphone failed", {DictationInput::MicFailed{"the device went away: 0x88890004"}},
       SttError{"mic", "the device went away: 0x88890004"}},
  };
  // The row is not const because its message is moved into the channel.
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    peers::FakeSoniox fake;
    fake.set_upgrade(peers::FakeSoniox::UpgradeAnswer::accept);
    InputChannelEnds ends = input_channel();
    ASSERT_TRUE(ends.sender.send({DictationInput::Audio{{1, 2}}}));
    ASSERT_TRUE(ends.sender.send(std::move(row.message)));
    // Queued behind the end of the input, this block must never go out. A fourth frame, or a third
    // that is not the close, would show that it did.
    ASSERT_TRUE(ends.sender.send({DictationInput::Audio{{3, 4}}}));
    Ticket t = ticket();
    t.url = fake.url();
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    StreamResult r = future.get();
    if (row.error)
      EXPECT_EQ(std::get<SttError>(r), *row.error);
    else
      EXPECT_TRUE(std::holds_alternative<StreamDropped>(r));
    // The configuration, the block before, then the write half closed; the fake answers the close.
    ASSERT_TRUE(fake.wait_for_frames(3));
    auto frames = fake.frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].bytes, std::string("\x01\x02"));
    EXPECT_EQ(frames[2].kind, Frame::Kind::close);
    EXPECT_TRUE(ends.sender.is_closed());
    EXPECT_FALSE(ends.sender.send({DictationInput::Dropped{}}));
  }
}

// The engine's name is matched exactly: another case, a leading blank or an empty name is refused.
// The name is repeated in the message as it came, so the empty one leaves the message ending in a
// colon and a blank.
TEST_F(StreamFixture, AnEngineItDoesNotSpeakIsRefusedBeforeDialling) {
  for (const std::string engine : {"Soniox", " soniox", "", "elevenlabs-x"}) {
    SCOPED_TRACE(engine);
    InputChannelEnds ends = input_channel();
    Ticket t = ticket();
    t.engine = engine;
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(std::get<SttError>(future.get()),
              (SttError{"engine", "the server named an engine this build does not speak: " + engine}));
    EXPECT_TRUE(ends.sender.is_closed());
  }
  // Counted once after the loop, so a dial by any of the rows would show.
  EXPECT_EQ(server().connections(), 0u);
}

// The client's write is stuck (the server reads the configuration and one block, then no more;
// a 24 MiB block fills every buffer), the server says something or nothing, and the 4 s run out.
TEST_F(StreamFixture, ExplainsAFailedSendByWhatTheServiceSaid) {
  const std::string timed_out = "nothing sent for 4 s";
  // The error's message is the reason, an em dash and the cause. The reason is what the service
  // said, or that it said nothing; the cause is how the write failed. A close without a code is
  // told without a number, while an empty reason keeps its 1008.
  struct Row {
    const char* name;
    std::optional<Step> said;
    std::string reason;
    std::string cause;
  } rows[] = {
      {"an error message", Step::text(R"({"error_code":503,"error_message":"busy"})"), "Soniox 503: busy", timed_out},
      {"a close without a code", Step::close_without_code(), "Soniox closed the connection, giving no reason",
       timed_out},
      {"1008 with an empty reason", Step::close(1008, ""), "Soniox closed the connection, 1008, giving no reason",
       timed_out},
      {"1008 with a reason", Step::close(1008, "policy: too fast"),
       "Soniox closed the connection, 1008: policy: too fast", timed_out},
      {"silence", std::nullopt, "Soniox said nothing before the connection dropped", timed_out},
      // The server's end resets the connection, so the stuck write fails before its bound.
      {"a TCP drop", Step::drop(), "Soniox said nothing before the connection dropped",
       "the connection dropped while sending"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peers::FakeSoniox fake;
    // The fake holds its words until go(), so that they come while the big write is already stuck
    // and not before.
    std::vector<Step> script{Step::await_go()};
    // Text that is not JSON, or JSON that is no error, is read past.
    if (row.said) script.insert(script.end(), {Step::text("not json"), Step::text(R"({"tokens":[]})"), *row.said});
    fake.script(script);
    // The configuration and one block are read; the big block is on its way and stuck behind
    // the full buffers.
    auto future = launch_stuck(fake, ticket(), 2);
    fake.go();
    // Only rows that end by the write's own bound need the 4 s. In the row with the TCP drop the
    // write fails by itself, and the clock stays where it is.
    if (row.cause == timed_out) {
      ASSERT_TRUE(wait_settled(clock_, 1));
      clock_.advance(std::chrono::seconds(4));
    }
    // After a failed write the stream goes on listening for 500 ms for an explanation. Silence has
    // to wait that out. In the other rows the clock is left alone, so this time cannot run out
    // before the service's words are read.
    if (!row.said) {
      ASSERT_TRUE(wait_settled(clock_, 1));
      clock_.advance(std::chrono::milliseconds(500));
    }
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(std::get<SttError>(future.get()), (SttError{"send", row.reason + " \xE2\x80\x94 " + row.cause}));
  }
}

// Soniox's messages after the release (the finalize frame), and what the run makes of them.
TEST_F(StreamFixture, ReadsSonioxMessages) {
  // A token is final only when "is_final" is the boolean true: in the first row the string "true"
  // and the missing flag are both left out, and "b" alone remains. An error outranks a "<fin>" in
  // the same message. An error code that is a string keeps its JSON quotes, and an error message
  // that is no string becomes empty. Binary messages are read past.
  struct Row {
    const char* name;
    // A "<fin>" sent here comes before the release and does not end the run, so that row has to
    // run into the 5 s bound.
    std::vector<Step> before;  // sent at once
    // Final text from several messages is joined with nothing added, and the whole is trimmed at
    // the ends: " ok " gives "ok". Tokens behind "<fin>" in the same message still count, which is
    // how "h" gets into the text.
    std::vector<Step> after;   // sent once the finalize frame is in
    // Each final token has one vote on the language. Three "de" against one and two "en" is a tie
    // at three, and "de" came first; one more "en" makes four and wins. A language that is not a
    // string, such as 7, has no vote. A connection lost before "<fin>" gives an error, and the
    // text received so far, "half", is not returned.
    StreamResult expected;
    bool wait_out = false;     // the clock moves 5 s once the server is through
  } rows[] = {
      {"\"true\" as a string is not final", {},
       {Step::text(R"({"tokens":[{"text":"a","is_final":"true"},{"text":"b","is_final":true},{"text":"c"}]})"), Step::text(kFin)},
       Transcript{"b"}},
      {"final tokens joined as sent",
       {},
       {Step::text(final_token("Hello")), Step::text(final_token(" world")), Step::text(final_token("!")),
        Step::text(kFin)},
       Transcript{"Hello world!"}},
      {"a <fin> before the release counts for nothing",
       {Step::text(R"({"tokens":[{"text":"<fin>","is_final":true},{"text":"p"}]})")}, {Step::text(final_token("x"))},
       SttError{"finish", "no <fin> 5 s after release"}, true},
      {"a tie goes to the first language",
       {},
       {Step::text(tokens({{"a", true, "de"}, {"b", true, "de"}, {"c", true, "de"}, {"d", true, "en"}})),
        Step::text(tokens({{"e", true, "en"}, {"f", true, "en"}, {"<fin>", true, ""}}))},
       Transcript{"abcdef", "de"}},
      {"four against three",
       {},
       {Step::text(tokens({{"a", true, "de"}, {"b", true, "de"}, {"c", true, "de"}, {"d", true, "en"}})),
        Step::text(tokens({{"e", true, "en"}, {"f", true, "en"}, {"g", true, "en"}, {"<fin>", true, ""}, {"h", true, "fr"}}))},
       Transcript{"abcdefgh", "en"}},
      {"a null error_code is no error", {},
       {Step::text(R"({"error_code":null,"tokens":[{"text":" ok ","is_final":true,"language":7}]})"), Step::text(kFin)},
       Transcript{"ok"}},
      {"error 401", {}, {Step::text(R"({"error_code":401,"error_message":"Unauthorized","tokens":[{"text":"<fin>","is_final":true}]})")},
       SttError{"engine", "Soniox 401: Unauthorized"}},
      {"a text error code", {}, {Step::text(R"({"error_code":"x","error_message":"bad"})")},
       SttError{"engine", "Soniox \"x\": bad"}},
      {"a message that is not a text", {}, {Step::text(R"({"error_code":401,"error_message":{"a":1}})")},
       SttError{"engine", "Soniox 401: "}},
      {"a close mid-stream", {}, {Step::text(final_token("half")), Step::close(1000, "bye")},
       SttError{"receive", "Soniox closed the socket before <fin>"}},
      {"a drop mid-stream", {}, {Step::drop()},
       SttError{"receive", "the connection dropped without a close frame"}},
      {"no speech", {}, {Step::text(R"({"tokens":[]})"), Step::binary("\x01"), Step::text(kFin)}, Transcript{""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A preview left over from an earlier row would satisfy the wait below before this row's
    // message had been handled.
    clear_early();
    peers::FakeSoniox fake;
    std::vector<Step> script = row.before;
    script.push_back(Step::await_text(kFinalize));
    script.insert(script.end(), row.after.begin(), row.after.end());
    // Holds the fake at the end of its script until the result is in, so the result comes from the
    // row's own steps and not from what follows a finished script.
    script.push_back(Step::await_go());
    fake.script(script);
    InputChannelEnds ends = input_channel();
    Ticket t = ticket();
    t.url = fake.url();
    auto future = launch(ports(), t, std::move(ends.receiver));
    if (!row.before.empty()) {
      // The early message was handled (its preview came) before the release.
      ASSERT_TRUE(wait_for_early([](const auto& e) { return !e.empty(); }));
    }
    ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, 5, clock_.instant()}}));
    if (row.wait_out) {
      // Two frames, the configuration and the finalize, as no audio is sent. The clock has not
      // moved since the release, so the 5 s step lands exactly on the deadline.
      ASSERT_TRUE(fake.wait_until([](const auto&, const auto& f) { return f.size() >= 2; }));
      ASSERT_TRUE(wait_settled(clock_, 1));
      clock_.advance(std::chrono::seconds(5));
    }
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    fake.go();
    StreamResult r = future.get();
    // Checked first because std::get throws on the wrong alternative, which would hide the
    // comparison that failed.
    ASSERT_EQ(r.index(), row.expected.index());
    if (auto* e = std::get_if<SttError>(&r)) {
      const auto& want = std::get<SttError>(row.expected);
      // For a dropped connection only the stage is compared; the message in that row is not.
      if (std::string(row.name) == "a drop mid-stream")
        EXPECT_EQ(e->stage, "receive");
      else
        EXPECT_EQ(*e, want);
    } else {
      EXPECT_EQ(std::get<Transcript>(r).text, std::get<Transcript>(row.expected).text);
      EXPECT_EQ(std::get<Transcript>(r).language, std::get<Transcript>(row.expected).language);
    }
  }
}

// A message right behind the final answer reaches the client while it closes. Beast's close
// then waits for a read that is itself parked behind the close, so the handshake is taken as
// over once the service's close frame is read. The race is narrow: many rounds, none of them
// may need the clock to move.
TEST_F(StreamFixture, AMessageBehindTheFinalAnswerDoesNotHoldUpTheClose) {
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    peers::FakeSoniox fake;
    fake.script({Step::await_text(kFinalize), Step::text(kFin), Step::text(R"({"tokens":[],"finished":true})"),
                 Step::await_go()});
    InputChannelEnds ends = input_channel();
    Ticket t = ticket();
    t.url = fake.url();
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, 5, clock_.instant()}}));
    // Nothing in these rounds moves the clock, so a close that had to wait for a bound on it would
    // leave the future unready and fail here.
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    fake.go();
    EXPECT_TRUE(std::holds_alternative<Transcript>(future.get()));
  }
}

// While a failed send is being explained, text that is not JSON is read past. In the normal run
// the same kind of text ends the stream.
TEST_F(StreamFixture, AMessageThatIsNotJsonFailsTheReceive) {
  server().script({Step::await_text(kFinalize), Step::text("{\"tokens\": [")});
  release();
  start(ticket());
  SttError e = error();
  EXPECT_EQ(e.stage, "receive");
  // Only the JSON library's "parse error" is looked for, since the rest of its message depends on
  // the position and the input.
  EXPECT_NE(e.message.find("parse error"), std::string::npos) << e.message;
}

// The preview while the trigger is held: the server's messages, then a sentinel whose preview
// always comes, then the release and what follows it.
TEST_F(StreamFixture, PreviewsWhileHeld) {
  const std::string e40(80, 'x');
  std::string accents40, accents41;
  // Each of these letters is two bytes in UTF-8, so 40 of them are 80 bytes and 41 are 82. The
  // limit of 40 therefore has to count characters. A longer text is not cut to fit: it gives no
  // preview at all.
  for (int i = 0; i < 40; ++i) accents40 += "\xC3\xA9";
  accents41 = accents40 + "\xC3\xA9";
  struct Row {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    // A preview is all the final text so far followed by the message's own tokens that are not
    // final. Those last for one message only: "Hello" is kept and " world" is added for that
    // preview alone. Blanks are removed at the front, the ideographic space (E3 80 80) included,
    // and kept at the end.
    std::vector<std::string> previews;  // before the sentinel's
  } rows[] = {
      {"the joined blank kept", {final_token("Hello"), tokens({{" world", false, ""}})}, {}, {"Hello", "Hello world"}},
      {"a leading blank removed, a trailing one kept", {tokens({{" \xE3\x80\x80hi ", false, ""}})}, {}, {"hi "}},
      {"a repeat emitted once", {tokens({{"abc", false, ""}}), tokens({{"ab", false, ""}, {"c", false, ""}})}, {}, {"abc"}},
      {"40 emitted, 41 not", {tokens({{accents40, false, ""}}), tokens({{accents41, false, ""}})}, {}, {accents40}},
      {"blank text gives none", {tokens({{"  ", false, ""}})}, {}, {}},
      {"nothing after the release", {final_token("a")}, {tokens({{"b", false, ""}}), final_token("c")}, {"a"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peers::FakeSoniox fake;
    std::vector<Step> script;
    for (const auto& m : row.before) script.push_back(Step::text(m));
    script.push_back(Step::text(tokens({{"~", false, ""}})));
    script.push_back(Step::await_text(kFinalize));
    for (const auto& m : row.after) script.push_back(Step::text(m));
    script.push_back(Step::text(kFin));
    fake.script(script);
    InputChannelEnds ends = input_channel();
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    StreamPorts p = ports();
    // Called by the stream while the test reads the same list in the loop below, hence the mutex
    // on both sides.
    p.emit_early = [&](const std::string& payload) {
      std::lock_guard<std::mutex> l(seen_mutex);
      seen.push_back(payload);
    };
    Ticket t = ticket();
    t.url = fake.url();
    auto future = launch(p, t, std::move(ends.receiver), "auto", 42);
    // Works out what the sentinel's preview must say: the row's final text, then "~". In the first
    // row that is "Hello~" and not "Hello world~", because " world" was never final.
    std::string final_before;
    for (const auto& m : row.before) {
      const json message = json::parse(m);
      for (const auto& token : message["tokens"])
        if (token["is_final"] == true) final_before += token["text"].get<std::string>();
    }
    const std::string sentinel = json{{"id", 42}, {"text", std::string(trim_white_space_start(final_before + "~"))}}.dump();
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      {
        std::lock_guard<std::mutex> l(seen_mutex);
        if (!seen.empty() && seen.back() == sentinel) break;
      }
      // Bounded in real time, since the fake clock stands still in this loop.
      ASSERT_LT(std::chrono::steady_clock::now(), end) << ::testing::PrintToString(seen) << sentinel;
      std::this_thread::yield();
    }
    // Sent only after the sentinel has been seen, so the messages in before were handled while the
    // trigger was held and those in after follow the release.
    ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, 5, clock_.instant()}}));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    ASSERT_TRUE(std::holds_alternative<Transcript>(future.get()));
    std::vector<std::string> expected;
    for (const auto& text : row.previews) expected.push_back(json{{"id", 42}, {"text", text}}.dump());
    expected.push_back(sentinel);
    std::lock_guard<std::mutex> l(seen_mutex);
    // The whole sequence is compared, so a repeated preview, an extra one or one after the release
    // fails the row.
    EXPECT_EQ(seen, expected);
  }
}

TEST_F(StreamFixture, StreamsOverTlsCheckedAgainstTheAnchor) {
  const peers::TestCertificate certificate = peers::make_test_certificate();
  // The trust comes from this anchor alone: TheKeyIsNeverTold uses a certificate made the same way
  // without setting it, and expects the connection to fail.
  anchor_ = certificate.certificate_pem;
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    peers::FakeSoniox fake(&certificate);
    fake.script({Step::await_text(kFinalize), Step::text(final_token("secure")), Step::text(kFin)});
    InputChannelEnds ends = input_channel();
    ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, 5, clock_.instant()}}));
    Ticket t = ticket();
    // The certificate has to hold for the IP address as well as for the name, and the query must
    // reach the server as part of the target.
    t.url = fmt::format("wss://{}:{}/transcribe-websocket?x=1", host, fake.port());
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    StreamResult r = future.get();
    ASSERT_TRUE(std::holds_alternative<Transcript>(r)) << (std::holds_alternative<SttError>(r) ? std::get<SttError>(r).message : "");
    EXPECT_EQ(std::get<Transcript>(r).text, "secure");
    EXPECT_EQ(fake.upgrades().at(0).target, "/transcribe-websocket?x=1");
  }
}

// Opens one connection on a strand of its own, asks whether it sends each frame at once, and
// drops it; none when it did not open.
Task<void> open_and_ask(std::shared_ptr<std::promise<std::optional<bool>>> done, const Clock& clock,
                        WsRequest request, WsSettings settings) {
  // The executor is unwrapped to the io_context's own type to build the strand on it. target()
  // gives null for any other type, so this has to be spawned directly on an io_context.
  const auto executor = co_await asio::this_coro::executor;
  const asio::any_io_executor strand = asio::make_strand(*executor.target<asio::io_context::executor_type>());
  // Request and settings are taken by value, so the coroutine's frame keeps them across each
  // suspension. The clock is a reference and has to outlive the run.
  auto body = [](asio::any_io_executor strand, const Clock& clock, WsRequest request,
                 WsSettings settings) -> Task<std::optional<bool>> {
    WsOpened opened = co_await open_websocket(strand, clock, request, settings, clock.instant() + kConnectBound);
    // An empty answer differs from false: it tells a connection that never opened from one that
    // opened but holds small frames back.
    if (!opened.connection) co_return std::nullopt;
    const bool at_once = opened.connection->sends_at_once();
    opened.connection->drop();
    co_return at_once;
  };
  // The body runs on the strand while this coroutine waits for it, so the promise is set only
  // after the connection has been dropped.
  done->set_value(co_await asio::co_spawn(strand, body(strand, clock, std::move(request), std::move(settings)),
                                          asio::use_awaitable));
}

// Each frame leaves at once, over TCP and over TLS. With Nagle's algorithm on, a small frame
// behind another not yet acknowledged (the close behind the empty frame) waited for the
// service's delayed acknowledgement before the final text could go out.
TEST_F(StreamFixture, FramesLeaveWithoutWaitingForTheLastOnesAcknowledgement) {
  const peers::TestCertificate certificate = peers::make_test_certificate();
  anchor_ = certificate.certificate_pem;
  // The null pointer stands for plain ws. It is cast so that both entries of the list have the
  // same type, which the loop needs.
  for (const peers::TestCertificate* tls : {static_cast<const peers::TestCertificate*>(nullptr), &certificate}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    peers::FakeSoniox fake(tls);
    fake.set_upgrade(peers::FakeSoniox::UpgradeAnswer::accept);
    auto address = parse_ws_address(fake.url());
    ASSERT_TRUE(address);
    // Shared, so the coroutine keeps the promise alive even if the test returns early from a
    // failed check.
    auto done = std::make_shared<std::promise<std::optional<bool>>>();
    auto asked = done->get_future();
    // Named, not temporaries: GCC 12 destroys a temporary passed to a coroutine twice.
    WsRequest request{*address, {}};
    WsSettings settings = ports().ws;
    runtime_.spawn(open_and_ask(done, clock_, std::move(request), std::move(settings)));
    ASSERT_EQ(asked.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(asked.get(), std::optional<bool>(true));
    EXPECT_EQ(fake.upgrades().size(), 1u);
  }
}

// A ticket without an address dials wss://<the configured host>/transcribe-websocket.
TEST_F(StreamFixture, WithoutAnAddressDialsTheServicesOwn) {
  const peers::TestCertificate certificate = peers::make_test_certificate();
  anchor_ = certificate.certificate_pem;
  // The fake has to speak TLS here, because an address built from the host alone is always wss.
  peers::FakeSoniox& fake = server(&certificate);
  fake.script({Step::await_text(kFinalize), Step::text(kFin)});
  release();
  Ticket t = ticket();
  t.url.reset();
  StreamPorts p = ports();
  // The host may carry a port, and both reach the Host header unchanged.
  p.soniox_host = "localhost:" + std::to_string(fake.port());
  start_with(p, t);
  EXPECT_EQ(transcript().text, "");
  EXPECT_EQ(fake.upgrades().at(0).target, "/transcribe-websocket");
  EXPECT_EQ(fake.upgrades().at(0).header("host"), "localhost:" + std::to_string(fake.port()));
}

// Ports taken from the application use its clock, and a preview handed to emit_early goes out as
// the event "dictate-early" with its payload untouched.
TEST(StreamPorts, TakeTheApplicationsClockAndTheBuiltInHost) {
  app::testing::CommandShell shell;
  StreamPorts p = stream_ports(*shell.app);
  EXPECT_EQ(p.clock, &shell.clock);
  EXPECT_EQ(p.soniox_host, "stt-rt.soniox.com");
  p.emit_early(R"({"id":3,"text":"hi"})");
  bool seen = false;
  for (const auto& e : shell.app->emitted()) seen = seen || (e.event == "dictate-early" && e.payload == R"({"id":3,"text":"hi"})");
  EXPECT_TRUE(seen);
}

TEST_F(StreamFixture, RefusedUpgradesAndUnusableAddresses) {
  server().set_upgrade(peers::FakeSoniox::UpgradeAnswer::refuse, 403, "Forbidden");
  // The status and its phrase are repeated in the connect error. An address with the wrong scheme
  // fails at "connect" as well, but a key with a control character fails under its own stage,
  // "key".
  struct Row {
    std::optional<std::string> url;
    // The last key is written as two literals because a \x escape takes every hex digit that
    // follows, and the "e" of "el" is one.
    std::string key;
    SttError error;
  } rows[] = {
      {server().url(), "tk-0001", {"connect", "the server refused the WebSocket upgrade with status 403 Forbidden"}},
      {"ws://example.com/transcribe-websocket", "k",
       {"connect", "the address's scheme is ws, which would send the credential unencrypted; only wss is dialled"}},
      {"https://127.0.0.1/", "tk-0001", {"connect", "the address's scheme is https, not wss"}},
      {server().url(), "line\nfeed", {"key", "failed to parse header value"}},
      {server().url(), std::string("d\x7F" "el"), {"key", "failed to parse header value"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error.message);
    InputChannelEnds ends = input_channel();
    Ticket t = ticket(row.key);
    t.url = row.url;
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(std::get<SttError>(future.get()), row.error);
  }
  // Only the first row reached the server; a key that cannot be a header is never dialled.
  EXPECT_EQ(server().connections(), 1u);
  // A tab and bytes of 0x80 and above are fine.
  EXPECT_TRUE(is_header_value("Bearer a\tb\xC3\xA9"));
}

TEST_F(StreamFixture, TheKeyIsNeverTold) {
  // The quote and the slash make the three forms differ: as it is, with the quote escaped as in
  // JSON, and percent-encoded as in an address.
  const std::string key = "Zq9\"sec/ret";
  const std::string escaped = "Zq9\\\"sec/ret";
  const std::string encoded = "Zq9%22sec%2Fret";
  const peers::TestCertificate certificate = peers::make_test_certificate();
  peers::FakeSoniox refusing;
  // The server itself repeats the key in its status phrase, as it is and encoded, so an error that
  // quotes the phrase has to be scrubbed first.
  refusing.set_upgrade(peers::FakeSoniox::UpgradeAnswer::refuse, 401, "Unauthorized " + key + " " + encoded);
  peers::FakeSoniox untrusted(&certificate);
  peers::FakeSoniox erring;
  erring.script({Step::text(json{{"error_code", 401}, {"error_message", "key " + key + " (" + escaped + ") expired"}}.dump())});
  // Each row brings the key close to an error in another way: the server's status phrase, the
  // query or path of the address, the error message, or just the header of a connection that fails
  // its certificate check.
  struct Row {
    const char* name;
    std::string url;
    std::string stage;
  } rows[] = {
      {"a refused upgrade", refusing.url(), "connect"},
      {"an untrusted certificate", untrusted.url(), "connect"},
      {"a closed port", fmt::format("wss://127.0.0.1:{}/t?key={}", peers::closed_port(), encoded), "connect"},
      {"an unusable address", "wss://127.0.0.1:99999999/" + key, "connect"},
      {"a server error", erring.url(), "engine"},
  };
  // Set up before the first run, so that the diagnostic lines of every row are caught.
  DiagCapture diag;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    InputChannelEnds ends = input_channel();
    Ticket t = ticket(key);
    t.url = row.url;
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    SttError e = std::get<SttError>(future.get());
    EXPECT_EQ(e.stage, row.stage) << e.message;
    EXPECT_FALSE(e.message.empty());
    // The tails are looked for too, so a key taken out only up to its quote would still be found.
    for (const std::string& form : {key, escaped, encoded, std::string("sec/ret"), std::string("sec%2Fret")})
      EXPECT_EQ(e.message.find(form), std::string::npos) << e.message;
  }
  // The key did go out complete in the header: it is kept out of the messages, not out of the
  // request.
  EXPECT_EQ(refusing.upgrades().at(0).header("authorization"), "Bearer " + key);
  // "sec" occurs in all the forms, so this one search covers them and most fragments.
  for (const std::string& line : diag.lines()) EXPECT_EQ(line.find("sec"), std::string::npos) << line;
  EXPECT_TRUE(early().empty());
}

TEST(ScrubKey, TakesTheKeyOutInEveryForm) {
  EXPECT_EQ(scrub_key("a k\"/y b k\\\"/y c k%22%2Fy", "k\"/y"), "a [key] b [key] c [key]");
  // An empty key has nothing to take out and must leave the text as it is.
  EXPECT_EQ(scrub_key("nothing here", ""), "nothing here");
  // Matches are taken from the left and do not overlap: "aaaa" holds "aa" at 0 and at 2, which
  // makes two replacements and not three.
  EXPECT_EQ(scrub_key("aaaa", "aa"), "[key][key]");
  // A replacement is not scrubbed again, even when the key is a letter of it.
  EXPECT_EQ(scrub_key("key k", "k"), "[key]ey [key]");
}

// The part below a millisecond is cut off, not rounded, so 4.999999 ms is 4. A negative duration
// gives 0 instead of a negative or wrapped figure.
TEST(WholeMs, RoundsDownAndStopsAtZero) {
  EXPECT_EQ(whole_ms(std::chrono::nanoseconds(4'999'999)), 4u);
  EXPECT_EQ(whole_ms(std::chrono::nanoseconds(-1)), 0u);
  EXPECT_EQ(whole_ms(std::chrono::seconds(5)), 5000u);
}

}  // namespace
}  // namespace vesk::dictate::testing
