// The mixer: where packets land on the timeline, what the file then holds, and all-day cuts.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <opus/opusfile.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "capture/mixer.h"
#include "common/diag.h"
#include "tests/capture/tones.h"
#include "tests/capture/track_files.h"
#include "tests/file_modes.h"

namespace vesk::capture {
namespace {

using testing::goertzel;
using testing::read_bytes;
using testing::read_ogg;
using testing::TempFolder;

// The note of a piece whose name was taken, in the system's words.
std::string taken_note(int piece) {
  // The number is needed twice, once for the note and once inside the error text it quotes, hence
  // the indexed placeholders.
  return fmt::format("piece {0} was already on the disk — skipped (piece {0}: {1})", piece,
                     testing::said(testing::name_taken_code()));
}

constexpr double kStep = 0.01;  // packets of 10 ms
const std::vector<float> kPacket(480, 0.25f);

// Pushes 10 ms packets for seconds [from, to) of the recording, stamped with `from + shift`
// and on; both halves in turn when `half` is -1.
void feed(MixerTrack& t, int half, double from, double to, double shift = 0) {
  // Rounded, because a difference such as 1.1 - 1.0 divided by 0.01 is not exactly 10 in binary,
  // and cutting it off could lose a packet and make a hole no case asked for.
  const int steps = int(std::lround((to - from) / kStep));
  for (int i = 0; i < steps; ++i) {
    // Worked out from the index instead of added up, so rounding errors do not grow over a long
    // feed.
    const double at = from + i * kStep;
    // Half 0 is the microphone and half 1 the meeting sound; -1 passes both conditions, and the
    // microphone's packet goes first.
    if (half != 1) t.push_half(0, at + shift, kPacket);
    if (half != 0) t.push_half(1, at + shift, kPacket);
  }
}

// Uses EXPECT because GoogleTest's ASSERT macros return without a value and so do not fit a
// function that returns one.
std::unique_ptr<MixerTrack> meeting(const TempFolder& dir) {
  auto t = new_meeting_track(dir / "meeting.ogg");
  EXPECT_TRUE(t.ok()) << t.error();
  return std::move(*t);
}

// The expected summary, in seconds of the file. lost_sec is the time missing from the halves, and
// the two texts say where: at the start, in holes or at the end.
struct TimelineCase {
  const char* name;
  std::function<void(MixerTrack&)> script;
  double file_sec, mic_sec, sys_sec, lost_sec;
  std::string mic_lost, sys_lost;
};
void PrintTo(const TimelineCase& c, std::ostream* out) { *out << c.name; }

class Timeline : public ::testing::TestWithParam<TimelineCase> {};

// The script pushes packets, finishing the track drains and closes it, and the summary is then
// held against the file itself, so a duration that was reported but not written would show.
TEST_P(Timeline, PlacesEveryHalfAndFillsOnlyRealHoles) {
  const auto& c = GetParam();
  TempFolder dir;
  auto track = meeting(dir);
  c.script(*track);
  auto summary = track->finish_meeting_track();
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_DOUBLE_EQ(summary->file_duration_sec, c.file_sec);
  EXPECT_DOUBLE_EQ(summary->mic_sec, c.mic_sec);
  EXPECT_DOUBLE_EQ(summary->sys_sec, c.sys_sec);
  EXPECT_DOUBLE_EQ(summary->lost_sec, c.lost_sec);
  EXPECT_EQ(summary->mic_lost, c.mic_lost);
  EXPECT_EQ(summary->sys_lost, c.sys_lost);
  // The file says as much as the summary.
  auto stream = read_ogg(read_bytes(dir / "meeting.ogg"));
  ASSERT_FALSE(stream.pages.empty());
  // A granule position counts samples at 48 kHz, so a file of 5.5 s must end at 264000.
  EXPECT_EQ(stream.pages.back().granule, std::llround(c.file_sec * 48000));
  EXPECT_EQ(summary->bytes, std::filesystem::file_size(dir / "meeting.ogg"));
}

INSTANTIATE_TEST_SUITE_P(
    MixerTrack, Timeline,
    ::testing::Values(
        TimelineCase{"both_steady", [](MixerTrack& t) { feed(t, -1, 0, 5); }, 5, 5, 5, 0, "", ""},
        TimelineCase{"microphone_only",
                     [](MixerTrack& t) {
                       // Five seconds are 240000 samples; less the 144000 of the wait, 96000 are
                       // ready, which is 100 whole packets of 960. The division and multiplication
                       // round down to whole packets, since a part packet cannot be encoded.
                       feed(t, 0, 0, 5);
                       // The encoder waits 3 s behind the only half.
                       EXPECT_EQ(t.written, (240000u - 144000u) / 960 * 960);
                     },
                     5, 5, 0, 0, "", ""},
        TimelineCase{"meeting_sound_a_second_late",
                     [](MixerTrack& t) {
                       // The microphone starts the timeline at 0, so the second before the other
                       // half's first packet counts as its late start. Its length is still 5 s, as
                       // it is measured up to its end.
                       feed(t, 0, 0, 1);
                       feed(t, -1, 1, 5);
                     },
                     5, 5, 5, 1, "", "start 1.00s"},
        TimelineCase{"two_holes_in_the_meeting_sound",
                     [](MixerTrack& t) {
                       // While one half is missing the microphone goes on, so the holes of 0.1 s
                       // and 0.3 s are real time passing in the recording and must be filled with
                       // silence.
                       feed(t, -1, 0, 1);
                       feed(t, 0, 1, 1.1);
                       feed(t, -1, 1.1, 2);
                       feed(t, 0, 2, 2.3);
                       feed(t, -1, 2.3, 4);
                     },
                     4, 4, 4, 0.4, "", "2 holes 0.40s, worst 300ms"},
        TimelineCase{"a_stalled_half_ends_in_silence",
                     [](MixerTrack& t) {
                       // The meeting sound stops at 2 s and the microphone runs to 6 s. The
                       // missing 4 s are filled and told as an end, not as a hole, since no packet
                       // comes after them.
                       feed(t, -1, 0, 2);
                       feed(t, 0, 2, 6);
                     },
                     6, 6, 6, 4, "", "end 4.00s"},
        TimelineCase{"a_ten_second_pause_leaves_no_hole",
                     [](MixerTrack& t) {
                       // The pause is taken out of the timeline: 2 s before and 2 s after it make
                       // a file of 4 s. The stamps jump from 2 to 12, and without the release at
                       // 12 that jump would look like ten seconds of lost sound.
                       feed(t, -1, 0, 2);
                       t.hold_for_pause(2.0);
                       feed(t, -1, 2, 12);  // dropped while paused
                       t.release_pause(12.0);
                       feed(t, -1, 12, 14);
                     },
                     4, 4, 4, 0, "", ""},
        TimelineCase{"a_rebuild_starts_at_the_largest_end",
                     [](MixerTrack& t) {
                       // When the rebuild comes the microphone has reached 3.5 s and the meeting
                       // sound 3 s. Both go on from the larger end, 168000 samples, so nothing
                       // already placed is written over, and the shorter half gets a hole of 0.5
                       // s.
                       feed(t, -1, 0, 3);
                       feed(t, 0, 3, 3.5);
                       // The flag and the count are set by hand to stand for a rebuild; the next
                       // packet pushed then places the new segment, which brings rebuilds_placed
                       // up to 1.
                       t.reset_pending = true;
                       ++t.rebuilds;
                       // The rebuilt halves' clocks start somewhere else entirely.
                       feed(t, -1, 100, 102);
                       EXPECT_EQ(t.segment_start, 168000u);
                       EXPECT_EQ(t.rebuilds_placed, 1u);
                     },
                     5.5, 5.5, 5.5, 0.5, "", "1 holes 0.50s, worst 500ms"},
        TimelineCase{"an_end_mark_cuts_the_trailing_silence",
                     [](MixerTrack& t) {
                       // The meeting sound is missing from 2 s on, but the mark is set at 3 s.
                       // Just the second before the mark counts as lost, and the half's length
                       // stops at 3 s although the file runs on to 4 s.
                       feed(t, -1, 0, 2);
                       feed(t, 0, 2, 3);
                       t.mark_track_end();
                       feed(t, 0, 3, 4);
                     },
                     4, 4, 3, 1, "", "end 1.00s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MixerTrack, TheSummaryReportsTheLanesAndTheNotedGaps) {
  TempFolder dir;
  auto track = meeting(dir);
  track->mic_rate = 44100;
  track->source_modes = "everyone,output";
  feed(*track, -1, 0, 2);
  feed(*track, 0, 2, 3);
  // Gap i is noted at 0.5 · i seconds and lasts 0.25 + 0.01 · i. The thirteenth is the longest
  // with 0.37 s, so the count and the longest must cover all of them, while the list of places is
  // held to kMaxGapsAt entries.
  for (int i = 0; i < 13; ++i) track->note_gap(0.5 * i, 0.25 + 0.01 * i);
  track->note_gap(9, 0);  // nothing lost: not a gap
  auto s = track->finish_meeting_track();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->path, (dir / "meeting.ogg").string());
  EXPECT_EQ(s->gaps, 13u);
  ASSERT_EQ(s->gaps_at.size(), kMaxGapsAt);
  EXPECT_DOUBLE_EQ(s->gaps_at[11].at_sec, 5.5);
  EXPECT_DOUBLE_EQ(s->longest_gap_sec, 0.37);
  EXPECT_EQ(s->sys_path, "everyone,output");
  // Three seconds of 10 ms packets are 300 pushes and two seconds are 200; the call that noted
  // gaps pushes nothing.
  EXPECT_EQ(s->mic_buffers, 300u);
  EXPECT_EQ(s->sys_buffers, 200u);
  EXPECT_EQ(s->mic_sound_sec, 3);
  EXPECT_EQ(s->sys_sound_sec, 2);
  // A constant signal has the same RMS and peak, so 0.25 gives -12.04 dB for the mean and the peak
  // alike.
  EXPECT_NEAR(s->mic_mean_db, 20 * std::log10(0.25), 1e-6);
  EXPECT_NEAR(s->sys_peak_db, 20 * std::log10(0.25), 1e-6);
  EXPECT_EQ(s->sys_lost, "end 1.00s");
  // This is the second the meeting sound misses at its end. The noted gaps come to 4.03 s and are
  // not added to it.
  EXPECT_DOUBLE_EQ(s->lost_sec, 1.0);
  EXPECT_EQ(s->mic_rate, 44100u);
  EXPECT_EQ(s->reanchors, 0u);
  EXPECT_DOUBLE_EQ(s->mic_late_sec, 0.0);
  EXPECT_TRUE(track->closed);
}

TEST(MixerTrack, AFailedWriteCostsItsPacketsAndTheRecordingGoesOn) {
  TempFolder dir;
  auto track = meeting(dir);
  // Holds the written bytes and the call count outside the sink, so both can still be read after
  // the writer has taken the sink over.
  auto sink = std::make_shared<testing::MemorySink::Shared>();
  sink->fail_call = 2;
  auto writer = write_opus_headers(BufferedFile(std::make_unique<testing::MemorySink>(sink)), kMeetingSerial);
  ASSERT_TRUE(writer.ok());
  // Replaces the track's own writer before any packet is pushed, so the whole stream, headers
  // included, is in memory and meeting.ogg gets none of this audio.
  track->writer.emplace(std::move(*writer));
  // Made before the feed, so that it catches what is said while the packets go in.
  DiagCapture said;
  feed(*track, -1, 0, 20);
  auto s = track->finish_meeting_track();
  ASSERT_TRUE(s.ok()) << s.error();
  // Writing has to be tried again after the refusal; a track that gave up would have stopped at
  // the second call.
  EXPECT_EQ(sink->calls > 2, true);
  // The first audio page was refused at packet 255, which cost it and packet 256; 257 went out.
  EXPECT_DOUBLE_EQ(s->lost_sec, 0.04);
  EXPECT_EQ(s->gaps, 1u);
  ASSERT_EQ(s->gaps_at.size(), 1u);
  // Packets last 20 ms and are counted from 1 here, so packet 255 begins at 254 · 0.02 = 5.08 s,
  // and two lost packets make 0.04 s.
  EXPECT_DOUBLE_EQ(s->gaps_at[0].at_sec, 5.08);
  EXPECT_DOUBLE_EQ(s->gaps_at[0].length_sec, 0.04);
  EXPECT_EQ(said.lines(), std::vector<std::string>{"[vesk] 0.04s of the recording from 5.08s on could not be "
                                                   "written and is lost (2 packets): No space left on device"});
  auto stream = read_ogg(sink->bytes);
  EXPECT_EQ(stream.bad_spans, 0);
  // Two header packets, plus the 1000 packets that 20 s make at 20 ms each, less the two that were
  // refused.
  EXPECT_EQ(stream.packets.size(), 2u + 1000u - 2u);
  EXPECT_EQ(stream.pages.back().granule, 960000);  // later packets keep their place in time
  EXPECT_DOUBLE_EQ(s->file_duration_sec, 20.0);
}

TEST(MixerTrack, AHalfThatComesBackFarAheadIsGluedOn) {
  TempFolder dir;
  auto track = meeting(dir);
  feed(*track, -1, 0, 10);
  DiagCapture said;
  track->push_half(0, 50.0, kPacket);  // 40 s past everything placed
  EXPECT_EQ(said.lines(), std::vector<std::string>{"[vesk] a half came back 40s past the audio written; gluing it on "
                                                   "rather than writing that as silence"});
  // The stamp says 50 s and the half ends at 10 s, so 40 s are taken off this stamp and those that
  // follow. The packet lands at 480000, right behind the last one, and neither a hole nor 40 s of
  // silence comes of it.
  EXPECT_NEAR(track->adjust_sec[0], 40.0, 1e-9);
  EXPECT_EQ(track->glues, 1u);
  EXPECT_EQ(track->halves[0].end, 480000u + 480u);
  // The shift keeps the stamps 40 s ahead, as a clock that had jumped would, and the end at 11 s
  // (528000 samples) shows that the same correction still applies without a second glue.
  feed(*track, 0, 10.01, 11, 40);  // and goes on from there
  EXPECT_EQ(track->halves[0].end, 528000u);
  EXPECT_EQ(track->halves[0].gaps.holes, 0u);
}

TEST(MixerTrack, AHalfHeardLateForTwoSecondsIsMovedForward) {
  TempFolder dir;
  auto track = meeting(dir);
  feed(*track, -1, 0, 10);
  DiagCapture said;
  // From 10 s on the meeting sound's stamps run 5 s behind the microphone's.
  for (int i = 0; i < 400; ++i) {
    const double at = 10 + i * kStep;
    track->push_half(0, at, kPacket);
    track->push_half(1, at - 5, kPacket);
  }
  EXPECT_EQ(said.lines(), std::vector<std::string>{
                              "[vesk] a half was heard and placed 2.0s behind what was written; moved 5.0s forward"});
  EXPECT_EQ(track->placement[1].moves, 1u);
  // After the move its packets end where the microphone's end.
  EXPECT_EQ(track->halves[1].end, track->halves[0].end);
  auto summary = track->finish_meeting_track();
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary->reanchors, 1u);
  EXPECT_DOUBLE_EQ(summary->sys_late_sec, 2.0);
}

TEST(MixerTrack, PacketsBeforeTheFirstAnchorOrAfterCloseAreIgnored) {
  TempFolder dir;
  auto track = meeting(dir);
  // An empty packet is not counted: the one push expected for this half is the packet after it,
  // which sets the anchor at 5 s.
  track->push_half(0, 5.0, {});
  track->push_half(0, 5.0, kPacket);
  track->push_half(1, 4.0, kPacket);  // before the anchor: dropped
  EXPECT_EQ(track->halves[1].pushes, 0u);
  // Set by hand, without finishing the track, to show that the flag alone keeps later packets out.
  track->closed = true;
  track->push_half(0, 5.01, kPacket);
  EXPECT_EQ(track->halves[0].pushes, 1u);
}

TEST(MixerTrack, TheFileCarriesTheMicrophoneLeftAndTheMeetingRight) {
  TempFolder dir;
  auto track = meeting(dir);
  // One pair of buffers is refilled for each packet; t runs on from packet to packet, so the sines
  // have no jump at the edges that would add other tones.
  std::vector<float> mic(480), sys(480);
  for (int p = 0; p < 300; ++p) {  // 3 s
    for (int i = 0; i < 480; ++i) {
      const double t = double(p * 480 + i) / 48000;
      mic[size_t(i)] = float(0.3 * std::sin(2 * std::numbers::pi * 1000 * t));
      sys[size_t(i)] = float(0.3 * std::sin(2 * std::numbers::pi * 440 * t));
    }
    track->push_half(0, p * kStep, mic);
    track->push_half(1, p * kStep, sys);
  }
  auto summary = track->finish_meeting_track();
  ASSERT_TRUE(summary.ok());

  int err = 0;
  OggOpusFile* of = op_open_file(path_text((dir / "meeting.ogg")).c_str(), &err);
  ASSERT_NE(of, nullptr) << err;
  EXPECT_EQ(op_channel_count(of, -1), 2);
  // op_pcm_total counts samples per channel at 48 kHz, so dividing by 48000 gives the seconds
  // directly, here 3.
  EXPECT_EQ(double(op_pcm_total(of, -1)) / 48000, summary->file_duration_sec);
  // 5760 samples per channel are 120 ms, the most one Opus packet can hold, so a read always has
  // room for a whole packet.
  std::vector<float> pcm, buf(5760 * 2);
  // op_read_float returns the samples per channel, hence 2 · n floats to copy. Zero is the end and
  // a negative value an error; both end the loop, and after an error the size check below fails.
  for (int n; (n = op_read_float(of, buf.data(), int(buf.size()), nullptr)) > 0;)
    pcm.insert(pcm.end(), buf.begin(), buf.begin() + 2 * n);
  op_free(of);
  ASSERT_EQ(pcm.size(), 2u * 144000);
  // The tones differ between the channels, so swapped or mixed channels fail: each channel must
  // hold its own tone at least a hundred times stronger than the other's.
  EXPECT_GT(goertzel(pcm, 0, 1000), 100 * goertzel(pcm, 0, 440));
  EXPECT_GT(goertzel(pcm, 1, 440), 100 * goertzel(pcm, 1, 1000));
  // A quarter period of 1 kHz is 12 samples, so the sine is sampled right at its top of 0.3, and
  // the peak comes to -10.46 dB.
  EXPECT_NEAR(summary->mic_peak_db, 20 * std::log10(0.3), 0.01);
}

// Asks the encoder itself for its settings, so the values are those in effect and not just the
// ones requested.
TEST(MixerTrack, EncoderSettingsAreLibopusDefaultsButTheRate) {
  auto enc = new_meeting_encoder();
  ASSERT_TRUE(enc.ok());
  opus_int32 v = 0;
  ASSERT_EQ(opus_encoder_ctl(enc->get(), OPUS_GET_BITRATE(&v)), OPUS_OK);
  EXPECT_EQ(v, 48000);
  ASSERT_EQ(opus_encoder_ctl(enc->get(), OPUS_GET_APPLICATION(&v)), OPUS_OK);
  EXPECT_EQ(v, OPUS_APPLICATION_VOIP);
  ASSERT_EQ(opus_encoder_ctl(enc->get(), OPUS_GET_COMPLEXITY(&v)), OPUS_OK);
  EXPECT_EQ(v, 9);  // libopus's own default
}

TEST(MixerTrack, ATrackIsNeverMadeOverAnEarlierRecording) {
  TempFolder dir;
  // One byte that a recording would not consist of: if the creation emptied or overwrote the file
  // before it failed, the last check would see it.
  testing::write_bytes(dir / "meeting.ogg", {7});
  auto t = new_meeting_track(dir / "meeting.ogg");
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), testing::said(testing::name_taken_code()));
  EXPECT_EQ(read_bytes(dir / "meeting.ogg"), std::vector<uint8_t>{7});
}

