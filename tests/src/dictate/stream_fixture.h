// One transcription stream run against the fake Soniox or ElevenLabs server on 127.0.0.1, on a run time of
// its own and the fake clock: the test fills the dictation's input channel, scripts the server
// and reads what each side saw.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/runtime.h"
#include "src/dictate/input.h"
#include "src/dictate/stream.h"
#include "tests/peers/elevenlabs_server.h"
#include "tests/peers/soniox_server.h"

namespace vesk::dictate::testing {

inline Task<void> run_into(std::shared_ptr<std::promise<StreamResult>> done, StreamPorts ports, uint64_t id,
                           Ticket ticket, std::string language, Nanos started, InputReceiver input) {
  StreamResult result = co_await transcribe_stream(std::move(ports), id, std::move(ticket), std::move(language),
                                                   started, std::move(input));
  done->set_value(std::move(result));
}

// Waits (for real, briefly) until `n` tasks wait on the clock and none of them is due, so the
// next move of the clock is the one that ends their waits.
inline bool wait_settled(const FakeClock& clock, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!clock.settled(n)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

class StreamFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (result_.valid()) (void)result();
    runtime_.shutdown();
  }

  peers::FakeSoniox& server(const peers::TestCertificate* certificate = nullptr) {
    if (!server_) server_.emplace(certificate);
    return *server_;
  }

  static Ticket ticket_for(std::string engine, std::string url, std::string key) {
    Ticket t;
    t.engine = std::move(engine);
    t.key = std::move(key);
    t.url = std::move(url);
    return t;
  }
  Ticket ticket(std::string key = "tk-test") { return ticket_for("soniox", server().url(), std::move(key)); }

  peers::FakeElevenLabs& elevenlabs(const peers::TestCertificate* certificate = nullptr) {
    if (!elevenlabs_) elevenlabs_.emplace(certificate);
    return *elevenlabs_;
  }

  Ticket elevenlabs_ticket(std::string key = "tk-test") {
    return ticket_for("elevenlabs", elevenlabs().url(), std::move(key));
  }

  // A run whose write is stuck: `fake` reads `frames` frames, then no more, and a 24 MiB block
  // after one ordinary block fills every buffer. Returns once the big block waits unread, with
  // the fake's script at its first gate.
  std::future<StreamResult> launch_stuck(peers::FakeSpeechServer& fake, Ticket t, size_t frames) {
    fake.stop_reading_after(frames);
    InputChannelEnds ends = input_channel();
    EXPECT_TRUE(ends.sender.send({DictationInput::Audio{std::vector<uint8_t>(3200, 1)}}));
    EXPECT_TRUE(ends.sender.send({DictationInput::Audio{std::vector<uint8_t>(24 << 20, 2)}}));
    t.url = fake.url();
    auto future = launch(ports(), t, std::move(ends.receiver));
    stuck_senders_.push_back(ends.sender);  // no Dropped behind the blocks
    EXPECT_TRUE(fake.wait_for_frames(frames));
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (fake.unread_bytes(1) < (16 << 10)) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the write never got stuck: " << fake.unread_bytes(1);
        break;
      }
    }
    return future;
  }

  StreamPorts ports() {
    StreamPorts p;
    p.clock = &clock_;
    p.emit_early = [this](const std::string& payload) {
      std::lock_guard<std::mutex> l(early_mutex_);
      early_.push_back(payload);
    };
    p.soniox_host = "stt.invalid";
    p.elevenlabs_host = "stt.invalid";
    p.ws.extra_anchor_pem = anchor_;
    return p;
  }

  void start(Ticket t, std::string language = "auto", uint64_t id = 7) { start_with(ports(), std::move(t), std::move(language), id); }

  void start_with(StreamPorts p, Ticket t, std::string language = "auto", uint64_t id = 7) {
    result_ = launch(std::move(p), std::move(t), std::move(ends_.receiver), std::move(language), id);
  }

  // A run of its own, beside the fixture's, on the fixture's run time.
  std::future<StreamResult> launch(StreamPorts p, Ticket t, InputReceiver input, std::string language = "auto",
                                   uint64_t id = 1) {
    auto done = std::make_shared<std::promise<StreamResult>>();
    auto future = done->get_future();
    auto job = run_into(done, std::move(p), id, std::move(t), std::move(language), started_, std::move(input));
    runtime_.spawn(std::move(job));
    return future;
  }

  StreamResult result() {
    if (result_.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << "the stream gave no result";
      std::abort();
    }
    return result_.get();
  }

  bool ready() { return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  SttError error() {
    StreamResult r = result();
    if (auto* e = std::get_if<SttError>(&r)) return *e;
    ADD_FAILURE() << "the stream did not fail (kind " << r.index() << ")";
    return {};
  }

  Transcript transcript() {
    StreamResult r = result();
    if (auto* t = std::get_if<Transcript>(&r)) return *t;
    if (auto* e = std::get_if<SttError>(&r)) ADD_FAILURE() << "failed: " << e->stage << ": " << e->message;
    else ADD_FAILURE() << "dropped";
    return {};
  }

  void audio(std::vector<uint8_t> bytes) { ASSERT_TRUE(ends_.sender.send({DictationInput::Audio{std::move(bytes)}})); }
  void audio_blocks(size_t n, size_t size = 3200) {
    for (size_t i = 0; i < n; ++i) audio(std::vector<uint8_t>(size, static_cast<uint8_t>(i + 1)));
  }
  // Released now, on the fake clock.
  void release(bool silent = false, uint64_t released_at = 1'800'000'000'123) {
    release_at_ = clock_.instant();
    ASSERT_TRUE(ends_.sender.send({DictationInput::Released{silent, released_at, release_at_}}));
  }
  void send(DictationInput m) { ASSERT_TRUE(ends_.sender.send(std::move(m))); }

  std::vector<std::string> early() {
    std::lock_guard<std::mutex> l(early_mutex_);
    return early_;
  }
  void clear_early() {
    std::lock_guard<std::mutex> l(early_mutex_);
    early_.clear();
  }
  bool wait_for_early(const std::function<bool(const std::vector<std::string>&)>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
      if (done(early())) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
  }

  FakeClock clock_;
  Nanos started_ = clock_.instant();
  Nanos release_at_{0};
  InputChannelEnds ends_ = input_channel();
  std::string anchor_;
  std::optional<peers::FakeSoniox> server_;
  std::optional<peers::FakeElevenLabs> elevenlabs_;
  std::vector<InputSender> stuck_senders_;
  Runtime runtime_{2, 1};
  std::future<StreamResult> result_;
  std::mutex early_mutex_;
  std::vector<std::string> early_;
};

using Step = peers::FakeSoniox::Step;
using Frame = peers::FakeSoniox::Frame;

inline const std::string kFinalize = R"({"type":"finalize"})";
inline const std::string kFin = R"({"tokens":[{"text":"<fin>","is_final":true}]})";

}  // namespace vesk::dictate::testing
