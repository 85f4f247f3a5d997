// The transcription stream speaking ElevenLabs, against the fake ElevenLabs server: the address
// and its query as the server decodes it, the audio chunks and the commit, how ElevenLabs'
// messages are read, and the failure texts that name the service.
#include "src/dictate/elevenlabs.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/diag.h"
#include "common/json.h"
#include "tests/peers/test_certificate.h"
#include "tests/src/dictate/stream_fixture.h"

namespace vesk::dictate::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Compared byte for byte here and against the frame the fake receives, so spacing and key order
// count. The keys stand in alphabetical order, the order the JSON library writes an object's
// members in.
const std::string kCommit = R"({"audio_base_64":"","commit":true,"message_type":"input_audio_chunk","sample_rate":16000})";

// Building the message through json lets dump() escape the text, so quotes or tabs in it still
// give valid JSON.
std::string committed(const std::string& text) {
  return json{{"message_type", "committed_transcript"}, {"text", text}}.dump();
}

TEST(ElevenLabsProtocol, FormEncodesEveryByteButTheUnreservedOnes) {
  // A space turns into "+", so a literal "+" has to become %2B or the two could not be told apart
  // after decoding.
  EXPECT_EQ(form_urlencoded("a&b+c d"), "a%26b%2Bc+d");
  EXPECT_EQ(form_urlencoded("AZaz09*-._"), "AZaz09*-._");
  // "~" is encoded here although plain percent-encoding leaves it bare. That difference gives a
  // key two encoded spellings, which the scrubbing tests further down rely on.
  EXPECT_EQ(form_urlencoded("~!'()/?=%\x7F"), "%7E%21%27%28%29%2F%3F%3D%25%7F");
  // Encoding goes by byte, not by character: the two UTF-8 bytes of one accented letter give two
  // escapes, and the newline stays a single %0A.
  EXPECT_EQ(form_urlencoded("\xC3\xA9\n"), "%C3%A9%0A");
  EXPECT_EQ(form_urlencoded(""), "");
}

TEST(ElevenLabsProtocol, WritesTheChunkAndTheCommit) {
  EXPECT_EQ(elevenlabs_audio_message({}, true), kCommit);
  // These two bytes reach the last two letters of the standard base64 alphabet: the bits 111110
  // 111111 1111(00) are 62, 63 and 60, so "+", "/" and "8", then one "=" of padding. The URL-safe
  // alphabet would fail here.
  EXPECT_EQ(elevenlabs_audio_message({0xFB, 0xFF}, false),
            R"({"audio_base_64":"+/8=","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})");
  // Four bytes make one full group of three, "YWJj", and one byte left over, "ZA==", which covers
  // the two-character padding.
  EXPECT_EQ(elevenlabs_audio_message({'a', 'b', 'c', 'd'}, false),
            R"({"audio_base_64":"YWJjZA==","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})");
}

