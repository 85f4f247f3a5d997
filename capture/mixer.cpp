/*
 * Turns two streams of timed mono samples into one stereo Opus stream. push_half converts a
 * packet's time to a sample position, places it in that half's lane and calls mix_and_encode,
 * which interleaves both lanes and passes packets to the writer. Lane positions, written and
 * encoded are all counted in 48 kHz samples, and audio before written is already encoded and
 * cannot change. finish_meeting_track drains the lanes, seals the file and builds the summary. A
 * track must come from one of the two factory functions, because writer and encoder are used
 * without a check.
 */
#include "capture/mixer.h"

#include <cstring>

#include <fmt/format.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "capture/folders.h"
#include "capture/path_text.h"
#include "common/diag.h"

namespace vesk::capture {
namespace {

// While recording the encoder stays this far behind the slower half …
constexpr uint64_t kBehindSlower = 48'000;
// … but never further behind the faster one: a stalled half is written as silence.
constexpr uint64_t kBehindFaster = 144'000;
// A half landing further than this past everything placed has come back; it is glued on.
constexpr double kComeBackLimit = 1'440'000;
// Late audio in a row after which a half is moved forward.
constexpr uint64_t kLateRunLimit = 96'000;
// A cut that could not open its next piece tries again this much later.
constexpr uint64_t kCutRetry = 48'000;
// Bounds the search for a free number, both for the first piece and at each cut.
constexpr uint32_t kPieceNameTries = 100;

// Stops at 0 where unsigned subtraction would wrap, as when the timeline is still shorter than the
// encoder's lag.
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

std::string opus_failure(const char* call, int code) { return fmt::format("{}: {}", call, opus_strerror(code)); }

std::unique_ptr<MixerTrack> track_with(TrackWriter writer, std::filesystem::path path,
                                       std::unique_ptr<OpusEncoder, EncoderDeleter> encoder) {
  auto track = std::make_unique<MixerTrack>();
  track->writer.emplace(std::move(writer));
  track->path = std::move(path);
  track->encoder = std::move(encoder);
  return track;
}

// Tells a name collision from a real creation failure. Links are not followed, so one with a
// missing target still counts as taken.
bool name_taken(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

void EncoderDeleter::operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }

Result<std::unique_ptr<OpusEncoder, EncoderDeleter>> new_meeting_encoder() {
  int err = OPUS_OK;
  std::unique_ptr<OpusEncoder, EncoderDeleter> enc(opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err));
  if (err != OPUS_OK || !enc) return fail(opus_failure("opus_encoder_create", err));
  if (int r = opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(48000)); r != OPUS_OK)
    return fail(opus_failure("opus_encoder_ctl", r));
  return enc;
}

Result<std::unique_ptr<MixerTrack>> new_meeting_track(const std::filesystem::path& path) {
  auto writer = create_track_file(path);
  if (!writer) return std::move(writer).take_error();
  auto encoder = new_meeting_encoder();
  if (!encoder) return std::move(encoder).take_error();
  return track_with(std::move(*writer), path, std::move(*encoder));
}

// Takes the first free number; a failure other than a taken name returns at once. With first_piece
// 5 and pieces 5 and 6 on the disk, piece 7 is opened and two notes are kept.
Result<std::unique_ptr<MixerTrack>> new_piece_track(const std::filesystem::path& folder, uint32_t first_piece,
                                                    Clock& clock) {
  VESK_TRY(make_private_folders(folder));

  std::vector<std::string> notes;
  std::optional<TrackWriter> writer;
  uint32_t n = first_piece;
  for (uint32_t tries = 0; tries < kPieceNameTries && !writer; ++tries, ++n) {
    auto made = create_piece_file(folder, n);
    if (made) {
      writer.emplace(std::move(*made));
      break;
    }
    if (!name_taken(piece_path(folder, n))) return std::move(made).take_error();
    if (notes.size() < kMaxNotes)
      notes.push_back(fmt::format("piece {} was already on the disk — skipped ({})", n, made.error()));
  }
  if (!writer) return fail("no free piece name in a hundred tries");

  auto encoder = new_meeting_encoder();
  if (!encoder) return std::move(encoder).take_error();
  auto track = track_with(std::move(*writer), piece_path(folder, n), std::move(*encoder));
  track->clock = &clock;
  track->piece = PieceCut{folder, n, 0, kPieceSamples, {}, std::move(notes)};
  return track;
}

