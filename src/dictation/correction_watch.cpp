/*
 * Follows one pasted text in the focused field and reports what the user made of it.
 * watch_correction takes a first reading as the baseline, finds the paste in it, and then compares
 * later readings with that same baseline until focus, delivery count, field or limit ends the
 * loop. read_focused_text supplies each reading through the caret's text pattern, and
 * learn_result_json shapes the result for the pages. The calls block, so they belong on a thread
 * that may sleep.
 */
#include "src/dictation/correction_watch.h"

#include <utility>

#include "common/unicode.h"
#include "src/dictation/uia.h"

namespace vesk::dictation {
namespace {

using namespace std::chrono_literals;

// The sleeps use these values while answer_ms is summed from the millisecond constants below, so
// each pair has to change together.
constexpr Nanos kFirstPause = 1500ms;
constexpr Nanos kRereadPause = 3000ms;
constexpr uint64_t kFirstPauseMs = 1500;
constexpr uint64_t kRereadPauseMs = 3000;
constexpr uint32_t kMostVerdicts = 15;
constexpr size_t kMostFieldChars = 20000;

const char* outcome_text(CorrectionVerdict::Kind kind) {
  switch (kind) {
    case CorrectionVerdict::Kind::learned:
      return "learned";
    case CorrectionVerdict::Kind::not_a_word:
      return "not-a-word";
    case CorrectionVerdict::Kind::rewritten:
      return "rewritten";
    // The watch stops before storing a lost verdict, so what arrives here is a real "unchanged" or
    // the default of a watch without any verdict.
    case CorrectionVerdict::Kind::unchanged:
    case CorrectionVerdict::Kind::lost:
      break;
  }
  return "unchanged";
}

bool is_newest(uint64_t generation) { return delivery_generation.load(std::memory_order_seq_cst) == generation; }

}  // namespace

ordered_json learn_result_json(const LearnResult& r) {
  ordered_json out = ordered_json::object();
  out["id"] = r.id;
  out["outcome"] = r.outcome;
  out["pairs"] = ordered_json::array();
  for (const LearnedPair& p : r.pairs) {
    ordered_json pair = ordered_json::object();
    pair["heard"] = p.heard;
    pair["written"] = p.written;
    out["pairs"].push_back(std::move(pair));
  }
  out["reads"] = r.reads;
  out["answerMs"] = r.answer_ms;
  return out;
}

std::optional<FieldText> read_focused_text(const platform::DesktopPorts& ports, Clock& clock) {
  std::optional<CaretRange> caret = caret_range(ports, clock);
  if (!caret) return std::nullopt;
  // Declared after the caret, so these ranges go back before its pattern and its COM entry.
  auto before = caret->pattern->document_range();
  if (!before || !*before) return std::nullopt;
  // Pulling the range's end back to the caret's start leaves the text from the field's beginning
  // to the caret, whose length in UTF-16 units is the caret's offset. With a selection, its start
  // is what counts.
  if (!(*before)->move_endpoint_by_range(platform::TextEndpoint::end, *caret->range, platform::TextEndpoint::start))
    return std::nullopt;
  auto before_units = (*before)->text(-1);
  if (!before_units) return std::nullopt;
  // A fresh range is needed because the first one has been cut at the caret.
  auto whole = caret->pattern->document_range();
  if (!whole || !*whole) return std::nullopt;
  auto whole_units = (*whole)->text(-1);
  if (!whole_units) return std::nullopt;
  return FieldText{utf8_from_utf16(*whole_units), before_units->size()};
}

LearnResult watch_correction(const platform::DesktopPorts& ports, Clock& clock, const std::string& id,
                             const std::string& pasted, uint64_t generation, const FocusTarget& target) {
  LearnResult result{id, "", {}, 0, kFirstPauseMs};
  // Ends before the first comparison report no reads, no pairs and the first pause alone as
  // answer_ms.
  const auto early = [&](const char* outcome) {
    result.outcome = outcome;
    return result;
  };

  clock.sleep_for(kFirstPause);
  if (!is_newest(generation)) return early("next");
  if (!focus_unchanged(ports, target)) return early("moved");
  std::optional<FieldText> first = read_focused_text(ports, clock);
  // Focus is checked on both sides of the reading, since it may move while the text is fetched and
  // the text could then be another field's.
  if (!first || !focus_unchanged(ports, target)) return early("unreadable");
  const std::u32string t0 = code_points(first->text);
  if (t0.size() > kMostFieldChars) return early("too-long");
  // A caret offset that cannot be converted comes through as nothing, and the paste is then
  // searched for in the whole field.
  const std::optional<Span> span = locate_paste(t0, code_points(pasted), caret_char_index(t0, first->caret_units));
  if (!span) return early("not-found");

  CorrectionVerdict verdict;
  uint32_t verdicts = 0;
  while (verdicts < kMostVerdicts) {
    clock.sleep_for(kRereadPause);
    if (!is_newest(generation) || !focus_unchanged(ports, target)) break;
    std::optional<FieldText> now = read_focused_text(ports, clock);
    if (!now || !focus_unchanged(ports, target)) break;
    // Counted before the length and lost checks, so `reads` can be one more than the number of
    // verdicts.
    ++result.reads;
    const std::u32string t1 = code_points(now->text);
    if (t1.size() > kMostFieldChars) break;
    // The comparison is with the first reading, not the previous one, so each verdict covers all
    // changes so far and can replace the last: a correction the user takes back ends as
    // "unchanged".
    CorrectionVerdict v = learn_from_correction(t0, span->start, span->end, t1);
    // The paste can no longer be found: what was concluded before stands.
    if (v.kind == CorrectionVerdict::Kind::lost) break;
    verdict = std::move(v);
    ++verdicts;
    // Advanced only with a stored verdict: after two of them it stands at 1500 + 2 * 3000 = 7500.
    result.answer_ms += kRereadPauseMs;
  }
  result.outcome = outcome_text(verdict.kind);
  result.pairs = std::move(verdict.pairs);
  return result;
}

}  // namespace vesk::dictation
