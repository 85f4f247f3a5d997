// The mixer-track object of one capture: both halves hand it 48 kHz packets stamped with a
// clock time; it places them on one timeline, fills what nobody delivered with silence and
// encodes the timeline as 20 ms stereo Opus packets (left the microphone, right the meeting's
// sound) into the track file, or into numbered pieces of 300 s for all-day listening.
//
// Every operation runs with the mixer mutex held by its caller.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture/lanes.h"
#include "capture/track.h"
#include "common/clock.h"
#include "common/result.h"

struct OpusEncoder;

namespace vesk::capture {

struct Placement {
  uint64_t offset = 0;  // samples this half has been moved forward in total
  uint64_t late_run = 0;
  uint64_t late_total = 0;
  uint64_t gap_to_other = 0;
  uint64_t moves = 0;
  std::optional<uint64_t> moved_gap;  // set at a move, consumed by the next placement
};

struct ClosedPiece {
  std::filesystem::path path;
  double duration_sec = 0;
  double closed_at = 0;  // Unix seconds, to the millisecond: later starts and spans follow from it
  uint32_t index = 0;
};

struct PieceCut {
  std::filesystem::path folder;
  uint32_t index = 0;
  uint64_t piece_start = 0;
  uint64_t next_cut = 0;
  std::vector<ClosedPiece> closed_pieces;
  std::vector<std::string> notes;  // at most kMaxNotes
};

struct GapAt {
  double at_sec = 0;
  double length_sec = 0;
};

// What finishing a track reports; each field feeds the recording summary key it is named for.
struct TrackSummary {
  std::string path;
  std::vector<GapAt> gaps_at;
  std::string mic_lost, sys_lost;
  std::string sys_path;
  uint64_t bytes = 0;
  double file_duration_sec = 0;
  double lost_sec = 0;
  double longest_gap_sec = 0;
  double mic_sec = 0, sys_sec = 0;
  uint64_t mic_buffers = 0, sys_buffers = 0;
  double mic_late_sec = 0, sys_late_sec = 0;
  uint32_t gaps = 0;
  double mic_mean_db = 0, mic_peak_db = 0, sys_mean_db = 0, sys_peak_db = 0;
  uint64_t reanchors = 0;
  uint32_t mic_rate = 0;
  uint32_t positions_counted = 0;
  uint32_t clocks_refused = 0;
  int32_t mic_sound_sec = 0, sys_sound_sec = 0;
};

inline constexpr uint64_t kPieceSamples = 14'400'000;  // 300 s
inline constexpr size_t kMaxNotes = 50;
inline constexpr size_t kMaxGapsAt = 12;

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const;
};

// libopus at 48 kHz, stereo, for speech, at 48 kbit/s; everything else at its defaults. A
// failure is "{libopus call}: {libopus's description}".
Result<std::unique_ptr<OpusEncoder, EncoderDeleter>> new_meeting_encoder();

struct MixerTrack {
  // Halves: 0 the microphone, 1 the meeting's sound.
  void push_half(int half, double time_sec, std::span<const float> samples);
  Status mix_and_encode(bool final);
  Result<TrackSummary> finish_meeting_track();

  // At stop: the larger lane end, fixed by the first call.
  void mark_track_end();
  // Pause and resume, in seconds since the capture opened: pushes are ignored while held,
  // and the pause's length leaves the timeline so that it leaves no hole.
  void hold_for_pause(double since_open_sec);
  void release_pause(double since_open_sec);
  // A stall has ended: it began at `from_sec` recorded seconds and lasted `length_sec`.
  void note_gap(double from_sec, double length_sec);

  std::array<HalfLane, 2> halves;
  std::optional<double> anchor;
  double base_sec = 0;
  std::array<double, 2> adjust_sec{};
  uint64_t segment_start = 0;
  uint64_t written = 0;
  uint64_t encoded = 0;
  std::array<Placement, 2> placement;
  std::optional<double> pause_hold;
  std::optional<uint64_t> end_mark;
  uint64_t rebuilds = 0, rebuilds_placed = 0;
  bool reset_pending = false;
  bool closed = false;
  // 48 kHz samples each half has delivered, whatever became of them; nothing resets them.
  std::array<uint64_t, 2> delivered{};
  uint64_t glues = 0;
  float peak_all = 0, peak_mic = 0;
  uint32_t mic_rate = 0;
  uint32_t positions_counted = 0, clocks_refused = 0;
  std::vector<GapAt> gaps_at;  // at most kMaxGapsAt
  uint32_t gap_count = 0;
  uint64_t longest_gap = 0;
  std::string source_modes;
  std::vector<std::string> zero_devices;
  std::optional<TrackWriter> writer;
  std::filesystem::path path;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder;
  std::optional<PieceCut> piece;
  Clock* clock = &system_clock();
  // Audio that failed writes lost (it is encoded, but never reached the file), in samples,
  // and the stretch of it still growing: a full disk drops every packet until space returns.
  struct WriteLoss {
    uint64_t from = 0, to = 0;  // in `encoded` samples
    std::string error;          // the first failure's text
  };
  uint64_t write_lost = 0;
  std::optional<WriteLoss> write_loss;

 private:
  void cut_piece();
  void lose_packets(uint64_t packets, const std::string& error);
  void end_write_loss();
  void add_note(std::string note);
  double unix_seconds() const;
  std::vector<float> frame_ = std::vector<float>(2 * kPacketSamples);
  std::array<uint8_t, 4000> packet_{};
};

// A meeting track at `path` (which must not exist yet) and its encoder.
Result<std::unique_ptr<MixerTrack>> new_meeting_track(const std::filesystem::path& path);
// All-day: pieces "{n}.ogg" in `folder` (made with its parents), from `first_piece` on.
Result<std::unique_ptr<MixerTrack>> new_piece_track(const std::filesystem::path& folder, uint32_t first_piece,
                                                    Clock& clock = system_clock());

}  // namespace vesk::capture
