// The sound-track extraction over files built box by box: which track is taken, what is refused
// and why, and what the written M4A holds. Every file the extraction accepts is checked the same
// way: the fixed `ftyp`, one track, each chunk copied whole, and the output read back again.
#include "transfer/sound_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/transfer/m4a_check.h"
#include "tests/transfer/mp4_kit.h"

namespace vesk::transfer {
namespace {
using namespace vesk::kit;
using namespace vesk::m4a_check;

// One row of the table. `file` is a function, so the bytes are built when the row's test runs;
// `check` may be left out and is called only for accepted files.
struct Case {
  std::string name;
  std::function<std::string()> file;
  std::string error;                           // empty: the file is accepted
  std::function<void(const Output&)> check{};  // more to see in an accepted file
};

// GoogleTest prints a parameter through this operator, so a failing row shows its name instead of
// a dump of the object's bytes.
std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

// Starts from the valid default movie and changes its first track alone, so whatever the
// extraction then says comes from that one change.
Movie with_track(std::function<void(Track&)> change) {
  Movie m;
  change(m.tracks[0]);
  return m;
}

// The fields and the `esds` stay valid for every version and type passed in, so a row using it is
// judged by the version or type alone.
std::string sound_entry(uint16_t version, std::string_view type = "mp4a") {
  return box(type, sound_fields(version, 2, 44100) + esds());
}

// Rows with an error text are compared word for word, so they also fix which rule speaks first
// when a file breaks more than one.
std::vector<Case> cases() {
  // The default movie has six samples in three chunks, two to a chunk. The chunk map rows play on
  // this: {1, 3} uses up all six in two chunks and leaves the third empty, while {1, 2}, {2, 1}
  // places only 2 + 1 + 1 = 4. In the overflow row the last chunk is 7 bytes long, so its end
  // wraps round to 3, which a plain comparison with the file size would let pass.
  std::vector<Case> rows = {
      {"good_file", [] { return Movie{}.bytes(); }, "",
       [](const Output& out) {
         // Six packets of 1024 samples make 6144 ticks of a 44100 Hz clock.
         EXPECT_DOUBLE_EQ(out.plan.durationSec, 6144.0 / 44100.0);
         const std::string_view e = entry_of(out);
         // Offsets count from the entry's content, after its box header: the channels at 16, the
         // rate at 24 as 16.16 fixed point, hence the shift, and the inner boxes from 28.
         EXPECT_EQ(*be16_at(e, 16), 2u);
         EXPECT_EQ(*be32_at(e, 24), 44100u << 16);
         EXPECT_EQ(e.substr(28), esds());
       }},
      {"only_a_non_aac_entry", [] { return with_track([](Track& t) { t.stsd = stsd({sound_entry(0, "Opus")}); }).bytes(); },
       "nosound"},
      {"non_aac_then_aac",
       [] {
         // A sound track in another codec is passed over, not refused. The `tkhd` numbered 2 in
         // the output proves that the second track was taken.
         Movie m;
         m.tracks = {Track{}, Track{}};
         m.tracks[0].stsd = stsd({sound_entry(0, "ac-3")});
         m.tracks[1].before_mdia = {tkhd(2)};
         return m.bytes();
       },
       "", [](const Output& out) { EXPECT_EQ(find(out.bytes, {"moov", "trak", "tkhd"}), tkhd(2)); }},
      {"video_and_two_sound_tracks_give_one_trak",
       [] {
         // The video track is skipped and the first usable sound track wins; the third, just as
         // good, is left out.
         Movie m;
         m.tracks = {Track{}, Track{}, Track{}};
         m.tracks[0].handler = "vide";
         m.tracks[0].stsd = stsd({box("avc1", std::string(78, '\0'))});
         m.tracks[1].before_mdia = {tkhd(2)};
         m.tracks[2].before_mdia = {tkhd(3)};
         return m.bytes();
       },
       "", [](const Output& out) { EXPECT_EQ(find(out.bytes, {"moov", "trak", "tkhd"}), tkhd(2)); }},
      {"short_handler_is_passed_over",
       [] {
         // A full `hdlr` has four bytes before the handler type, so here "soun" fills that field
         // and the type itself is missing. Such a track is skipped and the valid one behind it is
         // used.
         Movie m;
         m.tracks = {};
         m.moov_extra = {box("trak", box("mdia", full_box("hdlr", 0, "soun"))), m.trak(Track{})};
         return m.bytes();
       },
       ""},
      {"moof_after_moov",
       [] {
         // A fragment after a complete index is enough for refusal, even though the index alone
         // describes good sound. The next row does the same with `mvex` inside the index.
         Movie m;
         m.after_moov = {box("moof", box("mfhd", u32(0) + u32(1)))};
         return m.bytes();
       },
       "unreadable: a fragmented file"},
      {"mvex_in_moov",
       [] {
         Movie m;
         m.moov_extra = {box("mvex", full_box("trex", 0, std::string(20, '\0')))};
         return m.bytes();
       },
       "unreadable: a fragmented file"},
      {"last_box_of_size_0",
       [] {
         Movie m;
         // A size of 0 lets the box run to the end of the file.
         m.moov_open = true;
         return m.bytes();
       },
       ""},
      {"moov_with_a_64_bit_size",
       [] {
         // The ordinary 8-byte header is cut off and a long one put in its place. The index comes
         // after the audio, so its longer header moves no chunk and the stored offsets stay right.
         const Movie m;
         std::string moov = m.moov();
         const std::string data = m.chunks[0] + m.chunks[1] + m.chunks[2];
         return Movie::ftyp() + box("mdat", data) + large_box("moov", moov.substr(8));
       },
       ""},
      {"two_moov_boxes_take_the_later",
       [] {
         // Both movies lay out their audio alike, so the later index, appended to the first movie,
         // still points at the right bytes. Its `tkhd` numbered 9 tells which index was used.
         Movie m;
         Movie later;
         later.tracks[0].before_mdia = {tkhd(9)};
         m.after_moov = {later.moov()};
         return m.bytes();
       },
       "", [](const Output& out) { EXPECT_EQ(find(out.bytes, {"moov", "trak", "tkhd"}), tkhd(9)); }},
      {"two_moov_boxes_the_later_without_sound",
       [] {
         // The later index decides alone: the extraction does not fall back on the earlier one,
         // which has usable sound.
         Movie m;
         Movie later;
         later.tracks[0].handler = "vide";
         m.after_moov = {later.moov()};
         return m.bytes();
       },
       "nosound"},
      {"version_2_at_96000_hz_writes_a_rate_of_0",
       [] { return with_track([](Track& t) { t.stsd = stsd({mp4a_v2(6, 96000.0, esds())}); }).bytes(); }, "",
       [](const Output& out) {
         // The entry is rewritten as version 0, whose rate field has 16 bits for whole hertz.
         // 96000 exceeds 65535, so 0 is written; the rate that is not a number ends as 0 as well.
         const std::string_view e = entry_of(out);
         EXPECT_EQ(*be16_at(e, 8), 0u);
         EXPECT_EQ(*be16_at(e, 16), 6u);
         EXPECT_EQ(*be32_at(e, 24), 0u);
         EXPECT_EQ(e.substr(28), esds());
       }},
      {"version_2_at_48000_hz",
       [] { return with_track([](Track& t) { t.stsd = stsd({mp4a_v2(1, 48000.9, esds())}); }).bytes(); }, "",
       [](const Output& out) {
         // The fraction is cut off, not rounded: 48000.9 becomes 48000. The channel count also
         // shrinks from 32 bits to 16, which is why 65535 passes below and 65536 is refused
         // instead of wrapping to 0.
         EXPECT_EQ(*be16_at(entry_of(out), 16), 1u);
         EXPECT_EQ(*be32_at(entry_of(out), 24), 48000u << 16);
       }},
      {"version_2_rate_not_a_number",
       [] { return with_track([](Track& t) { t.stsd = stsd({mp4a_v2(2, std::nan(""), esds())}); }).bytes(); }, "",
       [](const Output& out) { EXPECT_EQ(*be32_at(entry_of(out), 24), 0u); }},
      {"version_2_with_65535_channels",
       [] { return with_track([](Track& t) { t.stsd = stsd({mp4a_v2(65535, 8000, esds())}); }).bytes(); }, "",
       [](const Output& out) { EXPECT_EQ(*be16_at(entry_of(out), 16), 65535u); }},
      {"version_2_with_65536_channels",
       [] { return with_track([](Track& t) { t.stsd = stsd({mp4a_v2(65536, 8000, esds())}); }).bytes(); },
       "unreadable: a sound track with too many channels"},
      {"version_1_finds_esds_at_byte_44",
       [] { return with_track([](Track& t) { t.stsd = stsd({mp4a_v1(2, 32000, esds())}); }).bytes(); }, "",
       [](const Output& out) {
         // Version 1 adds 16 bytes to the 28 of version 0, so its inner boxes start at 44. The
         // output drops the additions and has the `esds` at 28 again.
         EXPECT_EQ(*be32_at(entry_of(out), 24), 32000u << 16);
         EXPECT_EQ(entry_of(out).substr(28), esds());
       }},
      {"esds_inside_wave",
       [] {
         return with_track([](Track& t) {
                  // The `esds` lies one level deeper here, between a `frma` and a closing box of
                  // size 8 whose type is 0. The search has to step over the first, and the output
                  // holds the `esds` without its `wave` wrapper.
                  t.stsd = stsd({mp4a_v1(2, 44100, box("wave", box("frma", "mp4a") + esds() + u32(8) + u32(0)))});
                }).bytes();
       },
       "", [](const Output& out) { EXPECT_EQ(entry_of(out).substr(28), esds()); }},
      {"aac_without_esds", [] { return with_track([](Track& t) { t.stsd = stsd({mp4a_v0(2, 44100, "")}); }).bytes(); },
       "unreadable: an AAC track that does not say how to decode it"},
      {"sound_description_version_3",
       [] { return with_track([](Track& t) { t.stsd = stsd({sound_entry(3)}); }).bytes(); },
       "unreadable: a sound description of version 3"},
      {"sound_description_cut_short",
       [] { return with_track([](Track& t) { t.stsd = stsd({box("mp4a", std::string(17, '\0'))}); }).bytes(); },
       "unreadable: a table ends early"},
      {"stsd_count_0", [] { return with_track([](Track& t) { t.stsd = stsd({}); }).bytes(); },
       "unreadable: a sound track with no description"},
      {"stsd_count_1_without_entries", [] { return with_track([](Track& t) { t.stsd = stsd({}, 1); }).bytes(); },
       "unreadable: a sound track with no description"},
      {"stsd_count_2",
       [] { return with_track([](Track& t) { t.stsd = stsd({sound_entry(0), sound_entry(0)}); }).bytes(); },
       "unreadable: a sound track with more than one description"},
      {"no_samples_and_no_chunks",
       [] {
         // A track with neither samples nor chunks counts as having no sound. If chunks remain
         // without samples, as in the next row, the tables contradict each other and the file is
         // unreadable.
         Movie m;
         m.chunks = {};
         m.sample_sizes = {};
         return m.bytes();
       },
       "nosound"},
      {"no_samples_but_chunks",
       [] { return with_track([](Track& t) { t.stsz = stsz_table({}); }).bytes(); }, "unreadable: more chunks than samples"},
      {"common_size_1", [] { return with_track([](Track& t) { t.stsz = stsz_common(1, 6); }).bytes(); },
       "unreadable: sound counted in bytes rather than packets"},
      {"common_size_2", [] { return with_track([](Track& t) { t.stsz = stsz_common(2, 6); }).bytes(); }, "",
       [](const Output& out) {
         // Two samples of 2 bytes in each chunk make 4. With a common size the lengths come from
         // the count and that size, without a table of sizes.
         ASSERT_EQ(out.plan.spans.size(), 3u);
         for (const auto& span : out.plan.spans) EXPECT_EQ(span.length, 4u);
       }},
      {"sample_table_shorter_than_its_count",
       [] { return with_track([](Track& t) { t.stsz = full_box("stsz", 0, u32(0) + u32(7) + std::string(24, '\1')); }).bytes(); },
       "unreadable: a sample table shorter than its count"},
      {"stsc_starting_at_chunk_2", [] { return with_track([](Track& t) { t.stsc = stsc({{2, 2}}); }).bytes(); },
       "unreadable: a chunk map that does not start at the first chunk"},
      {"stsc_without_runs", [] { return with_track([](Track& t) { t.stsc = stsc({}); }).bytes(); },
       "unreadable: a chunk map that does not start at the first chunk"},
      {"stsc_two_runs_with_one_first_chunk",
       [] { return with_track([](Track& t) { t.stsc = stsc({{1, 2}, {1, 2}}); }).bytes(); },
       "unreadable: a chunk map out of order"},
      {"stsc_first_chunk_0", [] { return with_track([](Track& t) { t.stsc = stsc({{0, 2}}); }).bytes(); },
       "unreadable: a chunk map out of order"},
      {"stsc_shorter_than_its_count",
       [] { return with_track([](Track& t) { t.stsc = full_box("stsc", 0, u32(2) + u32(1) + u32(2) + u32(1)); }).bytes(); },
       "unreadable: a chunk map shorter than its count"},
      {"stsc_runs_of_3_1_2",
       [] {
         Movie m;
         m.chunks = {"aaaaabbbbbbbccc", "dddd", "eeeeeef"};
         // The samples measure 5, 7, 3, 4, 6 and 1 bytes, so runs of 3, 1 and 2 give chunks of 15,
         // 4 and 7. The last run starts at chunk 9, which does not exist, and has no effect.
         m.tracks[0].stsc = stsc({{1, 3}, {2, 1}, {3, 2}, {9, 5}});
         return m.bytes();
       },
       "",
       [](const Output& out) {
         ASSERT_EQ(out.plan.spans.size(), 3u);
         EXPECT_EQ(out.plan.spans[0].length, 15u);
         EXPECT_EQ(out.plan.spans[1].length, 4u);
         EXPECT_EQ(out.plan.spans[2].length, 7u);
       }},
      {"chunks_larger_than_a_copy_block",
       [] {
         Movie m;
         std::string big(3 * kCopyBlock + 17, '\0');
         // The second term shifts the pattern, so it does not repeat every 256 bytes and a block
         // copied to the wrong place would be noticed.
         for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
         m.chunks = {big.substr(0, kCopyBlock + 1), "c", big.substr(kCopyBlock + 1)};
         // Two samples to a chunk: the first chunk passes the block size by one byte, the second
         // holds 1 + 0 bytes, so an empty sample is allowed, and the third needs more than two
         // blocks.
         m.sample_sizes = {static_cast<uint32_t>(kCopyBlock), 1, 1, 0, static_cast<uint32_t>(2 * kCopyBlock), 16};
         return m.bytes();
       },
       "", [](const Output& out) { EXPECT_EQ(out.plan.spans[2].length, 2 * kCopyBlock + 16); }},
      {"more_chunks_than_samples", [] { return with_track([](Track& t) { t.stsc = stsc({{1, 3}}); }).bytes(); },
       "unreadable: more chunks than samples"},
      {"samples_no_chunk_holds", [] { return with_track([](Track& t) { t.stsc = stsc({{1, 2}, {2, 1}}); }).bytes(); },
       "unreadable: samples no chunk holds"},
      {"chunk_table_shorter_than_its_count",
       [] { return with_track([](Track& t) { t.offset_box = full_box("stco", 0, u32(4) + u32(0) + u32(0) + u32(0)); }).bytes(); },
       "unreadable: a chunk table shorter than its count"},
      {"chunk_outside_the_file",
       [] { return with_track([](Track& t) { t.offset_box = stco({40, 52, 1u << 30}); }).bytes(); },
       "unreadable: a chunk that lies outside the file"},
      {"chunk_whose_end_overflows",
       [] { return with_track([](Track& t) { t.offset_box = co64({40, 52, UINT64_MAX - 3}); }).bytes(); },
       "unreadable: a chunk that lies outside the file"},
      {"no_chunk_offsets", [] { return with_track([](Track& t) { t.offsets = {}; }).bytes(); },
       "unreadable: no chunk offsets"},
      {"stco_and_co64_keep_one_box_in_place_of_the_first",
       [] { return with_track([](Track& t) { t.offsets = {"co64", "stco"}; }).bytes(); }, "",
       [](const Output& out) {
         // Two offset boxes must not survive side by side, as the output's chunks lie at new
         // places. One freshly written box stands where the first stood, and it is `stco` because
         // the audio is small.
         EXPECT_EQ(types(children(payload_of(stbl_of(out)))),
                   (std::vector<std::string>{"stsd", "stts", "stsc", "stsz", "stco"}));
       }},
      {"co64_alone", [] { return with_track([](Track& t) { t.offsets = {"co64"}; }).bytes(); }, ""},
      {"tref_dropped_tkhd_and_elst_kept",
       [] {
         // The `tref` points at track 2, which a file with a single track cannot contain, so it is
         // dropped. The header and the edit list are expected back byte for byte.
         return with_track([](Track& t) { t.before_mdia = {tkhd(1), edts(), box("tref", box("hint", u32(2)))}; }).bytes();
       },
       "",
       [](const Output& out) {
         const auto trak = children(payload_of(find(out.bytes, {"moov", "trak"})));
         EXPECT_EQ(types(trak), (std::vector<std::string>{"tkhd", "edts", "mdia"}));
         EXPECT_EQ(trak[0].whole, tkhd(1));
         EXPECT_EQ(trak[1].whole, edts());
       }},
      {"mdhd_version_1", [] { return with_track([](Track& t) { t.mdhd = mdhd_v1(48000, 96000); }).bytes(); }, "",
       [](const Output& out) { EXPECT_EQ(out.plan.durationSec, 2.0); }},
      {"mdhd_time_scale_0", [] { return with_track([](Track& t) { t.mdhd = mdhd_v0(0, 96000); }).bytes(); },
       "unreadable: a sound track with no clock"},
      {"mdhd_version_1_cut_short",
       [] { return with_track([](Track& t) { t.mdhd = full_box("mdhd", 1, std::string(24, '\0')); }).bytes(); },
       "unreadable: a table ends early"},
      {"missing_minf_ends_even_before_a_good_track",
       [] {
         // Unlike a video track or another codec, a damaged track ends the extraction at once; the
         // valid second track is not tried.
         Movie m;
         m.tracks = {Track{}, Track{}};
         m.tracks[0].with_minf = false;
         return m.bytes();
       },
       "unreadable: no media info"},
      {"missing_stbl", [] { return with_track([](Track& t) { t.with_stbl = false; }).bytes(); },
       "unreadable: no sample table"},
      {"missing_stsd", [] { return with_track([](Track& t) { t.with_stsd = false; }).bytes(); },
       "unreadable: no sample description"},
      {"missing_mvhd",
       [] {
         Movie m;
         m.with_mvhd = false;
         return m.bytes();
       },
       "unreadable: no movie header"},
      {"mvhd_of_size_0_last_in_moov",
       [] {
         Movie m;
         m.with_mvhd = false;
         // The header's first 8 bytes are replaced by ones with size 0. The output must carry the
         // true size again, since an open box would swallow whatever followed it.
         m.moov_extra = {open_box("mvhd", mvhd().substr(8))};
         return m.bytes();
       },
       "", [](const Output& out) { EXPECT_EQ(find(out.bytes, {"moov", "mvhd"}), mvhd()); }},
      {"no_moov", [] { return Movie::ftyp() + box("free", "x"); }, "unreadable: no index (`moov`) in the file"},
      {"top_level_box_past_the_end", [] { return Movie::ftyp() + u32(100) + "free" + "xyz"; },
       "unreadable: the `free` box runs past the end of the file"},
      {"top_level_box_smaller_than_its_header", [] { return Movie::ftyp() + u32(4) + "skip" + "xyzxyzxyz"; },
       "unreadable: the `skip` box runs past the end of the file"},
      {"top_level_type_not_utf8", [] { return Movie::ftyp() + u32(1) + "\xff\xfe" "ab" + u64(4096); },
       "unreadable: the `\xEF\xBF\xBD\xEF\xBF\xBD" "ab` box runs past the end of the file"},
      {"box_in_the_index_claims_more_than_it_holds",
       [] {
         Movie m;
         // The box claims 1000 bytes, but the index ends right after its 8-byte header. Inside the
         // index the text differs from the one for boxes at the top level.
         m.moov_extra = {u32(1000) + "udta"};
         return m.bytes();
       },
       "unreadable: the `udta` box claims more than it holds"},
      {"large_box_header_cut_short_in_the_index",
       [] {
         Movie m;
         // A size of 1 announces a 64-bit size in the next eight bytes, of which only four are
         // there.
         m.moov_extra = {u32(1) + "udta" + "1234"};
         return m.bytes();
       },
       "unreadable: a table ends early"},
  };
  // A box header takes at least 8 bytes, so 1 to 7 left over at the end cannot form one and are
  // ignored.
  for (int stray = 1; stray <= 7; ++stray) {
    rows.push_back({"stray_bytes_" + std::to_string(stray),
                    [stray] {
                      Movie m;
                      m.tail = std::string(stray, '\x7f');
                      return m.bytes();
                    },
                    ""});
  }
  return rows;
}

class SoundTrackCases : public ::testing::TestWithParam<Case> {};

// Refused files end at the comparison of the text. Accepted ones first pass `check_output`, which
// holds for every row, and only then the row's own check.
TEST_P(SoundTrackCases, Extract) {
  const Case& c = GetParam();
  const std::string file = c.file();
  keep_seed(c.name + ".mp4", file);
  auto out = extract(file);
  if (!c.error.empty()) {
    ASSERT_FALSE(out) << "accepted";
    EXPECT_EQ(out.failure().text(), c.error);
    return;
  }
  ASSERT_TRUE(out) << out.failure().text();
  check_output(*out);
  if (c.check) c.check(*out);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Files, SoundTrackCases, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The other tests compare whole texts, so these three forms are what their expected strings are
// built on: a bare word, or a prefix, a colon and the detail.
TEST(SoundTrackError, TextForms) {
  EXPECT_EQ(SoundTrackError::no_sound().text(), "nosound");
  EXPECT_EQ(SoundTrackError::unreadable("no media info").text(), "unreadable: no media info");
  EXPECT_EQ(SoundTrackError::failed("keeping the copy (is a directory)").text(),
            "failed: keeping the copy (is a directory)");
}

// The offset width and the `mdat` header follow the audio's size alone, so spans that only
// claim their lengths show the thresholds without gigabytes on disk.
TEST(SoundTrackLayout, ThresholdsOfTheOffsetsAndTheMediaHeader) {
  const Movie m;
  const std::string trak = m.trak(m.tracks[0]);
  struct Row {
    uint64_t audio;
    std::string offsets;
    size_t mdat_header;
  };
  // Offsets turn to 64 bits at 2^31 bytes of audio. The `mdat` size includes its 8-byte header:
  // 4294967287 + 8 is the largest 32-bit number, and one byte more needs the 16-byte header.
  const Row rows[] = {
      {2147483647, "stco", 8}, {2147483648, "co64", 8}, {4294967287, "co64", 8}, {4294967288, "co64", 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.audio);
    // Two spans are enough to see both the first offset and the step to the next, which is the
    // length of the first span.
    const std::vector<ChunkSpan> spans = {{40, row.audio - 1}, {40, 1}};
    // The function takes the content of the `trak`, so its 8-byte box header is cut off before the
    // call.
    auto head = lay_out_head(mvhd(), std::string_view(trak).substr(8), stsd({sound_entry(0)}), spans);
    ASSERT_TRUE(head) << head.failure().text();
    // The `mdat` header alone follows the `moov`.
    const std::string_view index = std::string_view(*head).substr(0, 28 + *be32_at(*head, 28));
    const auto top = children(index);
    ASSERT_EQ(types(top), (std::vector<std::string>{"ftyp", "moov"}));
    const std::string_view mdat = std::string_view(*head).substr(index.size());
    ASSERT_EQ(mdat.size(), row.mdat_header);
    if (row.mdat_header == 8) {
      EXPECT_EQ(*be32_at(mdat, 0), row.audio + 8);
    } else {
      // A 32-bit size of 1 says that the real one follows the type as 64 bits, at byte 8.
      EXPECT_EQ(*be32_at(mdat, 0), 1u);
      EXPECT_EQ(*be64_at(mdat, 8), row.audio + 16);
    }
    EXPECT_EQ(mdat.substr(4, 4), "mdat");
    const std::string_view table = find(index, {"moov", "trak", "mdia", "minf", "stbl", row.offsets});
    // The audio starts after the `ftyp`, the `moov` and the `mdat` header, so the header's width
    // moves every offset.
    const uint64_t first = 28 + top[1].whole.size() + row.mdat_header;
    if (row.offsets == "stco") {
      // Box header, version with flags, and count take 8 + 4 + 4 = 16 bytes; the entries follow, 4
      // bytes apart here and 8 bytes apart in `co64`.
      EXPECT_EQ(*be32_at(table, 16), first);
      EXPECT_EQ(*be32_at(table, 20), first + row.audio - 1);
    } else {
      EXPECT_EQ(*be64_at(table, 16), first);
      EXPECT_EQ(*be64_at(table, 24), first + row.audio - 1);
    }
  }
}

TEST(SoundTrackLayout, AudioPastSixtyFourBitsIsRefused) {
  const Movie m;
  const std::string trak = m.trak(m.tracks[0]);
  // The lengths add up to 2^64, which wraps to 0 in 64 bits. Without a check on the sum, the
  // layout would go on as if there were no audio.
  const std::vector<ChunkSpan> spans = {{40, UINT64_MAX - 10}, {40, 11}};
  auto head = lay_out_head(mvhd(), std::string_view(trak).substr(8), stsd({sound_entry(0)}), spans);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.failure().text(), "unreadable: the chunks add up to more than a file can hold");
}

}  // namespace
}  // namespace vesk::transfer
