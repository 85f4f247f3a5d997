#include "src/dictate/stream.h"

#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "common/json.h"
#include "common/unicode.h"
#include "src/app/context.h"
#include "src/app/services.h"
#include "src/dictate/elevenlabs.h"
#include "src/dictate/soniox.h"

namespace vesk::dictate {
namespace {

// The engine a ticket names, compared exactly; none for a name this build does not speak.
std::unique_ptr<SpeechEngine> engine_for(const std::string& name, const StreamPorts& ports) {
  if (name == "soniox") return std::make_unique<SonioxEngine>(ports.soniox_host);
  if (name == "elevenlabs") return std::make_unique<ElevenLabsEngine>(ports.elevenlabs_host);
  return nullptr;
}

// The dictation's input, read only while the trigger is held. At most one receive waits at a
// time; what it brings is held in `next` until the loop takes it, ahead of the channel's queue,
// so the order is kept. Everything here runs on the run's strand.
struct InputPump {
  explicit InputPump(InputReceiver r) : receiver(std::move(r)) {}
  InputReceiver receiver;
  std::optional<DictationInput> next;
  bool receiving = false;
  bool closed = false;
  std::shared_ptr<WsConnection> wake;  // whose alarm the loop waits on

  std::optional<DictationInput> take() {
    if (next) {
      auto m = std::move(next);
      next.reset();
      return m;
    }
    return receiver.try_receive();
  }

  static Task<void> receive_one(std::shared_ptr<InputPump> self) {
    auto m = co_await self->receiver.receive();
    self->receiving = false;
    if (self->closed) co_return;
    self->next = std::move(m);
    if (self->wake) self->wake->alarm().wake();
  }

  // Makes sure a receive waits, so a message wakes the loop.
  void want(std::shared_ptr<InputPump> self, const asio::any_io_executor& strand) {
    if (receiving || next || closed) return;
    receiving = true;
    auto one = receive_one(self);
    asio::co_spawn(strand, std::move(one), asio::detached);
  }

  void close() {
    closed = true;
    next.reset();
    receiver.close();
  }
};

struct Release {
  Nanos at{0};
  uint64_t releasedAt = 0;
  bool silent = false;
};

class Run {
 public:
  Run(StreamPorts ports, uint64_t id, Ticket ticket, std::string language, Nanos started,
      std::shared_ptr<InputPump> pump)
      : ports_(std::move(ports)),
        clock_(*ports_.clock),
        id_(id),
        ticket_(std::move(ticket)),
        language_(std::move(language)),
        started_(started),
        pump_(std::move(pump)) {}

  Task<StreamResult> go() {
    auto strand = co_await asio::this_coro::executor;
    // 1. The service.
    engine_ = engine_for(ticket_.engine, ports_);
    if (!engine_)
      co_return SttError{"engine", "the server named an engine this build does not speak: " + ticket_.engine};

    // 2. The opening request.
    EngineRequest request = engine_->request(ticket_, language_);
    if (!request.request) co_return SttError{request.stage, request.failure};

    // 3. Connecting.
    WsOpened opened = co_await open_websocket(strand, clock_, *request.request, ports_.ws, clock_.instant() + kConnectBound);
    if (opened.timed_out) co_return SttError{"connect", "no socket within 5 s"};
    if (!opened.connection) co_return SttError{"connect", opened.failure};
    c_ = std::move(opened.connection);
    pump_->wake = c_;

    // 4. The opening message, for a service that wants one.
    if (std::optional<EngineFrame> opening = engine_->opening_message(ticket_, language_)) {
      std::optional<std::string> failed = co_await send_frame(opening->text, opening->bytes, kSendBound);
      if (failed)
        co_return co_await explain_send_failure(*failed, "connect");
    }

    // 5. Ready.
    connect_ms_ = whole_ms(clock_.instant() - started_);

    // 6. The loop: the input first, then what the service said, then the deadline.
    for (;;) {
      const Nanos deadline = release_ ? release_->at + kFinalBound : clock_.instant() + kFinalBound;
      if (!release_) {
        if (auto next = pump_->take()) {
          if (auto* audio = std::get_if<DictationInput::Audio>(&next->message)) {
            EngineFrame frame = engine_->audio_frame(std::move(audio->bytes));
            std::optional<std::string> failed = co_await send_frame(frame.text, frame.bytes, kSendBound);
            if (failed)
              co_return co_await explain_send_failure(*failed, "send");
            continue;
          }
          if (auto* released = std::get_if<DictationInput::Released>(&next->message)) {
            EngineFrame frame = engine_->release_frame();
            std::optional<std::string> failed = co_await send_frame(frame.text, frame.bytes, kSendBound);
            if (failed)
              co_return co_await explain_send_failure(*failed, "send");
            release_ = Release{released->at, released->releasedAt, released->silent};
            continue;
          }
          if (auto* mic = std::get_if<DictationInput::MicFailed>(&next->message)) {
            co_await close_write_half();
            co_return SttError{"mic", mic->text};
          }
          co_await close_write_half();  // Dropped, or every sender gone
          co_return StreamDropped{};
        }
      }
      if (!c_->held().empty()) {
        WsEvent event = std::move(c_->held().front());
        c_->held().pop_front();
        switch (event.kind) {
          case WsEvent::Kind::text: {
            EngineOutcome outcome = engine_->handle(event.data, release_.has_value());
            if (outcome.kind == EngineOutcome::Kind::failure) {
              c_->drop();
              co_return SttError{outcome.stage, outcome.message};
            }
            if (outcome.kind == EngineOutcome::Kind::final_answer) co_return co_await finish();
            if (outcome.nonfinal && !release_) preview(*outcome.nonfinal);
            continue;
          }
          case WsEvent::Kind::binary:
          case WsEvent::Kind::close:
            continue;  // a close by itself ends nothing; the read half ending does
          case WsEvent::Kind::ended:
            c_->drop();
            co_return SttError{"receive", engine_->closed_text()};
          case WsEvent::Kind::error:
            c_->drop();
            co_return SttError{"receive", event.data};
        }
      }
      if (release_ && clock_.instant() >= deadline) {
        c_->drop();
        co_return SttError{"finish", engine_->no_final_text()};
      }
      if (!release_) pump_->want(pump_, strand);
      co_await c_->alarm().wait_until(release_ ? deadline : ClockAlarm::kNever);
    }
  }