// --- all-day pieces ---

// Both halves, silence in 100 ms packets, for seconds [from, to).
void feed_day(MixerTrack& t, double from, double to) {
  // 4800 samples are 100 ms. Larger packets keep the number of calls down, as five minutes still
  // take 3000 for each half; static, so the buffer is made once.
  static const std::vector<float> quiet(4800, 0.0f);
  const int steps = int(std::lround((to - from) * 10));
  for (int i = 0; i < steps; ++i) {
    t.push_half(0, from + i * 0.1, quiet);
    t.push_half(1, from + i * 0.1, quiet);
  }
}

TEST(PieceTrack, CutsAtThreeHundredSecondsAndStartsTheNextPieceAtGranule960) {
  TempFolder dir;
  // A wall clock between two seconds: the piece's end keeps its milliseconds.
  FakeClock clock(std::chrono::hours(1), 1'800'000'000'420);
  auto made = new_piece_track(dir / "day" / "pieces", 1, clock);
  ASSERT_TRUE(made.ok()) << made.error();
  // Meeting audio is private: the folders made for it and the piece itself.
  if (vesk::testing::kModesKept) {
    // Permission bits are compared just where the platform keeps them. Both levels of folders are
    // checked, since the track had to make the parent as well.
    for (const auto& made_folder : {dir / "day", dir / "day" / "pieces"})
      EXPECT_EQ(std::filesystem::status(made_folder).permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_all)
          << made_folder;
    EXPECT_EQ(std::filesystem::status(dir / "day" / "pieces" / "1.ogg").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  auto& t = **made;
  // 300 s are 14,400,000 samples, the exact length of a piece. The 960 samples after them are one
  // 20 ms packet, enough to give the second piece some audio.
  feed_day(t, 0, 300);
  t.push_half(0, 300, std::vector<float>(960, 0.0f));
  t.push_half(1, 300, std::vector<float>(960, 0.0f));
  ASSERT_TRUE(t.finish_meeting_track().ok());

  const auto folder = dir / "day" / "pieces";
  auto one = read_ogg(read_bytes(folder / "1.ogg"));
  EXPECT_EQ(one.pages.back().granule, 14'400'000);
  // Flag 0x04 marks the last page of an Ogg stream, so the first piece is a complete file of its
  // own and not one cut short.
  EXPECT_EQ(one.pages.back().flags & 0x04, 0x04);
  // The piece's number is mixed into the serial with XOR, so each piece's stream can be told from
  // the others.
  EXPECT_EQ(one.pages.back().serial, kMeetingSerial ^ 1u);
  EXPECT_EQ(one.packets.size(), 2u + 15000u);
  auto two = read_ogg(read_bytes(folder / "2.ogg"));
  // Two header pages and one page of audio. The granule on the last one is 960, so positions count
  // from zero again in each piece.
  ASSERT_EQ(two.pages.size(), 3u);
  EXPECT_EQ(two.pages[2].granule, 960);
  EXPECT_EQ(two.pages[2].serial, kMeetingSerial ^ 2u);

  // The first entry comes from the cut at 300 s and the second from finishing the track, so the
  // last, short piece is listed too.
  ASSERT_EQ(t.piece->closed_pieces.size(), 2u);
  const auto& first = t.piece->closed_pieces[0];
  EXPECT_EQ(first.path, folder / "1.ogg");
  EXPECT_DOUBLE_EQ(first.duration_sec, 300.0);
  EXPECT_DOUBLE_EQ(first.closed_at, 1'800'000'000.420);
  // The clock is not moved during the test, so the closing time must be its wall time in seconds
  // with the .420 still there.
  EXPECT_DOUBLE_EQ(first.closed_at, double(clock.wall_unix_ms()) / 1000.0);
  EXPECT_EQ(first.index, 1u);
  EXPECT_DOUBLE_EQ(t.piece->closed_pieces[1].duration_sec, 0.02);
  EXPECT_TRUE(t.piece->notes.empty());
}

// One way for the cut at 300 s to go wrong: before_cut puts the obstacle in place, after_first_try
// may take it away, and the rest is what the track should report once it has gone on to 303 s.
struct CutCase {
  const char* name;
  std::function<void(const std::filesystem::path& folder)> before_cut;
  std::function<void(const std::filesystem::path& folder)> after_first_try;
  std::vector<std::string> first_notes;  // the notes after the first try (up to three)
  size_t notes;
  std::vector<double> closed_durations;
  std::string last_path;
};
// Test listings name a case by its name, not its bytes.
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class PieceCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(PieceCuts, AFailedCutIsNotedAndTheRecordingGoesOn) {
  const auto& c = GetParam();
  TempFolder dir;
  const auto folder = dir / "p";
  auto made = new_piece_track(folder, 1);
  ASSERT_TRUE(made.ok()) << made.error();
  auto& t = **made;
  c.before_cut(folder);
  feed_day(t, 0, 301);  // the encoder reaches 300 s here
  ASSERT_GE(t.encoded, kPieceSamples);
  // At most three notes are compared, which keeps the case with a hundred taken names short; their
  // full number is checked at the end.
  std::vector<std::string> first(t.piece->notes.begin(),
                                 t.piece->notes.begin() + std::ptrdiff_t(std::min<size_t>(3, t.piece->notes.size())));
  EXPECT_EQ(first, c.first_notes);
  c.after_first_try(folder);
  // The two extra seconds give a failed cut the chance to be tried again. In the case of the
  // missing folder that works one second late, so piece 1 closes at 301 s and piece 2 holds the
  // other 2 s.
  feed_day(t, 301, 303);
  ASSERT_TRUE(t.finish_meeting_track().ok());
  EXPECT_EQ(t.piece->notes.size(), c.notes);
  std::vector<double> durations;
  for (const auto& p : t.piece->closed_pieces) durations.push_back(p.duration_sec);
  EXPECT_EQ(durations, c.closed_durations);
  EXPECT_EQ(t.path, folder / c.last_path);
}

void touch(const std::filesystem::path& p) { testing::write_bytes(p, {}); }

// The closed pieces add up to 303 s in each case, so a failed cut loses no audio. A taken name is
// skipped and the cut still falls at 300 s, leaving 3 s for piece 3. If no new piece can be
// opened, the current one goes on growing.
INSTANTIATE_TEST_SUITE_P(
    PieceTrack, PieceCuts,
    ::testing::Values(
        CutCase{"the_next_name_is_taken",
                [](auto& f) { touch(f / "2.ogg"); },
                [](auto&) {},
                {taken_note(2)},
                1,
                {300.0, 3.0},
                "3.ogg"},
        CutCase{"the_folder_is_gone_for_a_while",
                [](auto& f) { std::filesystem::rename(f, f.string() + ".away"); },
                [](auto& f) { std::filesystem::rename(f.string() + ".away", f); },
                {"piece 2 could not be created, piece 1 grows: piece 2: " + testing::said(testing::folder_missing_code())},
                1,
                {301.0, 2.0},
                "2.ogg"},
        CutCase{"a_hundred_names_taken",
                [](auto& f) {
                  // Names 2 to 101 are exactly the hundred that one cut tries, so it finds none
                  // free. Piece 1 then holds all 303 s, and the notes stop at kMaxNotes.
                  for (int n = 2; n <= 101; ++n) touch(f / (std::to_string(n) + ".ogg"));
                },
                [](auto&) {},
                {taken_note(2), taken_note(3), taken_note(4)},
                kMaxNotes,
                {303.0},
                "1.ogg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PieceTrack, CreationSkipsTakenNamesUpToAHundred) {
  TempFolder dir;
  // The empty file takes the name the track asks for first; the track moves on to 6, and its index
  // follows the name it got, not the one requested.
  touch(dir / "5.ogg");
  auto one = new_piece_track(dir.path(), 5);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ((*one)->path, dir / "6.ogg");
  EXPECT_EQ((*one)->piece->index, 6u);
  EXPECT_EQ((*one)->piece->next_cut, kPieceSamples);
  EXPECT_EQ((*one)->piece->notes, std::vector<std::string>{taken_note(5)});

  // Names 10 to 109 use up the hundred tries, so 110 is not reached although it is free, and
  // creation fails with an error of its own.
  for (int n = 10; n < 110; ++n) touch(dir / (std::to_string(n) + ".ogg"));
  auto none = new_piece_track(dir.path(), 10);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "no free piece name in a hundred tries");

  // A plain file where a folder would have to be: nothing can be made below it, and the system's
  // own error text is passed on.
  touch(dir / "file");
  auto blocked = new_piece_track(dir / "file" / "sub", 1);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error(), testing::said(testing::below_a_file_code()));
}

}  // namespace
}  // namespace vesk::capture
