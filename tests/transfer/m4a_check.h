// What every M4A the extraction writes must show, for the tests that build sources by hand and
// for those that take them from ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/sound_track.h"

namespace vesk::m4a_check {
using namespace vesk::transfer;

inline const std::string kFtyp("\x00\x00\x00\x1C" "ftypM4A \x00\x00\x00\x00M4A mp42isom", 28);

struct Output {
  std::string source;
  std::string bytes;
  SoundTrackPlan plan;
};

inline SoundResult<Output> extract(std::string source) {
  MemorySource in(source);
  auto plan = plan_sound_track(in);
  if (!plan) return std::move(plan).take_error();
  MemorySink sink;
  auto failure = copy_sound_track(*plan, in, sink);
  if (failure) return SoundTrackError::failed(failure_class(*failure));
  return Output{std::move(source), sink.bytes(), std::move(plan).value()};
}

inline std::vector<BoxRef> children(std::string_view range) {
  auto boxes = list_boxes(range);
  EXPECT_TRUE(boxes) << boxes.error();
  return boxes ? std::move(boxes).value() : std::vector<BoxRef>{};
}

inline std::vector<std::string> types(const std::vector<BoxRef>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.emplace_back(b.type);
  return out;
}

// The box at the end of a path of first boxes of each type, from the output's top level.
inline std::string_view find(std::string_view bytes, std::initializer_list<std::string_view> path) {
  std::string_view range = bytes;
  BoxRef found{};
  for (std::string_view type : path) {
    const auto boxes = children(range);
    const BoxRef* b = first_box(boxes, type);
    if (!b) {
      ADD_FAILURE() << "no " << type;
      return {};
    }
    found = *b;
    range = b->payload;
  }
  return found.whole;
}

inline std::string_view payload_of(std::string_view whole) { return whole.substr(8); }

inline std::string_view stbl_of(const Output& out) { return find(out.bytes, {"moov", "trak", "mdia", "minf", "stbl"}); }
inline std::string_view entry_of(const Output& out) {
  return payload_of(find(payload_of(find(stbl_of(out).substr(8), {"stsd"})).substr(8), {"mp4a"}));
}

// What every accepted file must show.
inline void check_output(const Output& out) {
  ASSERT_GE(out.bytes.size(), 28u);
  EXPECT_EQ(out.bytes.substr(0, 28), kFtyp);
  const auto top = children(out.bytes);
  ASSERT_EQ(types(top), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
  const auto moov = children(top[1].payload);
  ASSERT_EQ(types(moov), (std::vector<std::string>{"mvhd", "trak"}));

  // One offset box; the first chunk right after the `mdat` header, each chunk its source's bytes.
  const auto stbl = children(payload_of(stbl_of(out)));
  const BoxRef* stco = first_box(stbl, "stco");
  const BoxRef* co64 = first_box(stbl, "co64");
  ASSERT_TRUE((stco != nullptr) != (co64 != nullptr));
  const BoxRef& offsets = stco ? *stco : *co64;
  ASSERT_EQ(*be32_at(offsets.payload, 4), out.plan.spans.size());
  const uint64_t header = top[2].whole.size() - top[2].payload.size();
  uint64_t expected = 28 + top[1].whole.size() + header;
  for (size_t k = 0; k < out.plan.spans.size(); ++k) {
    const uint64_t at = stco ? *be32_at(offsets.payload, 8 + 4 * k) : *be64_at(offsets.payload, 8 + 8 * k);
    EXPECT_EQ(at, expected) << "chunk " << k;
    const ChunkSpan& span = out.plan.spans[k];
    EXPECT_EQ(out.bytes.substr(at, span.length), out.source.substr(span.offset, span.length)) << "chunk " << k;
    expected = at + span.length;
  }
  EXPECT_EQ(expected, out.bytes.size());

  // The output is an M4A the extraction takes again, to the same chunks and duration.
  auto again = extract(out.bytes);
  ASSERT_TRUE(again) << again.failure().text();
  EXPECT_EQ(again->bytes, out.bytes);
  EXPECT_EQ(again->plan.durationSec, out.plan.durationSec);
}

// With VESK_SOUND_TRACK_SEEDS naming a folder, the sources the tests feed are kept there as
// seeds of the fuzz target's corpus (tests/fuzz/corpus/sound_track).
inline void keep_seed(const std::string& name, std::string_view bytes) {
  const char* folder = std::getenv("VESK_SOUND_TRACK_SEEDS");
  if (!folder || !*folder) return;
  std::ofstream out(std::filesystem::path(folder) / name, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vesk::m4a_check
