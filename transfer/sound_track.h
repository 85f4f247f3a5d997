// Writing the sound track of a video (an MP4 or QuickTime file) out as an M4A file: the first
// sound track with an AAC description is copied byte for byte, with the source's sample tables,
// a clean sample description, new chunk offsets, and its index ahead of the audio.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "transfer/byte_io.h"
#include "transfer/mp4_boxes.h"

namespace vesk::transfer {

inline constexpr uint64_t kLargestIndex = 268435456;        // bytes of `moov` payload
inline constexpr uint64_t kWideOffsetsAbove = 0x7FFFFFFF;    // bytes of audio
inline constexpr uint64_t kShortMediaHeaderLimit = 0xFFFFFFFF;
inline constexpr size_t kCopyBlock = 65536;                  // bytes of a chunk copied at once

struct SoundTrackError {
  enum class Kind { NoSound, Unreadable, Failed };
  Kind kind;
  std::string detail;  // empty for NoSound

  static SoundTrackError no_sound() { return {Kind::NoSound, {}}; }
  static SoundTrackError unreadable(std::string detail) { return {Kind::Unreadable, std::move(detail)}; }
  static SoundTrackError failed(std::string detail) { return {Kind::Failed, std::move(detail)}; }

  // "nosound", "unreadable: {detail}" or "failed: {detail}".
  std::string text() const;
};

template <class T>
using SoundResult = Result<T, SoundTrackError>;

struct SoundTrack {
  uint64_t size = 0;         // of the finished M4A file, in bytes
  double durationSec = 0;    // of the track, edit lists not applied
};

// One chunk of the chosen track: where it lies in the source and how many bytes its samples fill.
struct ChunkSpan {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The extraction before any byte is written: the output's head (`ftyp`, `moov` and the `mdat`
// header) and the source chunks that follow it, in order.
struct SoundTrackPlan {
  std::string head;
  std::vector<ChunkSpan> spans;
  double durationSec = 0;
};

// The new `stsd` box for an `stsd` payload; none when the track's entry is not `mp4a`.
SoundResult<std::optional<std::string>> rebuild_sample_description(std::string_view stsd_payload);

// The chunks of a track from its `stbl` children; NoSound when it holds no samples.
SoundResult<std::vector<ChunkSpan>> read_chunk_spans(const std::vector<BoxRef>& stbl, uint64_t source_size);

// The track's duration in seconds from its `mdia` children.
SoundResult<double> read_media_duration(const std::vector<BoxRef>& mdia);

// `ftyp`, the `moov` (the source's `mvhd` and the chosen track rebuilt around `stsd` and the
// new chunk offsets) and the `mdat` header, for the spans laid out one after another.
SoundResult<std::string> lay_out_head(std::string_view mvhd, std::string_view trak_payload, std::string_view stsd,
                                      const std::vector<ChunkSpan>& spans);

// Reads the source's index and lays out the output.
SoundResult<SoundTrackPlan> plan_sound_track(MediaSource& source);

// Writes the head and copies each span of the source after it, in blocks of kCopyBlock bytes.
std::optional<IoFailure> copy_sound_track(const SoundTrackPlan& plan, MediaSource& source, ByteSink& sink);

// The temporary name of a destination while it is written: its extension replaced by "part".
std::filesystem::path part_path(const std::filesystem::path& destination);

// Writes the sound track of `source` to `destination` through its ".part" file. Blocking.
SoundResult<SoundTrack> extract_sound_track(MediaSource& source, const std::filesystem::path& destination);
SoundResult<SoundTrack> extract_sound_track(const std::filesystem::path& source,
                                            const std::filesystem::path& destination);

}  // namespace vesk::transfer