TEST(ElevenLabsProtocol, ReadsErrors) {
  // The rows fix what is quoted: "error" if the member exists, even as null, else "message", else
  // the whole message. The value is written back as JSON, so strings keep their quotes and object
  // keys come out sorted, as in {"code":7,"why":"expired"}. A type counts by containing "error",
  // as "anerrorhere" does, or by being one of the listed names. Case matters, so "ERROR" and
  // "Rate_limited" are no errors.
  struct Row {
    std::string message;
    // Empty means the message is not an error, which also goes for a type that is no string, a
    // missing type and a message that is no object.
    std::optional<std::string> error;
  } rows[] = {
      {R"({"message_type":"rate_limited","message":"slow"})", R"(ElevenLabs rate_limited: "slow")"},
      {R"({"message_type":"rate_limited"})", R"(ElevenLabs rate_limited: {"message_type":"rate_limited"})"},
      {R"({"message_type":"input_error","error":null,"message":"m"})", "ElevenLabs input_error: null"},
      {R"({"message_type":"auth_error","error":{"why":"expired","code":7}})",
       R"(ElevenLabs auth_error: {"code":7,"why":"expired"})"},
      {R"({"message_type":"anerrorhere","message":["a\"b"]})", R"(ElevenLabs anerrorhere: ["a\"b"])"},
      {R"({"message_type":"quota_exceeded","error":"q"})", R"(ElevenLabs quota_exceeded: "q")"},
      {R"({"message_type":"queue_overflow","error":"q"})", R"(ElevenLabs queue_overflow: "q")"},
      {R"({"message_type":"unaccepted_terms","error":"q"})", R"(ElevenLabs unaccepted_terms: "q")"},
      {R"({"message_type":"commit_throttled","error":"q"})", R"(ElevenLabs commit_throttled: "q")"},
      {R"({"message_type":"resource_exhausted","error":"q"})", R"(ElevenLabs resource_exhausted: "q")"},
      {R"({"message_type":"chunk_size_exceeded","error":"q"})", R"(ElevenLabs chunk_size_exceeded: "q")"},
      {R"({"message_type":"session_time_limit_exceeded","error":"q"})",
       R"(ElevenLabs session_time_limit_exceeded: "q")"},
      {R"({"message_type":"Rate_limited","error":"q"})", std::nullopt},
      {R"({"message_type":"ERROR","error":"q"})", std::nullopt},
      {R"({"message_type":5,"error":"q"})", std::nullopt},
      {R"({"error":"q"})", std::nullopt},
      {R"(["error"])", std::nullopt},
      {R"({"message_type":"committed_transcript","text":"error"})", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(read_elevenlabs_error(json::parse(row.message)), row.error);
  }
}

// The key's form-encoded spelling, as it stands in the query, is scrubbed too.
TEST(ElevenLabsProtocol, TheScrubKnowsTheQuerysSpelling) {
  // The input holds the key in three spellings: form-encoded "k+y*%7E", percent-encoded
  // "k%20y%2A~" and raw. Each becomes [key], while the text around it, such as "token=" and "&x",
  // stays.
  EXPECT_EQ(scrub_key("token=k+y*%7E&x k%20y%2A~ k y*~", "k y*~"), "token=[key]&x [key] [key]");
}