  // What is left of the connection once the run is over.
  void end() {
    if (c_) c_->drop();
  }

 private:
  // One frame, written and flushed within `bound`; none when done, else why not. The bytes are
  // moved into the frame, not copied. (GCC 12 destroys a temporary passed by value to a
  // coroutine twice, so frames come as named vectors.)
  Task<std::optional<std::string>> send_frame(bool text, std::vector<uint8_t>& bytes, Nanos bound) {
    const Nanos deadline = clock_.instant() + bound;
    c_->start_write(text, std::make_shared<const std::vector<uint8_t>>(std::move(bytes)));
    while (c_->write_in_flight()) {
      const bool woken = co_await c_->alarm().wait_until(deadline);
      if (!woken && c_->write_in_flight())
        co_return fmt::format("nothing sent for {} s", std::chrono::duration_cast<seconds>(bound).count());
    }
    if (!c_->write_result()->empty()) co_return *c_->write_result();
    co_return std::nullopt;
  }

  // Sends the close frame and waits for the handshake, at most until `deadline`. Beast holds
  // one write at a time, so behind a write that is still stuck no close frame can go out.
  Task<void> close_until(Nanos deadline) {
    if (c_->write_in_flight()) co_return;
    c_->start_close();
    while (!c_->close_over()) {
      const bool woken = co_await c_->alarm().wait_until(deadline);
      if (!woken) co_return;
    }
    co_return;
  }

  Task<void> close_write_half() { return close_until(clock_.instant() + kClosingBound); }

  // A send failed: the service gets half a second to say why.
  Task<StreamResult> explain_send_failure(const std::string& cause, const char* stage) {
    const Nanos deadline = clock_.instant() + kClosingBound;
    co_await close_until(deadline);
    std::string reason;
    for (;;) {
      if (!c_->held().empty()) {
        WsEvent event = std::move(c_->held().front());
        c_->held().pop_front();
        if (event.kind == WsEvent::Kind::text) {
          auto message = read_message_json(event.data);
          if (!message) continue;
          auto said = engine_->read_error(*message);
          if (!said) continue;
          reason = std::move(*said);
          break;
        }
        if (event.kind == WsEvent::Kind::close) {
          if (!event.code)
            reason = fmt::format("{} closed the connection, giving no reason", engine_->name());
          else if (event.data.empty())
            reason = fmt::format("{} closed the connection, {}, giving no reason", engine_->name(), *event.code);
          else
            reason = fmt::format("{} closed the connection, {}: {}", engine_->name(), *event.code, event.data);
          break;
        }
        if (event.kind == WsEvent::Kind::binary) continue;
        reason = fmt::format("{} said nothing before the connection dropped", engine_->name());
        break;
      }
      const bool woken = co_await c_->alarm().wait_until(deadline);
      if (!woken && c_->held().empty()) {
        reason = fmt::format("{} said nothing before the connection dropped", engine_->name());
        break;
      }
    }
    co_return SttError{stage, reason + " \xE2\x80\x94 " + cause};
  }

