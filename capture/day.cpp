/*
 * Turns a day's facts and plan into JSON text, puts that text on disk as day.json, and reads it
 * back. Writing goes through one small builder per record, then a temporary file that is flushed
 * and renamed over the journal. Reading first parses the bytes into a tree, then walks it with one
 * typed reader per record; the first error ends the whole reading and carries its position in the
 * text. The two sides share key names and null rules by hand, so a changed field has to be changed
 * in its builder, its key list and its reader together.
 */
#include "capture/day.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <type_traits>

#include "common/json.h"
#include "common/strict_json.h"

namespace vesk::capture {

namespace {

// The position in this list is the enum's number in both directions, so the order must follow the
// enumerators. The texts are also what stored journals contain, so rewording one makes journals
// that hold it unreadable.
constexpr std::array<std::string_view, 4> kVerdictTexts = {"writing", "speech", "silent", "unreadable"};

}  // namespace

// The mask keeps the index inside the four texts whatever number the enum holds: 5 would read
// entry 1, "speech".
std::string_view verdict_text(Verdict v) { return kVerdictTexts[static_cast<size_t>(v) & 3]; }

// The match is exact, so "Speech" gives none.
std::optional<Verdict> verdict_from_text(std::string_view text) {
  for (size_t k = 0; k < kVerdictTexts.size(); ++k)
    if (kVerdictTexts[k] == text) return static_cast<Verdict>(k);
  return std::nullopt;
}

std::filesystem::path day_folder_in(const std::filesystem::path& recordings) { return recordings / "allday"; }

// Joins a path and creates nothing on disk. It fails until the day has its folder.
Result<std::filesystem::path> pieces_folder(const DayState& day) {
  if (!day.folder) return fail("the day folder is not bound");
  return *day.folder / "pieces";
}

Result<std::filesystem::path> meetings_folder(const DayState& day) {
  if (!day.folder) return fail("the day folder is not bound");
  return *day.folder / "meetings";
}

// ---- Writing ----------------------------------------------------------------------------

namespace {

// A float that may not be null is written as 0.0 when it is not finite: null there would make
// the next reading refuse the whole journal.
ordered_json finite(double v) { return std::isfinite(v) ? v : 0.0; }

// An absent value, and a value that is not finite, are written as null.
ordered_json nullable(const std::optional<double>& v) {
  // JSON has no infinity or NaN, and the fields written this way are read through nullable_of,
  // which takes the null back as none.
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

ordered_json nullable(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

ordered_json facts_json(const Facts& f) {
  ordered_json o = ordered_json::object();
  o["startedAt"] = finite(f.started_at);
  o["running"] = f.running;
  o["stoppedAt"] = nullable(f.stopped_at);
  o["endedBy"] = nullable(f.ended_by);
  o["nextIndex"] = f.next_index;
  o["limitSec"] = nullable(f.limit_sec);
  o["faults"] = ordered_json::array();
  for (const auto& t : f.faults) o["faults"].push_back(t);
  return o;
}

ordered_json piece_json(const Piece& p) {
  ordered_json o = ordered_json::object();
  o["index"] = p.index;
  o["startedAt"] = finite(p.started_at);
  o["endedAt"] = nullable(p.ended_at);
  o["durationSec"] = nullable(p.duration_sec);
  o["rate"] = finite(p.rate);
  o["verdict"] = verdict_text(p.verdict);
  o["meeting"] = nullable(p.meeting);
  return o;
}

ordered_json meeting_json(const Meeting& m) {
  ordered_json o = ordered_json::object();
  o["id"] = m.id;
  o["startedAt"] = finite(m.started_at);
  o["pieces"] = ordered_json::array();
  for (uint32_t n : m.pieces) o["pieces"].push_back(n);
  o["placed"] = m.placed;
  o["durationSec"] = finite(m.duration_sec);
  o["wallSec"] = finite(m.wall_sec);
  o["closedBy"] = nullable(m.closed_by);
  o["closedAt"] = nullable(m.closed_at);
  // No spans and an empty list stay apart, as null and []. A span starting at 10 and lasting 2.5
  // is written as the pair [10.0,2.5], the shape read_span expects.
  if (m.spans) {
    o["spans"] = ordered_json::array();
    for (const auto& s : *m.spans) o["spans"].push_back(ordered_json::array({finite(s.started_at), finite(s.duration_sec)}));
  } else {
    o["spans"] = nullptr;
  }
  return o;
}

ordered_json plan_json(const Plan& p) {
  ordered_json o = ordered_json::object();
  // Each list is made an array before its loop. With nothing to append the key would otherwise be
  // missing, and read_plan requires both `pieces` and `closed`.
  o["pieces"] = ordered_json::array();
  for (const auto& piece : p.pieces) o["pieces"].push_back(piece_json(piece));
  // The null is spelled as a JSON value so that both arms of the choice have one type.
  o["open"] = p.open ? meeting_json(*p.open) : ordered_json(nullptr);
  o["closed"] = ordered_json::array();
  for (const auto& m : p.closed) o["closed"].push_back(meeting_json(m));
  o["lastHeardAt"] = nullable(p.last_heard_at);
  o["keptSec"] = finite(p.kept_sec);
  o["silentSec"] = finite(p.silent_sec);
  o["keptPieces"] = p.kept_pieces;
  o["silentPieces"] = p.silent_pieces;
  o["meetingsClosed"] = p.meetings_closed;
  return o;
}

}  // namespace

// The counterpart of read_journal, which requires both keys but takes them in either order.
std::string journal_text(const Facts& facts, const Plan& plan) {
  ordered_json j = ordered_json::object();
  j["day"] = facts_json(facts);
  j["plan"] = plan_json(plan);
  // Compact, UTF-8 as it is, and a text that is not UTF-8 repaired rather than refused.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Until the rename, day.json is not touched, so a failure in any earlier step leaves the previous
// journal in place. The order is fixed: write, flush, close, rename, flush the folder.
bool write_journal(DayState& day) {
  // Without a folder there is nowhere to write; this answers false and adds no line to
  // `unjournaled`.
  if (!day.folder) return false;
  const std::filesystem::path folder = *day.folder;
  // The copied pointer keeps the file layer alive for the whole call; a day without its own uses
  // the system's.
  const std::shared_ptr<DayFiles> files = day.files ? day.files : system_day_files();
  const auto failed = [&](std::string_view step, const std::string& why) {
    // Once the list is full the earliest failures stay and later ones are only answered as false,
    // so a disk that keeps failing cannot grow it without end.
    if (day.unjournaled.size() < kMaxUnjournaled)
      day.unjournaled.push_back(fmt::format("the journal could not be written: {}: {}", step, why));
    return false;
  };
  // The temporary file sits in the journal's own folder, so the rename never has to cross from one
  // volume to another.
  const auto tmp = folder / "day.json.tmp";

  if (auto made = files->make_folders(folder); !made) return failed("making the day folder", made.error());
  auto fd = files->create_file(tmp);
  if (!fd) return failed("creating day.json.tmp", fd.error());
  // A file that may not hold the whole journal is no use to anyone: on a full disk it would be
  // left empty beside the journal. `unjournaled` already tells why.
  const auto drop_tmp = [&] { (void)files->remove_if_there(tmp); };
  const std::string text = journal_text(day.facts, day.plan);
  if (auto wrote = files->write_file(*fd, text); !wrote) {
    (void)files->close_file(*fd);
    // The handle is closed before the removal, since Windows does not normally delete a file that
    // is still open. The close's own result is dropped so that the error reported is the write's.
    drop_tmp();
    return failed("writing day.json.tmp", wrote.error());
  }
  // The contents must reach the disk before the name does; otherwise a power cut after the rename
  // could leave day.json naming a file whose bytes were never stored.
  if (auto synced = files->sync_file(*fd); !synced) {
    (void)files->close_file(*fd);
    drop_tmp();
    return failed("flushing day.json.tmp", synced.error());
  }
  // A failed close is not tried again; the file is dropped and the old journal stays.
  if (auto closed = files->close_file(*fd); !closed) {
    drop_tmp();
    return failed("closing day.json.tmp", closed.error());
  }
  // From here the temporary file holds the complete, flushed journal, so a failed rename leaves it
  // there. After the rename the new journal is in place, and a false from the folder flush means
  // only that its name may not survive a power cut.
  if (auto renamed = files->rename(tmp, folder / "day.json"); !renamed)
    return failed("renaming day.json.tmp to day.json", renamed.error());
  // Only a flush of the folder makes the new name itself survive a power cut.
  if (auto synced = files->sync_folder(folder); !synced) return failed("flushing the day folder", synced.error());
  return true;
}

// ---- Reading ----------------------------------------------------------------------------

namespace {

using Kind = JsonValue::Kind;

Error failure(std::string_view cause, JsonPosition at) { return fail(std::string(cause) + at_position(at)); }

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::null: return "null";
    case Kind::boolean: return "a boolean";
    case Kind::integer: return "an integer";
    case Kind::number: return "a number with a fraction or an exponent";
    case Kind::text: return "a text";
    case Kind::array: return "a list";
    case Kind::object: return "an object";
  }
  return "a value";
}

// Names what was found and what was wanted, with the value's position: a null where a number
// belongs gives "invalid type: null, expected a number".
Error wrong_type(const JsonValue& v, std::string_view expected) {
  return failure(fmt::format("invalid type: {}, expected {}", kind_name(v.kind), expected), v.at);
}

Result<uint32_t> read_u32(const JsonValue& v) {
  constexpr std::string_view expected = "an unsigned 32-bit integer";
  if (v.kind != Kind::integer) return wrong_type(v, expected);
  // A sign is refused outright, "-0" included: the value must be written as 0 to 4294967295.
  const std::string_view digits = v.text;
  // Parsing into 64 bits lets the limit be tested after the fact: 4294967295 passes, 4294967296
  // parses but exceeds the limit, and a number too long even for 64 bits comes back as an error
  // code. The pointer check demands that every character was used.
  uint64_t n = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  const bool fits = ec == std::errc() && ptr == digits.data() + digits.size() && n <= 0xFFFF'FFFFu;
  if (!fits) return failure(fmt::format("integer out of range, expected {}", expected), v.at);
  return static_cast<uint32_t>(n);
}

Result<double> read_f64(const JsonValue& v) {
  if (!v.is_number()) return wrong_type(v, "a number");
  return v.number;
}

Result<bool> read_bool(const JsonValue& v) {
  if (v.kind != Kind::boolean) return wrong_type(v, "a boolean");
  return v.boolean;
}

Result<std::string> read_text(const JsonValue& v) {
  if (v.kind != Kind::text) return wrong_type(v, "a text");
  return v.text;
}

// An id becomes a file and a folder name when its meeting is placed, so it must be one plain
// name that cannot lead out of the day folder.
Result<std::string> read_meeting_id(const JsonValue& v) {
  auto id = read_text(v);
  if (!id) return id;
  const std::string& s = *id;
  // The length 3 is given because the set itself contains a zero byte, at which a plain literal
  // would end. An id such as "a/b" is refused, and so are "." and "..", which name folders.
  if (s.empty() || s == "." || s == ".." || s.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return failure("invalid meeting id: not a plain file name", v.at);
  return id;
}

Result<Verdict> read_verdict(const JsonValue& v) {
  if (v.kind != Kind::text) return wrong_type(v, "a verdict text");
  if (auto verdict = verdict_from_text(v.text)) return *verdict;
  return failure(
      fmt::format("unknown variant `{}`, expected one of `writing`, `speech`, `silent`, `unreadable`", v.text), v.at);
}

Result<Span> read_span(const JsonValue& v) {
  if (v.kind != Kind::array) return wrong_type(v, "a pair of two numbers");
  // The pair is positional, start then length, so a third number is an error and is not ignored.
  if (v.items.size() != 2)
    return failure(fmt::format("invalid length {}, expected a pair of two numbers", v.items.size()), v.at);
  Span s;
  auto start = read_f64(v.items[0]);
  if (!start) return std::move(start).take_error();
  auto length = read_f64(v.items[1]);
  if (!length) return std::move(length).take_error();
  s.started_at = *start;
  s.duration_sec = *length;
  return s;
}

// The value type a reader answers, from its Result.
template <class R>
struct answer_of;
// Only the Result form is defined, so a reader that answers anything else fails to compile.
template <class T>
struct answer_of<Result<T>> {
  using type = T;
};
template <class Read>
using answer_t = typename answer_of<std::invoke_result_t<Read, const JsonValue&>>::type;

// Wraps a reader so that null counts as a successful none. Any other value goes to the reader, and
// its failure is passed on unchanged.
template <class Read>
Result<std::optional<answer_t<Read>>> nullable_of(const JsonValue& v, Read read) {
  // The empty optional is spelled out because it is the answer itself, a success that holds no
  // value.
  if (v.kind == Kind::null) return std::optional<answer_t<Read>>();
  auto got = read(v);
  if (!got) return std::move(got).take_error();
  return std::optional<answer_t<Read>>(std::move(*got));
}

// Keeps the items' order and stops at the first bad one, so a caller never gets part of a list.
template <class Read>
Result<std::vector<answer_t<Read>>> list_of(const JsonValue& v, Read read) {
  if (v.kind != Kind::array) return wrong_type(v, "a list");
  std::vector<answer_t<Read>> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto got = read(item);
    if (!got) return std::move(got).take_error();
    out.push_back(std::move(*got));
  }
  return out;
}

// The target is changed only on success. Its type must be exactly the reader's, as both decide T:
// feeding a uint32_t field from read_f64 does not compile.
template <class T>
Status into(T& target, Result<T> got) {
  if (!got) return std::move(got).take_error();
  target = std::move(*got);
  return {};
}

// One record's keys in their order, with whether each is required.
struct Key {
  std::string_view name;
  bool required = false;
};

// Hands each known member to `take` with the index of its key; an unknown key is skipped with
// whatever value it holds; a known key twice fails; then the first missing required key fails.
template <size_t N, class Take>
Status read_record(const JsonValue& v, std::string_view what, const std::array<Key, N>& keys, Take take) {
  if (v.kind != Kind::object) return wrong_type(v, what);
  std::array<bool, N> seen{};
  for (const auto& m : v.members) {
    // The index found here is what `take` switches on: in a piece, "rate" is the fifth key and
    // arrives as 4. A count that reaches N means the key is unknown.
    size_t k = 0;
    while (k < N && keys[k].name != m.key) ++k;
    if (k == N) continue;
    // The test comes before `take`, so a doubled key fails without its second value overwriting
    // the first.
    if (seen[k]) return failure(fmt::format("duplicate field `{}`", m.key), m.at);
    seen[k] = true;
    VESK_TRY(take(k, m.value));
  }
  // Missing keys are looked for in the order of the key list and reported at the object's end,
  // since there is no member to point at.
  for (size_t k = 0; k < N; ++k)
    if (keys[k].required && !seen[k]) return failure(fmt::format("missing field `{}`", keys[k].name), v.end);
  return {};
}

Result<Facts> read_facts(const JsonValue& v) {
  // The case numbers below are positions in this list, so a key put in the middle shifts all later
  // cases, and one added at the end without its own case would fall into the default branch. No
  // key is required: an empty object reads as a Facts with its default values.
  static constexpr std::array<Key, 7> keys = {
      {{"startedAt"}, {"running"}, {"stoppedAt"}, {"endedBy"}, {"nextIndex"}, {"limitSec"}, {"faults"}}};
  Facts f;
  VESK_TRY(read_record(v, "the day's facts as an object", keys, [&](size_t k, const JsonValue& x) -> Status {
    switch (k) {
      case 0: return into(f.started_at, read_f64(x));
      case 1: return into(f.running, read_bool(x));
      case 2: return into(f.stopped_at, nullable_of(x, read_f64));
      case 3: return into(f.ended_by, nullable_of(x, read_text));
      case 4: return into(f.next_index, read_u32(x));
      case 5: return into(f.limit_sec, nullable_of(x, read_f64));
      default: return into(f.faults, list_of(x, read_text));
    }
  }));
  return f;
}

Result<Piece> read_piece(const JsonValue& v) {
  // Index, start, rate and verdict must be present. The other three may be missing, which leaves
  // the field's default, or null, which sets it to none.
  static constexpr std::array<Key, 7> keys = {{{"index", true},
                                               {"startedAt", true},
                                               {"endedAt"},
                                               {"durationSec"},
                                               {"rate", true},
                                               {"verdict", true},
                                               {"meeting"}}};
  Piece p;
  VESK_TRY(read_record(v, "a piece as an object", keys, [&](size_t k, const JsonValue& x) -> Status {
    switch (k) {
      case 0: return into(p.index, read_u32(x));
      case 1: return into(p.started_at, read_f64(x));
      case 2: return into(p.ended_at, nullable_of(x, read_f64));
      case 3: return into(p.duration_sec, nullable_of(x, read_f64));
      case 4: return into(p.rate, read_f64(x));
      case 5: return into(p.verdict, read_verdict(x));
      default: return into(p.meeting, nullable_of(x, read_text));
    }
  }));
  return p;
}

Result<Meeting> read_meeting(const JsonValue& v) {
  // A key that is not required may be missing, but that alone does not allow null: "closedBy":
  // null reads as none, while "placed": null fails as a wrong type.
  static constexpr std::array<Key, 9> keys = {{{"id", true},
                                               {"startedAt", true},
                                               {"pieces", true},
                                               {"placed"},
                                               {"durationSec"},
                                               {"wallSec"},
                                               {"closedBy"},
                                               {"closedAt"},
                                               {"spans"}}};
  Meeting m;
  VESK_TRY(read_record(v, "a meeting as an object", keys, [&](size_t k, const JsonValue& x) -> Status {
    switch (k) {
      case 0: return into(m.id, read_meeting_id(x));
      case 1: return into(m.started_at, read_f64(x));
      case 2: return into(m.pieces, list_of(x, read_u32));
      case 3: return into(m.placed, read_bool(x));
      case 4: return into(m.duration_sec, read_f64(x));
      case 5: return into(m.wall_sec, read_f64(x));
      case 6: return into(m.closed_by, nullable_of(x, read_text));
      case 7: return into(m.closed_at, nullable_of(x, read_f64));
      default:
        // nullable_of passes its reader one argument and list_of needs two, so the lambda supplies
        // read_span. Null gives no spans, [] an empty list and [[10.0,2.5]] one span.
        return into(m.spans, nullable_of(x, [](const JsonValue& list) { return list_of(list, read_span); }));
    }
  }));
  return m;
}

Result<Plan> read_plan(const JsonValue& v) {
  // The totals and counters are taken as written and not worked out again from the lists; when
  // missing they keep the Plan's defaults.
  static constexpr std::array<Key, 9> keys = {{{"pieces", true},
                                               {"open"},
                                               {"closed", true},
                                               {"lastHeardAt"},
                                               {"keptSec"},
                                               {"silentSec"},
                                               {"keptPieces"},
                                               {"silentPieces"},
                                               {"meetingsClosed"}}};
  Plan p;
  VESK_TRY(read_record(v, "the plan as an object", keys, [&](size_t k, const JsonValue& x) -> Status {
    switch (k) {
      case 0: return into(p.pieces, list_of(x, read_piece));
      case 1: return into(p.open, nullable_of(x, read_meeting));
      case 2: return into(p.closed, list_of(x, read_meeting));
      case 3: return into(p.last_heard_at, nullable_of(x, read_f64));
      case 4: return into(p.kept_sec, read_f64(x));
      case 5: return into(p.silent_sec, read_f64(x));
      case 6: return into(p.kept_pieces, read_u32(x));
      case 7: return into(p.silent_pieces, read_u32(x));
      default: return into(p.meetings_closed, read_u32(x));
    }
  }));
  return p;
}

}  // namespace

// Syntax comes first, shape second: the text must parse as a whole before any record is read. The
// answer is a complete journal or one error, never a half-filled one.
Result<Journal> read_journal(std::string_view bytes) {
  auto tree = parse_strict_json(bytes);
  if (!tree) return std::move(tree).take_error();
  static constexpr std::array<Key, 2> keys = {{{"day", true}, {"plan", true}}};
  Journal j;
  VESK_TRY(read_record(*tree, "the journal as an object", keys, [&](size_t k, const JsonValue& x) -> Status {
    // Two keys are listed, so an index other than 0 can only be the plan.
    return k == 0 ? into(j.day, read_facts(x)) : into(j.plan, read_plan(x));
  }));
  return j;
}

}  // namespace vesk::capture