// A commit that came while the trigger was held is kept; the one after the release is the final
// answer, whatever its text.
TEST(ElevenLabsProtocol, GathersCommitsAcrossTheRelease) {
  struct Row {
    const char* name;
    // Messages handled while the trigger is held. Commits among them add to the joined text, and
    // the partial transcript "wor" leaves no trace in it.
    std::vector<std::string> held;
    std::string last;
    // The pieces are joined by one space, and an empty piece adds none: "Hello", "" and "" give
    // "Hello" without trailing blanks.
    std::string joined;
  } rows[] = {
      {"before and after", {committed("Hello"), R"({"message_type":"partial_transcript","text":"wor"})"}, committed("world"),
       "Hello world"},
      {"an empty commit after", {committed("Hello"), committed("")}, committed(""), "Hello"},
      {"one without text after", {committed("a"), committed("b")}, R"({"message_type":"committed_transcript"})", "a b"},
      {"nothing at all", {}, committed(""), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reader gathers pieces from call to call, so each row needs a fresh one.
    ElevenLabsReader reader;
    // The second argument tells whether the trigger has been released. With false, even a
    // committed transcript must not end the run.
    for (const std::string& message : row.held)
      EXPECT_EQ(reader.handle(message, false).kind, EngineOutcome::Kind::keep_going);
    // With true, a commit ends the run even if its text is empty or absent. Waiting for a commit
    // with words would hang whenever nothing was said after the last held commit.
    EXPECT_EQ(reader.handle(row.last, true).kind, EngineOutcome::Kind::final_answer);
    EXPECT_EQ(reader.joined(), row.joined);
  }
}

// The query as the fake decodes it, in order, for each row; the target as sent.
TEST_F(StreamFixture, SendsTheQueryTheServiceReads) {
  // The row that uses the default address gets a server with this certificate, and anchor_ gives
  // the fixture the same one.
  const peers::TestCertificate certificate = peers::make_test_certificate();
  anchor_ = certificate.certificate_pem;
  const std::string path(kElevenLabsPath);
  // This part follows the model in every row. What varies comes after it: language_code if there
  // is one, then the token last.
  const std::string fixed = "&audio_format=pcm_16000&commit_strategy=manual";
  struct Row {
    const char* name;
    // Exactly "auto" leaves language_code out. Anything else is lowercased and cut to its primary
    // part, so "en-GB" is sent as "en", and "Auto" is sent as the language "auto".
    std::string language;
    // No model gives the default scribe_v2_realtime, but an empty string is a value of its own and
    // is sent as "model_id=".
    std::optional<std::string> model;
    std::string key;
    std::optional<std::string> query;  // the ticket's address with this query; none: the default address
    // The address's own query stays in front, untouched, and the stream's parameters are added
    // with "&". A bare "?" must not leave a stray "&" behind it.
    std::string target;
    // Decoding must give back what was meant: "a+b" reads as "a b", and the key "a&b+c d" comes
    // back whole instead of splitting into a second parameter.
    Pairs pairs;
  } rows[] = {
      {"auto at the default address", "auto", std::nullopt, "tk-1", std::nullopt,
       path + "?model_id=scribe_v2_realtime" + fixed + "&token=tk-1",
       {{"model_id", "scribe_v2_realtime"}, {"audio_format", "pcm_16000"}, {"commit_strategy", "manual"}, {"token", "tk-1"}}},
      {"en-GB", "en-GB", "scribe_v1", "tk-1", "",
       path + "?model_id=scribe_v1" + fixed + "&language_code=en&token=tk-1",
       {{"model_id", "scribe_v1"}, {"audio_format", "pcm_16000"}, {"commit_strategy", "manual"}, {"language_code", "en"},
        {"token", "tk-1"}}},
      {"Auto is a language", "Auto", std::nullopt, "tk-1", "", path + "?model_id=scribe_v2_realtime" + fixed + "&language_code=auto&token=tk-1",
       {{"model_id", "scribe_v2_realtime"}, {"audio_format", "pcm_16000"}, {"commit_strategy", "manual"},
        {"language_code", "auto"}, {"token", "tk-1"}}},
      {"an empty model stays empty", "auto", "", "tk-1", "", path + "?model_id=" + fixed + "&token=tk-1",
       {{"model_id", ""}, {"audio_format", "pcm_16000"}, {"commit_strategy", "manual"}, {"token", "tk-1"}}},
      {"a query of the address's own", "auto", std::nullopt, "tk-1", "?region=eu&x=a+b",
       path + "?region=eu&x=a+b&model_id=scribe_v2_realtime" + fixed + "&token=tk-1",
       {{"region", "eu"}, {"x", "a b"}, {"model_id", "scribe_v2_realtime"}, {"audio_format", "pcm_16000"},
        {"commit_strategy", "manual"}, {"token", "tk-1"}}},
      {"an empty query of its own", "auto", std::nullopt, "tk-1", "?", path + "?model_id=scribe_v2_realtime" + fixed + "&token=tk-1",
       {{"model_id", "scribe_v2_realtime"}, {"audio_format", "pcm_16000"}, {"commit_strategy", "manual"}, {"token", "tk-1"}}},
      {"a key to encode", "auto", std::nullopt, "a&b+c d", "", path + "?model_id=scribe_v2_realtime" + fixed + "&token=a%26b%2Bc+d",
       {{"model_id", "scribe_v2_realtime"}, {"audio_format", "pcm_16000"}, {"commit_strategy", "manual"},
        {"token", "a&b+c d"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A row with a query, even an empty one, dials the fake's own address, so the certificate is
    // passed just for the row that has none.
    peers::FakeElevenLabs fake(row.query ? nullptr : &certificate);
    fake.expect_token(row.key);
    InputChannelEnds ends = input_channel();
    // The drop is queued before the run starts, so the run connects, finds it and ends without
    // audio. The upgrade request is all this test needs.
    ASSERT_TRUE(ends.sender.send({DictationInput::Dropped{}}));
    Ticket t = elevenlabs_ticket(row.key);
    t.model = row.model;
    StreamPorts p = ports();
    if (row.query)
      t.url = fake.url() + *row.query;
    else {
      // Without an address in the ticket the stream builds one from the port's host, which
      // therefore has to point at the fake.
      t.url.reset();
      p.elevenlabs_host = "localhost:" + std::to_string(fake.port());
    }
    auto future = launch(p, t, std::move(ends.receiver), row.language);
    // get() alone would wait without limit, so a run that hangs is caught here in real time,
    // whatever the test clock says.
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    StreamResult r = future.get();
    EXPECT_TRUE(std::holds_alternative<StreamDropped>(r)) << (std::holds_alternative<SttError>(r) ? std::get<SttError>(r).message : "");
    const auto upgrades = fake.upgrades();
    // This has to be an ASSERT, since the next line takes the first element.
    ASSERT_EQ(upgrades.size(), 1u);
    const auto& upgrade = upgrades[0];
    // The raw target pins the spelling and the order, the decoded pairs pin the meaning. A wrong
    // escape could pass one of the checks, but not both.
    EXPECT_EQ(upgrade.target, row.target);
    EXPECT_EQ(upgrade.query, row.pairs);
    // No header beside the upgrade's own.
    for (const auto& [name, value] : upgrade.headers)
      EXPECT_TRUE(name == "Host" || name == "Upgrade" || name == "Connection" || name == "Sec-WebSocket-Key" ||
                  name == "Sec-WebSocket-Version" || name == "User-Agent")
          << name;
  }
}

// An address that does not parse, or would carry the key unencrypted, is never dialled.
TEST_F(StreamFixture, AnUnusableElevenLabsAddressFailsTheConnect) {
  struct Row {
    std::optional<std::string> url;
    // Matters where url is empty. In the rows with an address "h" is a filler, and the message
    // speaks of the address's scheme.
    std::string host;
    std::string message;
  } rows[] = {
      {"ws://example.com/v1/speech-to-text/realtime", "h",
       "the address's scheme is ws, which would send the credential unencrypted; only wss is dialled"},
      {"https://127.0.0.1/", "h", "the address's scheme is https, not wss"},
      {std::nullopt, "", "the address names no host"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    InputChannelEnds ends = input_channel();
    Ticket t = elevenlabs_ticket();
    t.url = row.url;
    StreamPorts p = ports();
    p.elevenlabs_host = row.host;
    auto future = launch(p, t, std::move(ends.receiver));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_EQ(std::get<SttError>(future.get()), (SttError{"connect", row.message}));
    // The receiver was moved into the run, so a closed sender shows that a run which fails before
    // dialling still lets go of its input.
    EXPECT_TRUE(ends.sender.is_closed());
  }
  // A text the URL parser refuses gives the parser's own words.
  InputChannelEnds ends = input_channel();
  Ticket t = elevenlabs_ticket();
  // The bracket of the IPv6 host is never closed, so the text fails in the parser, before any
  // check of the scheme or the host.
  t.url = "wss://[::1/x";
  auto future = launch(ports(), t, std::move(ends.receiver));
  ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  const SttError e = std::get<SttError>(future.get());
  EXPECT_EQ(e.stage, "connect");
  // Asking the parser for its error keeps this test independent of the wording: it checks that the
  // text is passed on unchanged.
  EXPECT_EQ(e.message, parse_ws_address("wss://[::1/x").error());
  EXPECT_EQ(elevenlabs().connections(), 0u);
}

TEST_F(StreamFixture, SendsChunksThenTheCommitAndClosesAtTheCommittedTranscript) {
  std::vector<uint8_t> block(3200);
  // The i * 7 part repeats every 256 bytes, and i >> 8 shifts each repeat by one: byte 0 is 0,
  // byte 256 is 1. Blocks that were swapped or sent twice would therefore show.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  // The transcript waits for the commit, so a run that forgot to send it would get no answer. The
  // blanks around the text check the trimming.
  elevenlabs().script({Step::text(R"({"message_type":"session_started","session_id":"s"})"), Step::await_commit(),
                       Step::text(R"({"message_type":"partial_transcript","text":"Hal"})"),
                       Step::text(committed(" Hallo Welt "))});
  // Audio and release are queued before start(), so the run finds its whole input waiting and must
  // still send it in order. The clock then stands at 1000 ms, with the release at 800 ms, which
  // gives all the times expected below.
  audio(block);
  audio({1, 2, 3});
  clock_.advance(std::chrono::milliseconds(800));
  release(true);
  clock_.advance(std::chrono::milliseconds(200));
  Ticket t = elevenlabs_ticket();
  // The terms must not lead to a message of their own: the frame count below leaves room for two
  // chunks, the commit and the close.
  t.terms = {"Vesk", "term"};
  start(t);
  Transcript got = transcript();
  EXPECT_EQ(got.text, "Hallo Welt");
  EXPECT_EQ(got.language, std::nullopt);
  EXPECT_EQ(got.heldMs, 800u);
  EXPECT_EQ(got.connectMs, 1000u);  // right after the connection opened: nothing else goes first
  // From the release at 800 ms to the answer at 1000 ms. The clock does not move after start(), so
  // the answer itself takes no time.
  EXPECT_EQ(got.transcribeMs, 200u);
  EXPECT_TRUE(got.silent);
  EXPECT_TRUE(early().empty());

  // The transcript can be there before the server has noted the close, so the frames are waited
  // for first and then counted exactly.
  ASSERT_TRUE(elevenlabs().wait_for_frames(4));
  auto frames = elevenlabs().frames();
  ASSERT_EQ(frames.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].kind, Frame::Kind::text) << i;
    EXPECT_EQ(frames[i].unreadable, "") << i;
  }
  const json first = json::parse(frames[0].bytes);
  // Base64 turns each started group of 3 bytes into 4 characters: 3200 bytes make 1067 groups, so
  // 4268 characters.
  EXPECT_EQ(first["audio_base_64"].get<std::string>().size(), 4268u);
  // The string is built from iterators because the block starts with a zero byte, which would end
  // a C string.
  EXPECT_EQ(frames[0].audio, std::string(block.begin(), block.end()));
  EXPECT_FALSE(frames[0].commit);
  // The three bytes arrive as their own message, so blocks are neither merged nor padded.
  EXPECT_EQ(frames[1].audio, std::string("\x01\x02\x03"));
  EXPECT_EQ(frames[2].bytes, kCommit);
  EXPECT_TRUE(frames[2].commit);
  // No empty frame: the close follows the commit.
  EXPECT_EQ(frames[3].kind, Frame::Kind::close);
  EXPECT_EQ(frames[3].code, 1000);
  EXPECT_TRUE(ends_.sender.is_closed());
}

// ElevenLabs' messages once the commit is in, and what the run makes of them.
TEST_F(StreamFixture, ReadsElevenLabsMessages) {
  struct Row {
    const char* name;
    std::vector<Step> after;  // sent once the commit is in; nothing more until the result is there
    // Errors are compared by stage and message, transcripts by text. The empty message in the "not
    // JSON" row is not compared, since the parser's wording is looked at separately.
    StreamResult expected;
    bool wait_out = false;  // the clock moves 5 s once the server is through
  } rows[] = {
      {"rate_limited with a message", {Step::text(R"({"message_type":"rate_limited","message":"slow","error_code":1})")},
       SttError{"engine", R"(ElevenLabs rate_limited: "slow")"}},
      {"rate_limited with neither member", {Step::text(R"({"message_type":"rate_limited"})")},
       SttError{"engine", R"(ElevenLabs rate_limited: {"message_type":"rate_limited"})"}},
      {"a null error", {Step::text(R"({"message_type":"input_error","error":null,"message":"m"})")},
       SttError{"engine", "ElevenLabs input_error: null"}},
      {"auth_error", {Step::text(R"({"message_type":"auth_error","error":"token expired"})")},
       SttError{"engine", R"(ElevenLabs auth_error: "token expired")"}},
      {"a type that is no text, partials and notices go by",
       {Step::text(R"({"message_type":7,"text":"x"})"), Step::text(R"({"message_type":["committed_transcript"]})"),
        Step::text(R"({"message_type":"partial_transcript","text":"pa"})"),
        Step::text(R"({"message_type":"session_started"})"), Step::binary("\x01"), Step::text("[1,2]"),
        Step::text(committed("done"))},
       Transcript{"done"}},
      {"an empty commit ends the run at once", {Step::text(committed(""))}, Transcript{""}},
      {"what follows the final answer changes nothing", {Step::text(committed("")), Step::text(committed("late"))},
       Transcript{""}},
      {"pieces are trimmed", {Step::text(committed("  two words\t"))}, Transcript{"two words"}},
      {"a close mid-stream", {Step::text(R"({"message_type":"partial_transcript","text":"half"})"), Step::close(1000, "bye")},
       SttError{"receive", "ElevenLabs closed the socket before the commit"}},
      {"a drop mid-stream", {Step::drop()}, SttError{"receive", "the connection dropped without a close frame"}},
      {"no commit", {Step::text(R"({"message_type":"partial_transcript","text":"x"})")},
       SttError{"finish", "no commit 5 s after release"}, true},
      {"not JSON", {Step::text("{\"message_type\":")}, SttError{"receive", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peers::FakeElevenLabs fake;
    // Waiting for the commit first puts all of the row's messages after the release, where a
    // committed transcript is final.
    std::vector<Step> script{Step::await_commit()};
    script.insert(script.end(), row.after.begin(), row.after.end());
    // Keeps the server from finishing its script until go(), so that its leaving cannot end the
    // run in place of the row's messages.
    script.push_back(Step::await_go());
    fake.script(script);
    InputChannelEnds ends = input_channel();
    Ticket t = elevenlabs_ticket();
    t.url = fake.url();
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, 5, clock_.instant()}}));
    if (row.wait_out) {
      // Both waits must come before the clock moves. If the run set its 5 s deadline after the
      // advance, it would count from the later time and never be reached.
      ASSERT_TRUE(fake.wait_for_frames(1));
      ASSERT_TRUE(wait_settled(clock_, 1));
      clock_.advance(std::chrono::seconds(5));
    }
    // The result must be there while the server still holds the connection, hence go() comes after
    // this wait. It shows that the run ended on the message alone.
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    fake.go();
    StreamResult r = future.get();
    // The kinds must agree before the std::get calls below, which throw on the wrong alternative.
    ASSERT_EQ(r.index(), row.expected.index()) << (std::holds_alternative<SttError>(r) ? std::get<SttError>(r).message : "");
    if (auto* e = std::get_if<SttError>(&r)) {
      const auto& want = std::get<SttError>(row.expected);
      // A drop right after the commit meets the client reading or, when the commit's write had
      // not come back yet, still sending: either way the run ends on the drop.
      const bool drop_met_sending = std::string(row.name) == "a drop mid-stream" && e->stage == "send";
      if (!drop_met_sending) {
        EXPECT_EQ(e->stage, want.stage);
      }
      // The exact text belongs to the JSON library, so a fragment of it is enough.
      if (std::string(row.name) == "not JSON") {
        EXPECT_NE(e->message.find("parse error"), std::string::npos) << e->message;
      } else if (std::string(row.name) != "a drop mid-stream") {
        EXPECT_EQ(e->message, want.message);
      }
    } else {
      EXPECT_EQ(std::get<Transcript>(r).text, std::get<Transcript>(row.expected).text);
      EXPECT_EQ(std::get<Transcript>(r).language, std::nullopt);
    }
  }
}

// A stuck send, explained in ElevenLabs' words: its error reader and its name.
TEST_F(StreamFixture, ExplainsAFailedElevenLabsSend) {
  const std::string timed_out = "nothing sent for 4 s";
  struct Row {
    const char* name;
    // What the server says while the client's send is stuck; empty for a server that stays silent.
    std::optional<Step> said;
    std::string reason;
  } rows[] = {
      {"an error message", Step::text(R"({"message_type":"chunk_size_exceeded","error":"too big"})"),
       R"(ElevenLabs chunk_size_exceeded: "too big")"},
      {"1008 with a reason", Step::close(1008, "policy"), "ElevenLabs closed the connection, 1008: policy"},
      {"1008 with an empty reason", Step::close(1008, ""), "ElevenLabs closed the connection, 1008, giving no reason"},
      {"silence", std::nullopt, "ElevenLabs said nothing before the connection dropped"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peers::FakeElevenLabs fake;
    // The server holds back until go(), so its words come once the client is already stuck in its
    // send.
    std::vector<Step> script{Step::await_go()};
    // A message that is no error is read past.
    if (row.said) script.insert(script.end(), {Step::text(committed("kept")), *row.said});
    fake.script(script);
    auto future = launch_stuck(fake, elevenlabs_ticket(), 1);
    fake.go();
    ASSERT_TRUE(wait_settled(clock_, 1));
    // Runs out the send's limit, the 4 s named in timed_out. The run then looks for a reason in
    // what the server has said.
    clock_.advance(std::chrono::seconds(4));
    // With nothing said, the run waits a little longer for an explanation, and 500 ms end that
    // wait. The settling comes first because this second deadline is set once the first has
    // passed.
    if (!row.said) {
      ASSERT_TRUE(wait_settled(clock_, 1));
      clock_.advance(std::chrono::milliseconds(500));
    }
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    // The server's reason comes first, then an em dash, spelled here as its UTF-8 bytes, then the
    // time-out.
    EXPECT_EQ(std::get<SttError>(future.get()), (SttError{"send", row.reason + " \xE2\x80\x94 " + timed_out}));
  }
}

// The key travels in the query; it is told in no failure, in no spelling.
TEST_F(StreamFixture, TheElevenLabsKeyIsNeverTold) {
  // The space, quote, "&", "+", "/" and "~" make the key's spellings differ from one another, so
  // scrubbing one form does not cover the rest.
  const std::string key = "Zq9 \"s&c+r/t~";
  // In order: raw, escaped as in a JSON string, percent-encoded and form-encoded. The last is how
  // the query carries it, so it is what a server would echo.
  const std::string forms[] = {key, "Zq9 \\\"s&c+r/t~", "Zq9%20%22s%26c%2Br%2Ft~", "Zq9+%22s%26c%2Br%2Ft%7E"};
  peers::FakeElevenLabs refusing;
  refusing.set_upgrade(peers::FakeSpeechServer::UpgradeAnswer::refuse, 401, "Unauthorized " + forms[3]);
  peers::FakeElevenLabs erring;
  // The raw key holds a quote and an error is quoted back as JSON, so it would turn up in the
  // message in its escaped form.
  erring.script({Step::text(json{{"message_type", "auth_error"}, {"error", "token " + forms[3] + " " + key}}.dump())});
  // Set up before the runs so that the lines they log are captured too.
  DiagCapture diag;
  for (peers::FakeElevenLabs* fake : {&refusing, &erring}) {
    InputChannelEnds ends = input_channel();
    Ticket t = elevenlabs_ticket(key);
    t.url = fake->url();
    auto future = launch(ports(), t, std::move(ends.receiver));
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    SttError e = std::get<SttError>(future.get());
    EXPECT_FALSE(e.message.empty());
    // The mark proves that the server's words did reach the message and were scrubbed. Without it,
    // a message that dropped them altogether would pass too.
    EXPECT_NE(e.message.find("[key]"), std::string::npos) << e.message;
    for (const std::string& form : forms) EXPECT_EQ(e.message.find(form), std::string::npos) << e.message;
    // This fragment is common to both encoded spellings, so it also catches a key that was
    // scrubbed in part.
    EXPECT_EQ(e.message.find("s%26c"), std::string::npos) << e.message;
  }
  // Confirms that the key really was sent, as the last parameter, and decodes to the original.
  // Otherwise its absence from the messages would prove little.
  EXPECT_EQ(refusing.upgrades().at(0).query.back(), (std::pair<std::string, std::string>("token", key)));
  for (const std::string& line : diag.lines()) EXPECT_EQ(line.find("s%26c"), std::string::npos) << line;
}

}  // namespace
}  // namespace vesk::dictate::testing