  void preview(const std::string& nonfinal) {
    const std::string candidate(trim_white_space_start(engine_->final_text() + nonfinal));
    if (candidate.empty() || scalar_count(candidate) > kPreviewLength || candidate == last_preview_) return;
    last_preview_ = candidate;
    if (!ports_.emit_early) return;
    json payload = {{"id", id_}, {"text", candidate}};
    try {
      ports_.emit_early(payload.dump(-1, ' ', false, json::error_handler_t::replace));
    } catch (...) {
      // A preview that cannot be told changes nothing for the dictation.
    }
  }

  // 7. The final answer.
  Task<StreamResult> finish() {
    const uint64_t transcribe_ms = whole_ms(clock_.instant() - release_->at);
    if (engine_->closes_with_empty_frame()) {
      std::vector<uint8_t> empty;
      (void)co_await send_frame(false, empty, kClosingBound);
    }
    co_await close_write_half();
    Transcript t;
    t.text = std::string(trim_white_space(engine_->final_text()));
    t.language = engine_->language();
    t.connectMs = connect_ms_;
    t.transcribeMs = transcribe_ms;
    t.heldMs = whole_ms(release_->at - started_);
    t.releasedAt = release_->releasedAt;
    t.silent = release_->silent;
    co_return t;
  }

  StreamPorts ports_;
  const Clock& clock_;
  uint64_t id_;
  Ticket ticket_;
  std::string language_;
  Nanos started_;
  std::shared_ptr<InputPump> pump_;
  std::shared_ptr<WsConnection> c_;
  std::optional<Release> release_;
  uint64_t connect_ms_ = 0;
  std::string last_preview_;
  std::unique_ptr<SpeechEngine> engine_;
};

Task<StreamResult> run_on_strand(std::shared_ptr<Run> run, std::shared_ptr<InputPump> pump, std::string key) {
  StreamResult result = co_await run->go();
  run->end();
  pump->close();
  if (auto* error = std::get_if<SttError>(&result)) error->message = scrub_key(std::move(error->message), key);
  co_return result;
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// The run's strand, over the io_context's own executor where the task has one: that strand fits
// inside an any_io_executor, where a strand over the type-erased executor sits behind a shared
// count whose fence the thread sanitizer cannot see (src/signin/callback_listener.cpp does the
// same).
asio::any_io_executor serial(const asio::any_io_executor& executor) {
  if (const auto* io = executor.target<asio::io_context::executor_type>()) return asio::make_strand(*io);
  return asio::make_strand(executor);
}

}  // namespace

uint64_t whole_ms(Nanos span) {
  if (span.count() < 0) return 0;
  return static_cast<uint64_t>(span.count() / 1'000'000);
}

std::string scrub_key(std::string text, std::string_view key) {
  if (key.empty()) return text;
  std::string escaped = json(std::string(key)).dump(-1, ' ', false, json::error_handler_t::replace);
  escaped = escaped.substr(1, escaped.size() - 2);
  const std::string forms[] = {std::string(key), escaped, percent_encoded(key), form_urlencoded(key)};
  // One pass, longest form first, so a replacement is never looked at again.
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const std::string* hit = nullptr;
    for (const std::string& form : forms)
      if (text.compare(at, form.size(), form) == 0 && (!hit || form.size() > hit->size())) hit = &form;
    if (hit) {
      out += "[key]";
      at += hit->size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

StreamPorts stream_ports(shell::App& app) {
  StreamPorts ports;
  ports.clock = app.state<app::AppServices>().clock;
  ports.emit_early = [&app](const std::string& payload) {
    (void)app.emit("dictate-early", payload, shell::EventTarget::any());
  };
  ports.soniox_host = app.state<app::AppContext>().config.soniox_host;
  ports.elevenlabs_host = app.state<app::AppContext>().config.elevenlabs_host;
  if (app.has_state<SpeechTrust>()) ports.ws.extra_anchor_pem = app.state<SpeechTrust>().extra_anchor_pem;
  return ports;
}

Task<StreamResult> transcribe_stream(StreamPorts ports, uint64_t id, Ticket ticket, std::string language,
                                     Nanos started, InputReceiver input) {
  const asio::any_io_executor strand = serial(co_await asio::this_coro::executor);
  std::string key = ticket.key;
  auto pump = std::make_shared<InputPump>(std::move(input));
  auto run = std::make_shared<Run>(std::move(ports), id, std::move(ticket), std::move(language), started, pump);
  auto body = run_on_strand(run, pump, key);
  co_return co_await asio::co_spawn(strand, std::move(body), asio::use_awaitable);
}

}  // namespace vesk::dictate
