/*
 * Reads the payloads of the all-day commands and carries out the start, stop, live meter and
 * acknowledgement on the shared day state. The readers turn argument text into plain records and
 * refuse bad shapes, so the commands work on typed fields. A start binds the folder, loads the
 * day, opens the capture and then records the new day, under the day lock throughout. A stop sends
 * the runner a request and waits with no lock held, then reads the status. The acknowledgement
 * rewrites the journal too, while the live read changes nothing but the meter's peaks.
 */
#include "capture/day_commands.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <future>
#include <limits>
#include <utility>

#include "capture/day_open.h"
#include "capture/day_runner.h"
#include "capture/day_status.h"
#include "capture/start.h"
#include "capture/state.h"
#include "common/strict_json.h"

namespace vesk::capture {

namespace fs = std::filesystem;

namespace {

using Kind = JsonValue::Kind;

constexpr double kPieceRate = 48000.0;
constexpr const char* kNotObject = "the arguments are not a JSON object";
constexpr const char* kTooDeep = "the arguments are nested too deeply";

std::string kind_name(Kind k) {
  switch (k) {
    case Kind::null: return "null";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "integer";
    case Kind::number: return "floating point";
    case Kind::text: return "string";
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "nothing";
}

Error wrong_type(std::string_view key, const JsonValue& found, std::string_view expected) {
  return fail("`" + std::string(key) + "`: invalid type: " + kind_name(found.kind) + ", expected " +
              std::string(expected));
}

// The payload of the call's arguments: none when absent or null. A payload key written twice is
// refused like any other doubled key.
Result<std::optional<JsonValue>> payload_of(std::string_view args_json) {
  auto args = parse_strict_json(args_json);
  // A match at position 0 is a prefix test, so whatever follows the marker in the parser's text
  // does not matter.
  if (!args && args.error().rfind(kJsonTooDeep, 0) == 0) return fail(kTooDeep);
  if (!args || args->kind != Kind::object) return fail(kNotObject);
  std::optional<JsonValue> payload;
  bool seen = false;
  for (JsonMember& m : args->members) {
    if (m.key != "payload") continue;
    if (seen) return fail("duplicate key `payload`");
    // Set even for a null payload, so a null followed by an object is still refused as a doubled
    // key.
    seen = true;
    if (m.value.kind != Kind::null) payload = std::move(m.value);
  }
  return payload;
}

// Reads a record given as an object or as an array of exactly its fields. `take(i, value)`
// stores field i; it is called for every field present, in the record's order for an array.
template <size_t N, class Take>
Status read_record(const JsonValue& v, std::string_view name, const std::array<std::string_view, N>& keys,
                   Take take) {
  if (v.kind == Kind::object) {
    std::array<bool, N> seen{};
    for (const JsonMember& m : v.members) {
      const size_t k = size_t(std::find(keys.begin(), keys.end(), m.key) - keys.begin());
      // Unknown keys are skipped, even when repeated. A known key that is absent is not reported
      // here either; the caller sees that its field was never stored.
      if (k == N) continue;
      if (seen[k]) return fail("duplicate field `" + m.key + "`");
      seen[k] = true;
      VESK_TRY(take(k, m.value));
    }
    return {};
  }
  if (v.kind == Kind::array) {
    const size_t n = v.items.size();
    if (n < N)
      return fail("invalid length " + std::to_string(n) + ", expected struct " + std::string(name) + " with " +
                  std::to_string(N) + (N == 1 ? " element" : " elements"));
    if (n > N) return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
    // Stops at the first field that fails, so fields before it have already been stored in the
    // caller's record.
    for (size_t k = 0; k < N; ++k) VESK_TRY(take(k, v.items[k]));
    return {};
  }
  return fail("invalid type: " + kind_name(v.kind) + ", expected struct " + std::string(name));
}

Status optional_text(std::optional<std::string>& out, std::string_view key, const JsonValue& v) {
  if (v.kind == Kind::null) return {};
  if (v.kind != Kind::text) return wrong_type(key, v, "a string");
  out = v.text;
  return {};
}

std::optional<std::string> none_if_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Stays at the top instead of wrapping: 4294967295 gives 4294967295, since a wrap to 0 would point
// back at the earliest pieces.
uint32_t after(uint32_t index) { return index == std::numeric_limits<uint32_t>::max() ? index : index + 1; }

// The new day starts a fresh plan; its pieces and filed meetings stay for the pages and the
// filing to finish with.
void reset_plan(Plan& plan) {
  plan.open.reset();
  plan.last_heard_at.reset();
  plan.kept_sec = 0;
  plan.silent_sec = 0;
  plan.kept_pieces = 0;
  plan.silent_pieces = 0;
  plan.meetings_closed = 0;
}

// Takes the larger of the stored counter and one past the highest known piece, so a new piece does
// not reuse a listed number. With a counter of 3 and pieces 2 and 5 the answer is 6.
uint32_t next_piece_index(const DayState& day) {
  uint32_t next = day.facts.next_index;
  for (const Piece& p : day.plan.pieces) next = std::max(next, after(p.index));
  return next;
}

// A start that failed may have left its target piece with nothing but headers in it; a piece
// with any audio stays, whatever its size.
void clear_failed_target(DayFiles& files, const fs::path& piece) {
  const std::optional<double> duration = probe_duration(piece);
  // A piece whose duration cannot be read goes on to the size test, so only a small one of those
  // is removed.
  if (duration && *duration > 0) return;
  auto facts = files.metadata(piece);
  if (!facts || !facts->is_file || facts->size >= kSmallPieceBytes) return;
  (void)files.remove_if_there(piece);
}

// The start's device report, or null when it holds text that JSON cannot carry.
ordered_json devices_json(const DeviceFallback& devices) {
  ordered_json out = serialize_device_fallback(devices);
  // The dump is a trial whose text is thrown away: the library throws on strings that are not
  // valid UTF-8, and catching it here keeps one bad string from spoiling the whole status.
  try {
    (void)out.dump();
  } catch (const ordered_json::exception&) {
    return nullptr;
  }
  return out;
}

}  // namespace

ordered_json float_number(float value) {
  // The float's shortest digits read back as a double have the same shortest digits.
  std::array<char, 32> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  // The plainly widened value is the fallback if the digits could not be written.
  double out = value;
  if (written.ec == std::errc()) std::from_chars(digits.data(), written.ptr, out);
  return out;
}

Result<StartDay> read_start_day(std::string_view args_json) {
  static constexpr std::array<std::string_view, 3> kKeys = {"limitSec", "micUid", "outputUid"};
  auto payload = payload_of(args_json);
  if (!payload) return std::move(payload).take_error();
  StartDay out;
  if (!*payload) return out;
  VESK_TRY(read_record(**payload, "StartDay", kKeys, [&](size_t k, const JsonValue& v) -> Status {
    if (k == 1) return optional_text(out.mic_uid, kKeys[k], v);
    if (k == 2) return optional_text(out.output_uid, kKeys[k], v);
    if (v.kind == Kind::null) return {};
    if (!v.is_number()) return wrong_type(kKeys[k], v, "a number");
    // Any number is accepted here; the start itself replaces one that is not above 0.
    out.limit_sec = v.number;
    return {};
  }));
  return out;
}

Result<StopDay> read_stop_day(std::string_view args_json) {
  static constexpr std::array<std::string_view, 1> kKeys = {"keepHeld"};
  auto payload = payload_of(args_json);
  if (!payload) return std::move(payload).take_error();
  StopDay out;
  if (!*payload) return out;
  const JsonValue& v = **payload;
  // Handled before the record reader, which would refuse an empty array for having 0 of 1
  // elements.
  if (v.kind == Kind::array && v.items.empty()) return out;
  VESK_TRY(read_record(v, "StopDay", kKeys, [&](size_t k, const JsonValue& x) -> Status {
    if (x.kind != Kind::boolean) return wrong_type(kKeys[k], x, "a boolean");
    out.keep_held = x.boolean;
    return {};
  }));
  return out;
}

Result<AckDay> read_ack_day(std::string_view args_json) {
  static constexpr std::array<std::string_view, 1> kKeys = {"id"};
  auto payload = payload_of(args_json);
  if (!payload) return std::move(payload).take_error();
  if (!*payload) return fail("command all_day_ack missing required key payload");
  // Kept optional so that a missing id is told apart from an empty one, which is accepted.
  std::optional<std::string> id;
  VESK_TRY(read_record(**payload, "AckDay", kKeys, [&](size_t k, const JsonValue& x) -> Status {
    if (x.kind != Kind::text) return wrong_type(kKeys[k], x, "a string");
    id = x.text;
    return {};
  }));
  if (!id) return fail("missing field `id`");
  return AckDay{std::move(*id)};
}

void drop_acked_meeting(std::vector<Meeting>& closed, const std::string& id) {
  // A meeting not yet placed stays even when its id matches, so an early acknowledgement cannot
  // drop it.
  std::erase_if(closed, [&](const Meeting& m) { return m.placed && m.id == id; });
}

Result<ordered_json> start_all_day(shell::App& app, const StartDay& payload) {
  auto locked = app.state<Days>().day.lock();
  if (!locked) return fail(kDayPoisoned);
  DayState& day = **locked;
  Clock& clock = day_clock(app);
  VESK_TRY(bind_day_folder(app, day));
  load_day(day, clock);
  // Tested before the running flag, so a day that is being closed gets this refusal even while it
  // still counts as running.
  if (day.stopping) return fail(kDayStillClosing);
  if (day.facts.running) return fail(kDayAlreadyRunning);

  DayFiles& files = day.files ? *day.files : *system_day_files();
  auto pieces = pieces_folder(day);
  auto meetings = meetings_folder(day);
  if (!pieces) return std::move(pieces).take_error();
  if (!meetings) return std::move(meetings).take_error();
  // Both folders must exist before the capture opens, because its first piece is written straight
  // into one of them.
  VESK_TRY(files.make_folders(*pieces));
  VESK_TRY(files.make_folders(*meetings));

  reset_plan(day.plan);
  // Chosen after the day is loaded, so pieces from earlier days count towards the number.
  const uint32_t next = next_piece_index(day);
  // An absent, zero or negative limit becomes the default: 0 and -5 both give 43200, while 90
  // stays 90.
  const double limit = payload.limit_sec && *payload.limit_sec > 0 ? *payload.limit_sec : kDefaultDayLimitSec;

  StartRequest request;
  request.microphone = true;
  request.system = true;
  request.mic_uid = none_if_empty(payload.mic_uid);
  request.output_uid = none_if_empty(payload.output_uid);
  // The capture's start takes seconds at most and runs under the day lock on purpose: the
  // runner and the other commands wait until the new day is in place.
  auto started = start_capture(app, request, PieceTarget{*pieces, next});
  if (!started) {
    // Uses the same number that was handed to the capture, so only this start's own target can be
    // removed.
    clear_failed_target(files, *pieces / (std::to_string(next) + ".ogg"));
    return fail(started.failure().display());
  }

  CaptureId capture_id = 0;
  TrackHandle track;
  {
    // The serial and the track are taken out in this scope so that the lock is released before the
    // track's own lock is taken below; the two are not held together.
    auto running = app.state<CaptureState>().running.lock();
    if (!running) return fail(kStatePoisoned);
    if (!(*running)->has_value()) return fail(kClosedAsItOpened);
    capture_id = (**running)->serial;
    track = (**running)->track;
  }

  // The piece the mixer has open decides the day's first index; without a track or an open piece
  // the requested number stands. If 7 was asked for and 8 is open, the day starts at 8 and its
  // next index is 9.
  uint32_t first = next;
  if (track) {
    if (auto mixer = track->lock()) {
      const MixerTrack& t = **mixer;
      if (t.piece && t.writer && !t.closed) first = t.piece->index;
    }
  }

  const double now = unix_now(clock);
  Facts facts;
  facts.started_at = now;
  facts.running = true;
  facts.next_index = after(first);
  facts.limit_sec = limit;
  // Replacing the facts whole also clears the former day's stop time, ending and faults.
  day.facts = std::move(facts);
  Piece piece;
  piece.index = first;
  piece.started_at = now;
  piece.rate = kPieceRate;
  // The piece goes in with its default verdict, still being written, and without an end or a
  // duration.
  day.plan.pieces.push_back(piece);
  day.capture_id = capture_id;
  day.track = std::move(track);
  // Finished pieces still queued belong to the former capture and must not be judged as part of
  // this one.
  day.judge_queue.clear();
  (void)write_journal(day);

  json status = day_status(day);
  status["microphone"] = started->microphone;
  status["system"] = started->system;
  // Reserves the key so that the loop below meets it in its sorted place and can put the real
  // report there.
  status["devices"] = nullptr;
  // Every key in byte order, as the status itself; the device report keeps its own order.
  ordered_json out = ordered_json::object();
  for (const auto& [key, value] : status.items())
    out[key] = key == "devices" ? devices_json(started->devices) : ordered_json(value);
  return out;
}

// The payload is taken by value because the coroutine may outlive the caller's argument once it
// suspends.
Task<Result<ordered_json>> stop_all_day(shell::App& app, StopDay payload) {
  Days& days = app.state<Days>();
  std::promise<void> reply;
  std::future<void> done = reply.get_future();
  bool sent = false;
  {
    // A poisoned runner lock has no sender anyone can trust: there is nothing to wait for.
    auto runner = days.runner.lock();
    // The promise is moved only when a sender exists. If the receiver is gone the send answers
    // false, and the wait below is skipped.
    if (runner && (*runner)->has_value()) sent = (**runner)->send(RunnerMessage{std::move(reply), "person", payload.keep_held});
  }
  if (sent) {
    // Until the runner answers or drops the reply; no lock is held meanwhile.
    auto wait = [done = std::move(done)] {
      // Waiting does not throw, unlike fetching the result, so a reply dropped unanswered ends the
      // wait just as an answer does.
      done.wait();
      return true;
    };
    (void)co_await app.state<Runtime>().blocking(std::move(wait));
  }
  // Taken only after the runner lock is released. The status is answered whether or not a request
  // was sent.
  auto day = days.day.lock();
  if (!day) co_return fail(kDayPoisoned);
  co_return ordered_json(day_status(**day));
}

Result<ordered_json> all_day_live(shell::App& app) {
  auto locked = app.state<Days>().day.lock();
  if (!locked) return fail(kDayPoisoned);
  const DayState& day = **locked;
  ordered_json out = ordered_json::object();
  // A day being closed already reads as not running, with zeros and no start time.
  if (!day.facts.running || day.stopping) {
    out["level"] = 0.0;
    out["running"] = false;
    out["writtenSec"] = 0.0;
    return out;
  }
  float level = 0;
  double written = 0;
  if (day.track) {
    if (auto mixer = day.track->lock()) {
      MixerTrack& t = **mixer;
      // Only the reported level is capped; the decay works on the raw peak. A peak of 1.4 reads as
      // 1.0 and leaves 0.77 for the next read, unless new audio changes it.
      level = std::min(t.peak_all, 1.0f);
      t.peak_all *= kLevelDecay;
      // The microphone's peak falls at the same pace although this answer does not report it.
      t.peak_mic *= kLevelDecay;
      written = written_seconds(t);
    }
  }
  out["level"] = float_number(level);
  out["running"] = true;
  out["startedAt"] = saturating_millis(day.facts.started_at);
  out["writtenSec"] = written;
  return out;
}

Result<ordered_json> all_day_ack(shell::App& app, const AckDay& payload) {
  auto locked = app.state<Days>().day.lock();
  if (!locked) return fail(kDayPoisoned);
  DayState& day = **locked;
  VESK_TRY(bind_day_folder(app, day));
  load_day(day, day_clock(app));
  drop_acked_meeting(day.plan.closed, payload.id);
  (void)write_journal(day);
  // The answer is the same when no meeting matched, so repeating an acknowledgement does no harm.
  return ordered_json{{"ok", true}};
}

}  // namespace vesk::capture