void MixerTrack::push_half(int h, double t, std::span<const float> samples) {
  const uint64_t n = samples.size();
  // These packets are turned away before delivered is raised, so they leave no trace in the
  // counters.
  if (n == 0 || closed || pause_hold) return;
  delivered[size_t(h)] += n;
  HalfLane& lane = halves[size_t(h)];
  Placement& place = placement[size_t(h)];
  const uint64_t other_end = halves[size_t(1 - h)].end;

  if (reset_pending) {
    // After a rebuild the timeline starts a new segment at the end of everything placed.
    reset_pending = false;
    rebuilds_placed = rebuilds;
    adjust_sec = {0, 0};
    const uint64_t m = std::max(halves[0].end, halves[1].end);
    segment_start = m;
    anchor = t;
    // Makes the new anchor land exactly at m: with m = 96000, base_sec is -2, so a packet at the
    // anchor gets x = 2 s, which is sample 96000.
    base_sec = -double(m) / kSampleRate;
    // Positions start afresh, while late_total and moves stay because the summary reports them for
    // the whole track.
    for (auto& p : placement) p.offset = p.late_run = p.gap_to_other = 0;
  } else if (!anchor) {
    anchor = t;
  }

  // Recorded seconds on the timeline, with pauses (base_sec) and earlier glues (adjust_sec) taken
  // out. The half's own offset is added later, in samples.
  double x = t - *anchor - base_sec - adjust_sec[size_t(h)];
  double g = kSampleRate * x;
  const uint64_t m = std::max(halves[0].end, halves[1].end);
  const uint64_t off = place.offset;
  // With m = 480000, no offset and x = 50 s, g is 2400000, past the limit of 1920000. Then d is 10
  // s, adjust_sec grows by 40 s and the packet lands at sample 480000, directly after the existing
  // audio; later packets follow it.
  if (double(off) + g > double(m) + kComeBackLimit) {
    const double d = double(saturating_sub(m, off)) / kSampleRate;
    const double came_back = x - d;
    diag(fmt::format("a half came back {:.0f}s past the audio written; gluing it on rather than writing that as silence",
                     came_back));
    adjust_sec[size_t(h)] += came_back;
    ++glues;
    g = kSampleRate * d;
  } else if (x < 0) {
    return;
  }

  // Rounding keeps tiny clock errors from shifting a sample: 0.0199999 s gives 960, where
  // truncation would give 959.
  const double at = std::round(double(off) + g);
  uint64_t pos = at <= 0 ? 0 : uint64_t(at);

  // At least the packet's tail is still usable. With written = 10000, pos = 9600 and n = 960, 400
  // samples count as late and 560 can be heard. The distance to the other half is remembered in
  // case a move follows.
  if (pos + n > written) {
    place.late_total += saturating_sub(written, pos);
    place.late_run = 0;
    place.gap_to_other = saturating_sub(other_end, pos + n);
  } else if (place.late_run < kLateRunLimit) {
    // Wholly behind what is encoded: the lane drops it.
    place.late_total += n;
    place.late_run += n;
  } else {
    // Two seconds of late audio in a row: this half's clock has fallen behind for good.
    const uint64_t new_pos = std::max(saturating_sub(other_end, n), written);
    place.offset += new_pos - pos;
    place.moved_gap = place.gap_to_other;
    place.late_run = 0;
    ++place.moves;
    diag(fmt::format("a half was heard and placed {:.1f}s behind what was written; moved {:.1f}s forward",
                     double(written - pos) / kSampleRate, double(new_pos - pos) / kSampleRate));
    pos = new_pos;
  }

  // A packet that caused a move hands the gap over before its own placement; the exchange keeps
  // later packets from repeating it.
  if (place.moved_gap) lane.last_move = std::exchange(place.moved_gap, std::nullopt);

  // Keeps a packet stamped just before the new anchor out of the previous segment. With
  // segment_start = 96000, pos = 95800 and n = 960, the first 200 samples go and 760 remain.
  if (pos < segment_start) {
    const uint64_t cut = segment_start - pos;
    if (cut >= n) return;
    samples = samples.subspan(size_t(cut));
    pos = segment_start;
  }

  float loudest = 0;
  for (float s : samples) loudest = std::max(loudest, std::fabs(s));
  peak_all = std::max(peak_all, loudest);
  if (h == 0) peak_mic = std::max(peak_mic, loudest);
  lane.place(pos, samples);

  // A failure here is tried again with the next packet (encoding) or already cost its
  // packets (writing); either way the recording goes on.
  (void)mix_and_encode(false);
}

