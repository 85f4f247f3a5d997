/*
 * Takes one dictation from the transcription stream to its closing event. The kind of result picks
 * the end: idle, a failure report, or the final payload. The history append is awaited before that
 * payload is built, so the pages learn in one event both the text and whether it was stored.
 */
#include "src/dictate/session.h"

#include <optional>
#include <utility>
#include <variant>

#include "common/json.h"
#include "common/unicode.h"
#include "src/dictate/keep.h"
#include "src/dictate/lifecycle.h"
#include "src/dictate/stream.h"
#include "src/dictation/history.h"

namespace vesk::dictate {

Task<void> run_dictation_session(shell::App& app, DictationSession session) {
  Runtime& runtime = app.state<Runtime>();
  const uint64_t id = session.id;
  // Copied first, because the call below moves the ticket and the language out of the session, and
  // the reports further down still need both.
  const std::string engine = session.ticket.engine;
  const std::string language = session.language;
  StreamPorts ports = stream_ports(app);
  StreamResult result = co_await transcribe_stream(std::move(ports), id, std::move(session.ticket),
                                                   std::move(session.language), session.started,
                                                   std::move(session.input));

  if (std::holds_alternative<StreamDropped>(result)) {
    emit_dictate_state(app, "idle");
    co_return;
  }
  if (auto* error = std::get_if<SttError>(&result)) {
    auto report = [&app, id, failure = std::move(*error), engine] {
      fail_dictation(app, id, failure.stage, failure.message, engine);
    };
    co_await runtime.blocking(std::move(report));
    co_return;
  }

  Transcript& t = std::get<Transcript>(result);
  // The service's language counts only when the user left the choice to it.
  const bool automatic = language == "auto";
  // With "auto" and no language from the service this stays "auto"; with "de" chosen it is "de"
  // whatever the service heard.
  const std::string heard_language = automatic ? t.language.value_or("auto") : language;
  const std::string history = history_id(t.releasedAt, id);

  std::optional<std::string> history_error;
  // Blank text gets no history entry, yet the payload still carries its `historyId`, with
  // `historyError` null as after a successful append.
  if (!trim_white_space(t.text).empty()) {
    // The text is copied into the job rather than moved, since the payload reads it again
    // afterwards.
    auto record = [&app, history, text = t.text, heard_language, at = t.releasedAt]() -> std::optional<std::string> {
      Status written = dictation::record_heard(app, history, text, heard_language, at);
      if (!written) return written.error();
      return std::nullopt;
    };
    history_error = co_await runtime.blocking(std::move(record));
  }

  settle_later(app, id);

  ordered_json payload;
  payload["id"] = id;
  payload["text"] = t.text;
  payload["language"] = heard_language;
  payload["languageMode"] = automatic ? "auto" : "set";
  payload["engine"] = engine;
  payload["transcribeMs"] = t.transcribeMs;
  payload["historyId"] = history;
  payload["historyError"] = history_error ? ordered_json(*history_error) : ordered_json(nullptr);
  payload["connectMs"] = t.connectMs;
  payload["heldMs"] = t.heldMs;
  payload["releasedAt"] = t.releasedAt;
  payload["silent"] = t.silent;
  // A strict dump would throw on text that is not valid UTF-8, and the pages would then get no
  // final event.
  emit_to_pages(app, kFinalEvent, payload.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

void start_dictation_session(shell::App& app, DictationSession session) {
  app.state<Runtime>().spawn(run_dictation_session(app, std::move(session)));
}

}  // namespace vesk::dictate
