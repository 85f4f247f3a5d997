// Any bytes as a video: the extraction answers one of its known refusals, or an M4A that it
// takes again to the very same bytes. What it writes goes to memory, kept up to a fixed bound.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/shapes.h"
#include "transfer/sound_track.h"

namespace {
using vesk::fuzz::between;
using vesk::fuzz::require;
using namespace vesk::transfer;

// 16 MiB, the most output one run keeps in memory; an input whose output passes it is given up
// without a verdict.
constexpr uint64_t kKeptOutput = 16u << 20;

// The fixed texts must match to the letter, so a new or reworded refusal in the extraction has to
// be added here or the target aborts on it.
bool is_known_detail(std::string_view d) {
  for (std::string_view fixed :
       {"failed to fill whole buffer", "the index is larger than any recording's", "a fragmented file",
        "no index (`moov`) in the file", "a table ends early", "no movie header", "no media info",
        "no sample table", "no sample description", "no media header", "a sound track with no description",
        "a sound track with more than one description", "a sound track with too many channels",
        "an AAC track that does not say how to decode it", "no sample sizes", "no chunk map", "no chunk offsets",
        "sound counted in bytes rather than packets", "a sample table shorter than its count",
        "a chunk table shorter than its count", "a chunk map shorter than its count", "a chunk map out of order",
        "a chunk map that does not start at the first chunk", "more chunks than samples",
        "a chunk that lies outside the file", "samples no chunk holds", "a sound track with no clock",
        "the chunks add up to more than a file can hold"})
    if (d == fixed) return true;
  std::string_view inner;
  if (between(d, "a sound description of version ", "", inner)) return vesk::fuzz::all_digits(inner);
  // The name between the backquotes is not looked at; only the words around it are.
  return between(d, "the `", "` box runs past the end of the file", inner) ||
         between(d, "the `", "` box claims more than it holds", inner);
}

// A video without sound carries no detail, while an unreadable one must carry a known one. Any
// other kind of error fails the run, because planning has no other refusals to give.
void check_refusal(const SoundTrackError& e) {
  if (e.kind == SoundTrackError::Kind::NoSound) return require(e.detail.empty(), "nosound", e.detail);
  require(e.kind == SoundTrackError::Kind::Unreadable && is_known_detail(e.detail), "refusal", e.text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MemorySource source(bytes);
  auto plan = plan_sound_track(source);
  if (!plan) {
    check_refusal(plan.failure());
    return 0;
  }
  MemorySink sink(kKeptOutput);
  auto failure = copy_sound_track(*plan, source, sink);
  if (sink.overflowed()) return 0;  // chunks may overlap, so a small file can claim a large output
  // Planning accepted the file, so copying from the same bytes in memory has no reason left to
  // fail.
  require(!failure, "copy", failure ? failure_class(*failure) : "");

  const std::string& m4a = sink.bytes();
  // The planned head must stand at the very start of the output, unchanged; the sound follows it.
  require(m4a.size() >= plan->head.size() && m4a.compare(0, plan->head.size(), plan->head) == 0, "head", "");
  MemorySource written(m4a);
  auto again = plan_sound_track(written);
  // This has to hold before the next line reads the second plan: require aborts, so a refusal
  // never reaches the dereference.
  require(again.ok(), "written M4A read again", again ? "" : again.failure().text());
  require(again->head == plan->head && again->durationSec == plan->durationSec, "written M4A laid out again", "");
  // The second pass must give the same bytes, so extracting from an extracted file changes
  // nothing.
  MemorySink copy;
  require(!copy_sound_track(*again, written, copy) && copy.bytes() == m4a, "written M4A copied again", "");
  return 0;
}