Status MixerTrack::mix_and_encode(bool final) {
  const uint64_t lo = std::min(halves[0].end, halves[1].end);
  const uint64_t hi = std::max(halves[0].end, halves[1].end);
  // The larger bound wins, so neither limit holds the other back. With lo = 200000 and hi = 300000
  // the bounds are 152000 and 156000, and encoding runs up to 156000 in whole packets.
  const uint64_t target =
      final ? hi : std::max(saturating_sub(lo, kBehindSlower), saturating_sub(hi, kBehindFaster));

  // Only the final run may start a packet it cannot fill: with hi = 1000, two packets are encoded
  // and written ends at 1920.
  while (written + kPacketSamples <= target || (final && written < target)) {
    // A stride of 2 interleaves the lanes, half 0 in the even slots and half 1 in the odd ones.
    halves[0].copy_out(written, kPacketSamples, frame_.data(), 2);
    halves[1].copy_out(written, kPacketSamples, frame_.data() + 1, 2);
    const int bytes = opus_encode_float(encoder.get(), frame_.data(), int(kPacketSamples), packet_.data(),
                                        opus_int32(packet_.size()));
    if (bytes < 0) return fail(opus_failure("opus_encode_float", bytes));
    // Both counters advance before the write, so a failed write loses audio without shifting what
    // follows. An encoder failure returns above, leaving the same stretch to be encoded again.
    written += kPacketSamples;
    encoded += kPacketSamples;
    const uint64_t granule = encoded - (piece ? piece->piece_start : 0);
    // A failed write costs the held packet and this one; a packet that was held and went
    // out ends the stretch of losses.
    const bool held = writer->holds_packet();
    Status wrote = writer->write_opus_packet(std::span<const uint8_t>(packet_.data(), size_t(bytes)), granule);
    if (!wrote) {
      lose_packets(held ? 2 : 1, wrote.error());
      return wrote;
    }
    if (held) end_write_loss();
    if (piece && encoded >= piece->next_cut) cut_piece();
  }
  for (auto& lane : halves) lane.drop_before(written);
  return {};
}

// Needs piece to be set. Notes past the limit are dropped.
void MixerTrack::add_note(std::string note) {
  if (piece->notes.size() < kMaxNotes) piece->notes.push_back(std::move(note));
}

double MixerTrack::unix_seconds() const {
  const int64_t ms = clock->wall_unix_ms();
  return ms < 0 ? 0.0 : double(ms) / 1000.0;
}

// Opens the next file before closing the current one, so that a failed creation leaves a working
// writer and the current piece just grows. A first failure at 14400000 encoded samples is retried
// at 14448000.
void MixerTrack::cut_piece() {
  PieceCut& cut = *piece;
  uint32_t n = cut.index + 1;
  for (uint32_t tries = 0; tries < kPieceNameTries; ++tries, ++n) {
    auto made = create_piece_file(cut.folder, n);
    if (!made) {
      if (name_taken(piece_path(cut.folder, n))) {
        add_note(fmt::format("piece {} was already on the disk — skipped ({})", n, made.error()));
        continue;
      }
      add_note(fmt::format("piece {} could not be created, piece {} grows: {}", n, cut.index, made.error()));
      cut.next_cut = encoded + kCutRetry;
      return;
    }
    const uint64_t length = encoded - cut.piece_start;
    const bool held = writer->holds_packet();
    if (Status sealed = writer->flush_track(length); !sealed)
      add_note(fmt::format("closing piece {}: {}", cut.index, sealed.error()));
    else if (held)
      end_write_loss();
    // Stored before path and index are overwritten, since the entry describes the piece just
    // closed.
    cut.closed_pieces.push_back({path, double(length) / kSampleRate, unix_seconds(), cut.index});
    writer.emplace(std::move(*made));
    path = piece_path(cut.folder, n);
    cut.index = n;
    // encoded runs on across pieces; this new base makes the next file's granules start again from
    // 0.
    cut.piece_start = encoded;
    cut.next_cut = encoded + kPieceSamples;
    return;
  }
  // All tried names were taken, so the current piece goes on and the search restarts from index +
  // 1 later.
  cut.next_cut = encoded + kCutRetry;
}

void MixerTrack::mark_track_end() {
  if (!end_mark) end_mark = std::max(halves[0].end, halves[1].end);
}

void MixerTrack::hold_for_pause(double since_open_sec) {
  if (!pause_hold) pause_hold = since_open_sec;
}

// Held at 10 s and released at 25 s, base_sec grows by 15, so audio continues at recorded second
// 10. Without a hold nothing changes.
void MixerTrack::release_pause(double since_open_sec) {
  const std::optional<double> held = std::exchange(pause_hold, std::nullopt);
  if (held && since_open_sec > *held) base_sec += since_open_sec - *held;
}

