/*
 * Writes the sound of a video as an M4A file in two stages. Planning walks the source's boxes,
 * picks one track, turns its tables into byte ranges and builds every output byte that precedes
 * the audio; copying then appends those ranges in the same order. During planning the box views
 * point into one index string, which has to outlive them, while the finished plan owns what it
 * holds. Problems found while planning are reported before any output file is created; later ones
 * come back as Failed.
 */
#include "transfer/sound_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

namespace vesk::transfer {
namespace fs = std::filesystem;
namespace {

SoundTrackError unreadable(std::string detail) { return SoundTrackError::unreadable(std::move(detail)); }
SoundTrackError ends_early() { return unreadable("a table ends early"); }

// Lists one level of boxes and turns the parser's error into an Unreadable one. Callers go deeper
// by calling it again on a child's payload.
SoundResult<std::vector<BoxRef>> split(std::string_view range) {
  auto boxes = list_boxes(range);
  if (!boxes) return unreadable(std::move(boxes).take_error().text);
  return std::move(boxes).value();
}

// Sums that a crafted index could push past 64 bits.
bool add_checked(uint64_t& total, uint64_t more) {
  // Comparing with the room left avoids the wrap that adding first could cause, and a refusal
  // leaves the total unchanged. At UINT64_MAX - 5, adding 5 passes and adding 6 does not.
  if (more > UINT64_MAX - total) return false;
  total += more;
  return true;
}

// The content is the major brand, a zero minor version and three compatible brands of four
// characters each; the space in "M4A " belongs to the brand.
std::string ftyp_box() {
  std::string content = "M4A ";
  put_be32(content, 0);
  content += "M4A mp42isom";
  return make_box("ftyp", content);
}

// The size field counts its own header. 1000 audio bytes give a short header saying 1008. Above
// 4294967287 audio bytes the 32-bit field is too small, so it holds the marker 1 and the real size
// follows the type as 64 bits, in a header of 16 bytes instead of 8.
std::string mdat_header(uint64_t audio_bytes) {
  std::string out;
  if (audio_bytes + 8 <= kShortMediaHeaderLimit) {
    put_be32(out, static_cast<uint32_t>(audio_bytes + 8));
    out += "mdat";
  } else {
    put_be32(out, 1);
    out += "mdat";
    put_be64(out, audio_bytes + 16);
  }
  return out;
}

// Narrow entries are cut to 32 bits, so the caller must have checked that the offsets fit. The
// box's length depends only on the number of offsets and on `wide`, never on their values;
// lay_out_head relies on that.
std::string chunk_offset_box(const std::vector<uint64_t>& offsets, bool wide) {
  std::string content;
  put_be32(content, 0);
  put_be32(content, static_cast<uint32_t>(offsets.size()));
  for (uint64_t offset : offsets) {
    if (wide)
      put_be64(content, offset);
    else
      put_be32(content, static_cast<uint32_t>(offset));
  }
  return make_box(wide ? "co64" : "stco", content);
}

bool is_chunk_offsets(std::string_view type) { return type == "stco" || type == "co64"; }

// The source's `mvhd` comes first in the new `moov`. One whose size said "to the end of its
// container" sat last in the source and would swallow the track after it here, so it gets a
// header with its real size.
std::string movie_header(std::string_view mvhd) {
  // A size of zero stands in the plain eight-byte header, so dropping eight bytes leaves just the
  // content to wrap again.
  if (mvhd.size() >= 8 && be32_at(mvhd, 0) == 0u) return make_box("mvhd", mvhd.substr(8));
  return std::string(mvhd);
}

// Each rule rebuilds one box on the way trak, mdia, minf, stbl and copies the siblings it does not
// name. Rebuilding from the inside out is what keeps the enclosing sizes right when the
// description or the offset table changes length. The result holds the movie header and this one
// track; everything else in the source's `moov` is left behind.
SoundResult<std::string> build_moov(std::string_view mvhd, std::string_view trak_payload, std::string_view stsd,
                                    const std::vector<uint64_t>& offsets, bool wide) {
  const std::string offset_box = chunk_offset_box(offsets, wide);
  // An `stbl` may hold both offset tables; the new one takes the place of the first and the
  // other goes, so the output never carries two.
  const ChildRule stbl_rule = [&, placed = false](const BoxRef& child) mutable -> Result<ChildTreatment> {
    if (child.type == "stsd") return ChildTreatment{std::string(stsd)};
    if (is_chunk_offsets(child.type)) {
      if (placed) return ChildTreatment{DropChild{}};
      placed = true;
      return ChildTreatment{offset_box};
    }
    return ChildTreatment{CopyChild{}};
  };
  const ChildRule minf_rule = [&](const BoxRef& child) -> Result<ChildTreatment> {
    if (child.type != "stbl") return ChildTreatment{CopyChild{}};
    auto stbl = rebuild_box("stbl", child.payload, stbl_rule);
    if (!stbl) return std::move(stbl).take_error();
    return ChildTreatment{std::move(stbl).value()};
  };
  const ChildRule mdia_rule = [&](const BoxRef& child) -> Result<ChildTreatment> {
    if (child.type != "minf") return ChildTreatment{CopyChild{}};
    auto minf = rebuild_box("minf", child.payload, minf_rule);
    if (!minf) return std::move(minf).take_error();
    return ChildTreatment{std::move(minf).value()};
  };
  const ChildRule trak_rule = [&](const BoxRef& child) -> Result<ChildTreatment> {
    // A `tref` refers to other tracks by their ids, and those tracks are not in the output.
    if (child.type == "tref") return ChildTreatment{DropChild{}};
    if (child.type != "mdia") return ChildTreatment{CopyChild{}};
    auto mdia = rebuild_box("mdia", child.payload, mdia_rule);
    if (!mdia) return std::move(mdia).take_error();
    return ChildTreatment{std::move(mdia).value()};
  };
  auto trak = rebuild_box("trak", trak_payload, trak_rule);
  if (!trak) return unreadable(std::move(trak).take_error().text);
  return make_box("moov", movie_header(mvhd) + *trak);
}

// The index: the payload of the last top-level `moov`, found by seeking from box to box.
SoundResult<std::string> read_index(MediaSource& source, uint64_t file_size) {
  std::optional<std::string> index;
  uint64_t p = 0;
  // Each box is checked against the bytes left before p moves, so p never passes file_size and the
  // subtraction cannot wrap. A tail shorter than eight bytes cannot hold a header and is ignored.
  while (file_size - p >= 8) {
    char head[16];
    if (auto failure = source.read_at(p, head, 8)) return unreadable(failure_text(*failure));
    const std::string_view type(head + 4, 4);
    uint64_t size = *be32_at(std::string_view(head, 8), 0);
    uint64_t header = 8;
    // A size of 1 means a 64-bit size follows the type; 0 means the box reaches to the end of the
    // file, which makes it the last one the loop sees.
    if (size == 1) {
      if (auto failure = source.read_at(p + 8, head + 8, 8)) return unreadable(failure_text(*failure));
      size = *be64_at(std::string_view(head, 16), 8);
      header = 16;
    } else if (size == 0) {
      size = file_size - p;
    }
    // A size smaller than its header would make the payload length wrap, and a 64-bit size of 0
    // would keep the loop on the same box forever.
    if (size < header || size > file_size - p)
      return unreadable(fmt::format("the `{}` box runs past the end of the file", box_type_text(type)));
    if (type == "moov") {
      const uint64_t length = size - header;
      // Checked before the string is allocated, so a false size cannot claim more memory than the
      // limit.
      if (length > kLargestIndex) return unreadable("the index is larger than any recording's");
      std::string payload(length, '\0');
      if (auto failure = source.read_at(p + header, payload.data(), length))
        return unreadable(failure_text(*failure));
      index = std::move(payload);
    } else if (type == "moof") {
      // Fragments describe their own samples outside the `moov`, so its tables alone would miss
      // them.
      return unreadable("a fragmented file");
    }
    p += size;
  }
  if (!index) return unreadable("no index (`moov`) in the file");
  return std::move(*index);
}

// The track the output carries.
struct ChosenTrack {
  // This view and the boxes in the two lists point into the index string held by plan_sound_track;
  // only `stsd` owns its bytes.
  std::string_view trak_payload;
  std::vector<BoxRef> mdia;
  std::vector<BoxRef> stbl;
  std::string stsd;
};

// Takes the first sound track whose description is `mp4a`. Tracks of another kind or codec are
// passed over, but a sound track with a missing or damaged table ends the search with an error,
// even if a later one would do. An empty optional means no track qualified.
SoundResult<std::optional<ChosenTrack>> choose_track(const std::vector<BoxRef>& index) {
  for (const BoxRef& trak : index) {
    if (trak.type != "trak") continue;
    auto trak_children = split(trak.payload);
    if (!trak_children) return std::move(trak_children).take_error();
    const BoxRef* mdia = first_box(*trak_children, "mdia");
    if (!mdia) continue;
    auto mdia_children = split(mdia->payload);
    if (!mdia_children) return std::move(mdia_children).take_error();
    const BoxRef* hdlr = first_box(*mdia_children, "hdlr");
    // The handler type fills bytes 8 to 11 of the payload, so twelve bytes must be present before
    // it is compared.
    if (!hdlr || hdlr->payload.size() < 12 || hdlr->payload.substr(8, 4) != "soun") continue;

    const BoxRef* minf = first_box(*mdia_children, "minf");
    if (!minf) return unreadable("no media info");
    auto minf_children = split(minf->payload);
    if (!minf_children) return std::move(minf_children).take_error();
    const BoxRef* stbl = first_box(*minf_children, "stbl");
    if (!stbl) return unreadable("no sample table");
    auto stbl_children = split(stbl->payload);
    if (!stbl_children) return std::move(stbl_children).take_error();
    const BoxRef* stsd = first_box(*stbl_children, "stsd");
    if (!stsd) return unreadable("no sample description");

    auto description = rebuild_sample_description(stsd->payload);
    if (!description) return std::move(description).take_error();
    // The outer result carries damage, the inner optional another codec; only the latter lets the
    // search go on.
    if (!*description) continue;
    return std::optional<ChosenTrack>(ChosenTrack{trak.payload, std::move(mdia_children).value(),
                                                  std::move(stbl_children).value(), std::move(**description)});
  }
  return std::optional<ChosenTrack>();
}

}  // namespace

std::string SoundTrackError::text() const {
  switch (kind) {
    case Kind::NoSound: return "nosound";
    case Kind::Unreadable: return "unreadable: " + detail;
    case Kind::Failed: return "failed: " + detail;
  }
  return "failed: " + detail;  // not reached: every kind is named above
}

// Turns a sound entry of version 0, 1 or 2 into a plain version 0 entry: 28 fixed bytes followed
// by the `esds` box alone. Other children of the source entry are not carried over.
SoundResult<std::optional<std::string>> rebuild_sample_description(std::string_view stsd) {
  const auto count = be32_at(stsd, 4);
  if (!count) return ends_early();
  if (*count == 0) return unreadable("a sound track with no description");
  if (*count > 1) return unreadable("a sound track with more than one description");
  // The count was read from bytes 4 to 7, so at least eight bytes exist and substr cannot throw.
  auto entries = split(stsd.substr(8));
  if (!entries) return std::move(entries).take_error();
  // The count may say 1 while no entry follows it.
  if (entries->empty()) return unreadable("a sound track with no description");
  const BoxRef& entry = entries->front();
  if (entry.type != "mp4a") return std::optional<std::string>();

  const std::string_view e = entry.payload;
  // The version fills bytes 8 and 9, so ten bytes are the least that can be read here.
  if (e.size() <= 9) return ends_early();
  const uint16_t version = *be16_at(e, 8);
  const auto channels16 = be16_at(e, 16);
  const auto rate16_16 = be32_at(e, 24);
  if (!channels16 || !rate16_16) return ends_early();
  uint32_t channels = *channels16;
  // The rate is 16.16 fixed point; the shift keeps the whole hertz and drops the fraction.
  uint32_t rate = *rate16_16 >> 16;
  size_t children_at = 0;
  // The fixed fields differ in length by version, and the child boxes start right after them.
  switch (version) {
    case 0: children_at = 28; break;
    case 1: children_at = 44; break;
    case 2: {
      // Version 2 keeps the real rate as a 64-bit float and the channel count as 32 bits, so these
      // replace the values read from the older fields.
      const auto rate_bits = be64_at(e, 32);
      const auto channels32 = be32_at(e, 40);
      if (!rate_bits || !channels32) return ends_early();
      // The count is written back into a 16-bit field.
      if (*channels32 >= 65536) return unreadable("a sound track with too many channels");
      channels = *channels32;
      double f = 0;
      std::memcpy(&f, &*rate_bits, sizeof f);
      // Converting a float that is not finite or out of range to an integer is undefined, and the
      // output has only 16 bits for whole hertz. So 44100.5 becomes 44100, while 96000 becomes 0.
      rate = std::isfinite(f) && f > 0 && f < 65536 ? static_cast<uint32_t>(f) : 0;
      children_at = 64;
      break;
    }
    default: return unreadable(fmt::format("a sound description of version {}", version));
  }

  std::vector<BoxRef> children;
  // Keeps substr in range. An entry that ends with its fixed fields has no children and is refused
  // below for lack of an `esds`.
  if (e.size() > children_at) {
    auto listed = split(e.substr(children_at));
    if (!listed) return std::move(listed).take_error();
    children = std::move(listed).value();
  }
  std::optional<std::string> esds;
  // An `esds` directly in the entry wins; QuickTime files may keep it one level down, inside
  // `wave`. It is copied with its header.
  if (const BoxRef* direct = first_box(children, "esds")) {
    esds = std::string(direct->whole);
  } else if (const BoxRef* wave = first_box(children, "wave")) {
    auto inside = split(wave->payload);
    if (!inside) return std::move(inside).take_error();
    if (const BoxRef* nested = first_box(*inside, "esds")) esds = std::string(nested->whole);
  }
  if (!esds) return unreadable("an AAC track that does not say how to decode it");

  std::string mp4a(6, '\0');
  put_be16(mp4a, 1);             // data reference index
  mp4a.append(8, '\0');          // version, revision level, vendor
  put_be16(mp4a, static_cast<uint16_t>(channels));
  put_be16(mp4a, 16);            // sample size
  mp4a.append(4, '\0');          // compression id, packet size
  // The rate is below 65536 on every path, so the shift cannot overflow: 44100 becomes 2890137600.
  put_be32(mp4a, rate << 16);
  mp4a += *esds;

  std::string content;
  put_be32(content, 0);
  put_be32(content, 1);
  content += make_box("mp4a", mp4a);
  return std::optional<std::string>(make_box("stsd", content));
}

// Combines three tables: sample sizes, samples per chunk and chunk offsets. Runs starting at chunk
// 1 with 3 samples and at chunk 3 with 2 give four chunks 3, 3, 2 and 2 samples, so the sample
// count must be 10. Counts are checked against the bytes present before anything is reserved or
// read by index.
SoundResult<std::vector<ChunkSpan>> read_chunk_spans(const std::vector<BoxRef>& stbl, uint64_t source_size) {
  const BoxRef* stsz = first_box(stbl, "stsz");
  if (!stsz) return unreadable("no sample sizes");
  const BoxRef* stsc = first_box(stbl, "stsc");
  if (!stsc) return unreadable("no chunk map");
  const BoxRef* offsets = first_box(stbl, "stco");
  // The table found sets the entry width for all reads below; `stco` is preferred when both exist.
  const bool wide = !offsets;
  if (!offsets) offsets = first_box(stbl, "co64");
  if (!offsets) return unreadable("no chunk offsets");

  const std::string_view sizes = stsz->payload;
  if (sizes.size() < 12) return ends_early();
  // A common size other than zero applies to all samples, and then no list of sizes is needed.
  const uint32_t common_size = *be32_at(sizes, 4);
  // Held in 64 bits so that the length computed from it cannot wrap.
  const uint64_t sample_count = *be32_at(sizes, 8);
  if (common_size == 0 && sizes.size() < 12 + 4 * sample_count)
    return unreadable("a sample table shorter than its count");
  if (common_size == 1) return unreadable("sound counted in bytes rather than packets");

  const std::string_view table = offsets->payload;
  if (table.size() < 8) return ends_early();
  const uint64_t chunk_count = *be32_at(table, 4);
  const uint64_t entry_width = wide ? 8 : 4;
  if (table.size() < 8 + entry_width * chunk_count) return unreadable("a chunk table shorter than its count");

  struct Run {
    uint32_t first_chunk;
    uint32_t samples_per_chunk;
  };
  const std::string_view map = stsc->payload;
  if (map.size() < 8) return ends_early();
  const uint64_t run_count = *be32_at(map, 4);
  if (map.size() < 8 + 12 * run_count) return unreadable("a chunk map shorter than its count");
  std::vector<Run> runs;
  runs.reserve(run_count);
  for (uint64_t i = 0; i < run_count; ++i) {
    // The third number of an entry, the description index, is not read, because only tracks with a
    // single description are accepted.
    const Run run{*be32_at(map, 8 + 12 * i), *be32_at(map, 12 + 12 * i)};
    // Chunk numbers start at 1 and must rise strictly, which lets the walk below move through the
    // runs in one direction.
    if (run.first_chunk == 0 || (!runs.empty() && run.first_chunk <= runs.back().first_chunk))
      return unreadable("a chunk map out of order");
    runs.push_back(run);
  }
  // Ensures that a run is in force from the very first chunk.
  if (runs.empty() || runs.front().first_chunk != 1)
    return unreadable("a chunk map that does not start at the first chunk");

  std::vector<ChunkSpan> spans;
  spans.reserve(chunk_count);
  uint64_t s = 0;
  // The run in force. k counts from 0 and the map from 1: with runs starting at chunks 1 and 3, k
  // = 2 is the first to use the second run.
  size_t r = 0;
  for (uint64_t k = 0; k < chunk_count; ++k) {
    while (r + 1 < runs.size() && runs[r + 1].first_chunk <= k + 1) ++r;
    const uint64_t samples = runs[r].samples_per_chunk;
    // The chunk takes its samples one by one; a count past what is left fails the same way,
    // without a walk as long as a crafted count.
    if (samples > sample_count - s) return unreadable("more chunks than samples");
    uint64_t length = 0;
    if (common_size != 0) {
      // Both factors are below 2^32, so the product fits.
      length = samples * common_size;
    } else {
      for (uint64_t j = s; j < s + samples; ++j) length += *be32_at(sizes, 12 + 4 * j);
    }
    s += samples;
    const uint64_t offset = wide ? *be64_at(table, 8 + 8 * k) : *be32_at(table, 8 + 4 * k);
    uint64_t end = offset;
    // A chunk may end exactly at the end of the file: offset 900 with length 100 passes in a file
    // of 1000 bytes, length 101 does not.
    if (!add_checked(end, length) || end > source_size) return unreadable("a chunk that lies outside the file");
    spans.push_back(ChunkSpan{offset, length});
  }
  if (s != sample_count) return unreadable("samples no chunk holds");
  // Reached only when the tables agree with each other, so damaged tables are reported as such and
  // not as silence.
  if (sample_count == 0) return SoundTrackError::no_sound();
  return spans;
}

// Divides the duration in clock ticks by the ticks per second: 441000 at 44100 gives 10 seconds.
SoundResult<double> read_media_duration(const std::vector<BoxRef>& mdia) {
  const BoxRef* mdhd = first_box(mdia, "mdhd");
  if (!mdhd) return unreadable("no media header");
  const std::string_view p = mdhd->payload;
  if (p.empty()) return ends_early();
  uint64_t time_scale = 0;
  uint64_t duration = 0;
  // The first byte is the version. Version 1 has 64-bit times, which moves the clock rate from
  // byte 12 to 20 and widens the duration.
  if (p[0] == 1) {
    if (p.size() < 32) return ends_early();
    time_scale = *be32_at(p, 20);
    duration = *be64_at(p, 24);
  } else {
    if (p.size() < 20) return ends_early();
    time_scale = *be32_at(p, 12);
    duration = *be32_at(p, 16);
  }
  if (time_scale == 0) return unreadable("a sound track with no clock");
  return static_cast<double>(duration) / static_cast<double>(time_scale);
}

// The offsets depend on the length of the `moov` that contains them, so it is built twice, first
// for its length and then with the real values. With a head of 1008 bytes and a first chunk of
// 500, the chunks start at 1008 and 1508.
SoundResult<std::string> lay_out_head(std::string_view mvhd, std::string_view trak_payload, std::string_view stsd,
                                      const std::vector<ChunkSpan>& spans) {
  const SoundTrackError too_large = unreadable("the chunks add up to more than a file can hold");
  uint64_t audio_bytes = 0;
  for (const ChunkSpan& span : spans)
    if (!add_checked(audio_bytes, span.length)) return too_large;
  // Decided from the audio alone, since the head's length is not known yet. The limit is half the
  // 32-bit range, which leaves the other half for the head.
  const bool wide = audio_bytes > kWideOffsetsAbove;

  // The entry width is fixed by now, so a `moov` with zero offsets has the final length.
  std::vector<uint64_t> offsets(spans.size(), 0);
  auto sizing = build_moov(mvhd, trak_payload, stsd, offsets, wide);
  if (!sizing) return std::move(sizing).take_error();
  const std::string ftyp = ftyp_box();
  const std::string mdat = mdat_header(audio_bytes);

  uint64_t next = ftyp.size() + sizing->size() + mdat.size();
  for (size_t i = 0; i < spans.size(); ++i) {
    offsets[i] = next;
    if (!add_checked(next, spans[i].length)) return too_large;
  }
  // Offsets never fall from one span to the next, so checking the last covers them all before they
  // are cut to 32 bits.
  if (!wide && !offsets.empty() && offsets.back() > UINT32_MAX) return too_large;
  auto moov = build_moov(mvhd, trak_payload, stsd, offsets, wide);
  if (!moov) return std::move(moov).take_error();
  return ftyp + *moov + mdat;
}

// Reads box headers and the index but no audio. The index string stays alive until the head is
// built, because the movie's boxes and the chosen track look into it.
SoundResult<SoundTrackPlan> plan_sound_track(MediaSource& source) {
  auto file_size = source.size();
  if (!file_size) return unreadable(failure_text(file_size.failure()));
  auto index = read_index(source, *file_size);
  if (!index) return std::move(index).take_error();
  auto movie = split(*index);
  if (!movie) return std::move(movie).take_error();
  // An `mvex` announces fragments even when the walk met no `moof`.
  if (first_box(*movie, "mvex")) return unreadable("a fragmented file");
  const BoxRef* mvhd = first_box(*movie, "mvhd");
  if (!mvhd) return unreadable("no movie header");

  auto chosen = choose_track(*movie);
  if (!chosen) return std::move(chosen).take_error();
  if (!*chosen) return SoundTrackError::no_sound();
  const ChosenTrack& track = **chosen;
  auto spans = read_chunk_spans(track.stbl, *file_size);
  if (!spans) return std::move(spans).take_error();
  auto duration = read_media_duration(track.mdia);
  if (!duration) return std::move(duration).take_error();
  auto head = lay_out_head(mvhd->whole, track.trak_payload, track.stsd, *spans);
  if (!head) return std::move(head).take_error();
  return SoundTrackPlan{std::move(head).value(), std::move(spans).value(), *duration};
}

// Spans must be written in plan order, since the offsets in the head were computed from it. The
// first failure ends the copy and is returned; no value means that finishing the sink succeeded
// too.
std::optional<IoFailure> copy_sound_track(const SoundTrackPlan& plan, MediaSource& source, ByteSink& sink) {
  if (auto failure = sink.write(plan.head)) return failure;
  // One bounded block, however large a chunk claims to be: the output is the same.
  uint64_t largest = 0;
  for (const ChunkSpan& span : plan.spans) largest = std::max(largest, span.length);
  std::string block(static_cast<size_t>(std::min<uint64_t>(kCopyBlock, largest)), '\0');
  for (const ChunkSpan& span : plan.spans) {
    uint64_t at = span.offset;
    uint64_t left = span.length;
    while (left > 0) {
      // A chunk of 150000 bytes goes out as 65536, 65536 and 18928. The block is empty only when
      // all spans are, and then this loop is never entered, so n is at least 1.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      if (auto failure = source.read_at(at, block.data(), n)) return failure;
      if (auto failure = sink.write(std::string_view(block.data(), n))) return failure;
      at += n;
      left -= n;
    }
  }
  return sink.finish();
}

// "talk.m4a" becomes "talk.part" in the same folder, so the later rename does not cross
// directories.
fs::path part_path(const fs::path& destination) {
  fs::path part = destination;
  part.replace_extension("part");
  return part;
}

// Planning comes first, so an unusable source creates no file. The destination gets its name only
// after the copy is complete.
SoundResult<SoundTrack> extract_sound_track(MediaSource& source, const fs::path& destination) {
  auto plan = plan_sound_track(source);
  if (!plan) return std::move(plan).take_error();

  const fs::path part = part_path(destination);
  std::optional<IoFailure> failure;
  // The sink's scope ends with this statement, so it is gone before the part file is removed or
  // renamed.
  if (auto sink = FileSink::create(part)) {
    failure = copy_sound_track(*plan, source, **sink);
  } else {
    failure = sink.failure();
  }
  if (failure) {
    (void)remove_file(part);
    return SoundTrackError::failed(fmt::format("writing the sound out ({})", failure_class(*failure)));
  }
  if (auto kept = rename_over(part, destination); !kept)
    return SoundTrackError::failed(fmt::format("keeping the copy ({})", failure_class(io_failure(kept.failure()))));
  // The reported size is read from the finished file, not computed from the plan.
  auto copy = followed_facts(destination);
  if (!copy)
    return SoundTrackError::failed(fmt::format("reading the copy back ({})", failure_class(io_failure(copy.failure()))));
  return SoundTrack{copy->size, plan->durationSec};
}

// A source that cannot be opened counts as Unreadable, not Failed. The opened file stays alive for
// the whole extraction.
SoundResult<SoundTrack> extract_sound_track(const fs::path& source, const fs::path& destination) {
  auto file = FileSource::open(source);
  if (!file)
    return SoundTrackError::unreadable(
        fmt::format("the video could not be opened ({})", failure_class(file.failure())));
  return extract_sound_track(**file, destination);
}

}  // namespace vesk::transfer