void MixerTrack::note_gap(double from_sec, double length_sec) {
  // Written as a negation so that NaN is turned away too.
  if (!(length_sec > 0)) return;
  longest_gap = std::max(longest_gap, uint64_t(std::llround(kSampleRate * length_sec)));
  ++gap_count;
  if (gaps_at.size() < kMaxGapsAt && std::isfinite(from_sec)) gaps_at.push_back({from_sec, length_sec});
}

// Counts back from encoded and joins a stretch that touches the last one. At encoded = 4800, two
// packets give 2880 to 4800; one more lost at 5760 extends that to 5760.
void MixerTrack::lose_packets(uint64_t packets, const std::string& error) {
  const uint64_t to = encoded;
  const uint64_t from = saturating_sub(to, packets * kPacketSamples);
  write_lost += to - from;
  if (write_loss && write_loss->to == from) {
    write_loss->to = to;
    return;
  }
  end_write_loss();
  write_loss = WriteLoss{from, to, error};
}

void MixerTrack::end_write_loss() {
  if (!write_loss) return;
  const WriteLoss loss = *std::exchange(write_loss, std::nullopt);
  const double at_sec = double(loss.from) / kSampleRate;
  const double length_sec = double(loss.to - loss.from) / kSampleRate;
  // Later packets keep their true granules, so the file jumps over this stretch: it goes
  // into the gaps and the lost time like a stall's silence does.
  note_gap(at_sec, length_sec);
  diag(fmt::format("{:.2f}s of the recording from {:.2f}s on could not be written and is lost ({} packets): {}",
                   length_sec, at_sec, (loss.to - loss.from) / kPacketSamples, loss.error));
}

// Seals the file and closes the track even if the last encoding failed, and only then returns an
// error, the encoding one first.
Result<TrackSummary> MixerTrack::finish_meeting_track() {
  pause_hold.reset();
  Status encoding = mix_and_encode(true);
  const uint64_t length = encoded - (piece ? piece->piece_start : 0);
  Status sealing = writer->flush_track(length);
  if (piece) {
    if (!sealing) add_note(fmt::format("closing piece {}: {}", piece->index, sealing.error()));
    piece->closed_pieces.push_back({path, double(length) / kSampleRate, unix_seconds(), piece->index});
  }

  // Keeps the last packet's padding out of the lanes: with a mark of 1000 and written at 1920,
  // they end at 1000.
  uint64_t track_end = written;
  if (end_mark && *end_mark < track_end) track_end = *end_mark;
  for (auto& lane : halves) lane.end_track_at(track_end);
  closed = true;
  if (!encoding) return std::move(encoding).take_error();
  if (!sealing) return std::move(sealing).take_error();
  // Must come before the summary is filled, because it can still add a gap.
  end_write_loss();

  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const HalfLane& mic = halves[0];
  const HalfLane& sys = halves[1];
  TrackSummary s;
  s.path = path_text(path);
  s.gaps_at = gaps_at;
  s.mic_lost = describe_half_gaps(mic);
  s.sys_lost = describe_half_gaps(sys);
  s.sys_path = source_modes;
  s.bytes = ec ? 0 : uint64_t(size);
  s.file_duration_sec = double(encoded) / kSampleRate;
  // The halves share one timeline, so the larger silence counts, not the sum: 2 s and 3 s filled
  // plus 1 s of failed writes give 4 s.
  s.lost_sec = double(std::max(mic.silence_filled, sys.silence_filled) + write_lost) / kSampleRate;
  s.longest_gap_sec = double(longest_gap) / kSampleRate;
  s.mic_sec = double(mic.end) / kSampleRate;
  s.sys_sec = double(sys.end) / kSampleRate;
  s.mic_buffers = mic.pushes;
  s.sys_buffers = sys.pushes;
  s.mic_late_sec = double(placement[0].late_total) / kSampleRate;
  s.sys_late_sec = double(placement[1].late_total) / kSampleRate;
  s.gaps = gap_count;
  s.mic_mean_db = mic.mean_db();
  s.mic_peak_db = mic.peak_db();
  s.sys_mean_db = sys.mean_db();
  s.sys_peak_db = sys.peak_db();
  s.reanchors = placement[0].moves + placement[1].moves;
  s.mic_rate = mic_rate;
  s.positions_counted = positions_counted;
  s.clocks_refused = clocks_refused;
  s.mic_sound_sec = mic.sound_windows;
  s.sys_sound_sec = sys.sound_windows;
  return s;
}

}  // namespace vesk::capture
